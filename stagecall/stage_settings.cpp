// The Veriz Arad section of the Settings window: enabled or not, the album,
// following or manual, the status in a few lines, the list's names from the
// event's lineup, the pull and go-to buttons and the cue tags' switch.
#include <QCheckBox>
#include <QFontMetricsF>
#include <QPalette>

#include "base/qt/qt_text.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/theme.h"
#include "list/core/grid_row.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "stagecall/stage_call.h"

namespace {

// A colour as rich text writes it, for the current look.
QString css(const OrvantaColor& c) { return c.color().name(QColor::HexRgb); }

}  // namespace

QWidget* OrvantaStageCall::buildStageSettingsPane(int width) {
  // Built once and kept: a later call gets the same pane back, and its width argument is then
  // ignored. The pane is made without a parent, so placing it in a window is left to the caller.
  if (_stageSettingsPane) return _stageSettingsPane;
  auto* pane = new QWidget;
  pane->resize(width, 545);
  _stageSettingsPane = pane;
  // y is the bottom edge of the next row, counted up from the pane's bottom. It starts at the
  // pane's full height of 545 and shrinks with each row, so the order of the statements below is
  // the order on screen, and a changed step moves everything after it.
  double y = 545;
  _hooks.settingsHeader(QStringLiteral("Veriz Arad"), pane, y);
  y -= 30;
  // The helper reads x and y when it is called, while the click handler copies this and tag,
  // because it runs long after this function and its locals are gone.
  auto enableButton = [&](const QString& title, int tag, double x) {
    OrvantaButton* b = makeButton(title, [this, tag](OrvantaButton*) { stageSettingsEnableChosen(tag); }, pane);
    b->setProperty("tag", tag);
    orvanta_set_frame(b, QRectF(x, y, 120, 30));
    return b;
  };
  _stageSettingsOn = enableButton(QStringLiteral("Enabled"), 1, 0);
  // 128 is the first button's width of 120 and a gap of 8. The button pairs further down keep the
  // same gap: 180 and 8 give 188, 210 and 8 give 218.
  _stageSettingsOff = enableButton(QStringLiteral("Disabled"), 0, 128);
  y -= 4;
  // Created empty, since its words depend on whether the feature is on; refreshStageSettingsPane()
  // writes them.
  _stageSettingsOnNote = _hooks.settingsNote(QString(), pane, y, 2);
  _hooks.settingsNote(QStringLiteral("Photos already taken stay in the folder they were taken for; only the photos "
                                     "after the caller's tap go to the new performer."),
                      pane, y, 2);

  _hooks.settingsHeader(QStringLiteral("Album"), pane, y);
  y -= 30;
  _stageSettingsAlbum = makeLabel(QString(), pane);
  _stageSettingsAlbum->setFont(orvanta_semibold_system_font(13));
  _stageSettingsAlbum->setTextColor(OrvantaTheme::primaryTextColor());
  _stageSettingsAlbum->setElideMode(Qt::ElideRight);
  // The label is 18 high in a row of 30, so 6 below it centres it beside the button. Its width
  // stops 20 short of the button: in a pane 500 wide the name ends at 360 and the button starts at
  // 380, and a longer name is elided.
  orvanta_set_frame(_stageSettingsAlbum, QRectF(0, y + 6, width - 140, 18));
  _stageSettingsChange = makeButton(QStringLiteral("Change…"), [this](OrvantaButton*) { stageSettingsChangeAlbum(); }, pane);
  styleButton(_stageSettingsChange, QStringLiteral("Change…"), OrvantaTheme::grayColor(), true, 12);
  orvanta_set_frame(_stageSettingsChange, QRectF(width - 120, y, 120, 30));
  y -= 22;

  _hooks.settingsHeader(QStringLiteral("Follow"), pane, y);
  y -= 30;
  _stageSettingsFollow =
      makeButton(QStringLiteral("Follow Veriz Arad"), [this](OrvantaButton*) { stageSettingsFollowChosen(1); }, pane);
  _stageSettingsFollow->setProperty("tag", 1);
  orvanta_set_frame(_stageSettingsFollow, QRectF(0, y, 180, 30));
  _stageSettingsManual = makeButton(QStringLiteral("Manual"), [this](OrvantaButton*) { stageSettingsFollowChosen(0); }, pane);
  _stageSettingsManual->setProperty("tag", 0);
  orvanta_set_frame(_stageSettingsManual, QRectF(188, y, 120, 30));
  y -= 22;

  _hooks.settingsHeader(QStringLiteral("Status"), pane, y);
  y -= 34;
  _stageSettingsStatus = makeLabel(QString(), pane);
  _stageSettingsStatus->setFont(orvanta_system_font(12));
  _stageSettingsStatus->setWordWrap(true);
  // Rich text lets one label hold a bold first line and a smaller second one. It also means that
  // any status text put here must be HTML-escaped first.
  _stageSettingsStatus->setTextFormat(Qt::RichText);
  _stageSettingsStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The frame is taller than the step above: it reaches from 10 below y to 34 above it, which is
  // where y stood before the step. The height of 44 is what the refresh later divides between the
  // two status lines.
  orvanta_set_frame(_stageSettingsStatus, QRectF(0, y - 10, width, 44));
  y -= 24;

  _hooks.settingsHeader(QStringLiteral("The list"), pane, y);
  y -= 18;
  _stageSettingsList = makeLabel(QString(), pane);
  _stageSettingsList->setFont(orvanta_system_font(12));
  _stageSettingsList->setTextColor(OrvantaTheme::primaryTextColor());
  orvanta_set_frame(_stageSettingsList, QRectF(0, y, width, 18));
  y -= 40;
  _stageSettingsPull =
      makeButton(QStringLiteral("Pull the Event's Lineup"), [this](OrvantaButton*) { stageSettingsPull(); }, pane);
  orvanta_set_frame(_stageSettingsPull, QRectF(0, y, 210, 30));
  _stageSettingsGo = makeButton(QStringLiteral("Go to Veriz Arad's Performer"),
                                [this](OrvantaButton*) { goToStageCallPerformer(); }, pane);
  orvanta_set_frame(_stageSettingsGo, QRectF(218, y, 230, 30));
  y -= 22;

  _hooks.settingsHeader(QStringLiteral("Entry cues"), pane, y);
  y -= 22;
  _stageSettingsCues = new QCheckBox(QStringLiteral("Show entry cues (Enter, Music…) as tags on the names"), pane);
  _stageSettingsCues->setFont(orvanta_system_font(13));
  orvanta_set_frame(_stageSettingsCues, QRectF(0, y, width, 20));
  // Connected to clicked, which Qt emits for the user's action but not for setChecked(). The
  // refresh can therefore set the box without writing the preference back or reloading the table.
  QObject::connect(_stageSettingsCues, &QCheckBox::clicked, pane, [this](bool on) { stageSettingsCuesToggled(on); });
  // Must come last, because the refresh uses every control made above without checking it for
  // null.
  refreshStageSettingsPane();
  return pane;
}

// Rewrites every changing text, colour and button style from the current state and keeps nothing
// between calls, so it can be called after any change. Before the pane is built it does nothing.
void OrvantaStageCall::refreshStageSettingsPane() {
  if (!_stageSettingsPane) return;
  const QString album = _hooks.cloudAlbumName();
  _stageSettingsAlbum->setText(album.isEmpty() ? QStringLiteral("No album chosen") : album);
  _stageSettingsAlbum->setTextColor(OrvantaTheme::primaryTextColor());

  const bool enabled = _hooks.stageCallTurnedOn();
  const OrvantaColor blue = OrvantaTheme::blueColor(), gray = OrvantaTheme::grayColor();
  // Styled again for the look the application has now.
  styleButton(_stageSettingsChange, QStringLiteral("Change…"), gray, true, 12);
  // Of each pair of buttons the one in force is blue and the other gray, so both have to be styled
  // again whenever the state changes.
  styleButton(_stageSettingsOn, QStringLiteral("Enabled"), enabled ? blue : gray, true, 12);
  styleButton(_stageSettingsOff, QStringLiteral("Disabled"), enabled ? gray : blue, true, 12);
  _stageSettingsOn->setToolTip(QStringLiteral("Use Veriz Arad: its card shows on the main window"));
  _stageSettingsOff->setToolTip(
      orvantaLinuxWords(QStringLiteral("No Veriz Arad on this Mac: no card, and nothing is looked for on the Wi-Fi")));
  _stageSettingsOnNote->setTextColor(orvanta_theme_help());
  _stageSettingsOnNote->setText(
      enabled ? QStringLiteral("Veriz Arad is on: its card is on the main window, and the list can follow the announcer.")
              : QStringLiteral("Veriz Arad is off. Click Enabled to show the Veriz Arad card on the main window."));

  // This is a separate state from enabled above: it comes from a field of this class, not from the
  // hook. It decides how Follow and Manual are styled and whether the live status line or the
  // fixed disabled text is shown.
  const bool active = !_stageCallInactive;
  styleButton(_stageSettingsFollow, QStringLiteral("Follow Veriz Arad"), _followStageCall ? blue : gray, active, 12);
  styleButton(_stageSettingsManual, QStringLiteral("Manual"), _followStageCall ? gray : blue, active, 12);

  // The status is one string whose line breaks carry meaning: the first line becomes the bold
  // headline, the second the small text under it, the third the tooltip. Further lines are not
  // shown. An empty status becomes a dash, so there is text to split in every case.
  const QString status = active ? (_stageStatusLine.isEmpty() ? QStringLiteral("—") : _stageStatusLine)
                                : QStringLiteral("Veriz Arad is disabled\nClick Enabled above to use it. Pull List "
                                                 "still brings in the event's lineup.");
  const QStringList lines = status.split(QLatin1Char('\n'));
  // The kit draws a point as one pixel.
  QString html = QStringLiteral("<span style=\"font-size:13px; font-weight:600; color:%1\">%2</span>")
                     .arg(css(OrvantaTheme::primaryTextColor()), lines.value(0).toHtmlEscaped());
  if (lines.size() > 1) {
    // What the label's height leaves for the second line, ended with "…" at a word.
    const QFontMetricsF first(orvanta_semibold_system_font(13)), second(orvanta_system_font(11));
    const double width = _stageSettingsStatus->width();
    // Room left under the headline. With the label 44 high and a headline 16 high, for example,
    // the second line may wrap within 28.
    const double room = _stageSettingsStatus->height() - first.height();
    // Shortened a word at a time until it fits: "one two three" becomes "one two…", then "one…".
    // The earlier "…" goes with the word it was attached to, so it never doubles. A text without a
    // space is left as it is, even when too tall, which also ends the loop.
    QString shown = lines[1];
    // Measures the text wrapped to the label's width. The rectangle is 1000 high only to give the
    // wrapped lines space to be counted.
    auto fits = [&](const QString& t) {
      return second.boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, t).height() <= room;
    };
    while (!fits(shown) && shown.contains(QLatin1Char(' '))) shown = shown.left(shown.lastIndexOf(QLatin1Char(' '))) + QStringLiteral("…");
    // Both values go in through one arg() call, so a "%1" inside the status text is not taken for
    // a placeholder. Escaping comes after the shortening, otherwise a cut could be measured on, or
    // fall inside, an entity such as "&lt;".
    html += QStringLiteral("<br><span style=\"font-size:11px; color:%1\">%2</span>")
                .arg(css(orvanta_theme_help()), shown.toHtmlEscaped());
  }
  _stageSettingsStatus->setText(html);
  // Without a third line the empty string removes the tooltip of an earlier status.
  _stageSettingsStatus->setToolTip(lines.size() > 2 ? lines[2] : QString());

  // Counts the rows whose UID cell is filled; these are the ones reported as coming from the
  // event's lineup.
  long withIds = 0;
  for (const auto& row : _list._rows) withIds += !orvantaCell(row, OrvantaGridColumn::UID).empty();
  const unsigned long all = _list._rows.size();
  // With 12 rows of which 3 have a UID, the label reads "3 names from the event's lineup (of 12 in
  // the list)" and the pull button is gray. With no UID at all, an empty list included, the button
  // turns blue as the next thing to do.
  if (withIds > 0) {
    _stageSettingsList->setText(QStringLiteral("%1 %2 from the event's lineup (of %3 in the list)")
                                    .arg(withIds)
                                    .arg(withIds == 1 ? QStringLiteral("name") : QStringLiteral("names"))
                                    .arg(all));
    styleButton(_stageSettingsPull, QStringLiteral("Pull the Event's Lineup"), gray, true, 12);
  } else {
    _stageSettingsList->setText(QStringLiteral("%1 %2, none from the event's lineup — pull it to use Veriz Arad")
                                    .arg(all)
                                    .arg(all == 1 ? QStringLiteral("name") : QStringLiteral("names")));
    styleButton(_stageSettingsPull, QStringLiteral("Pull the Event's Lineup"), blue, true, 12);
  }
  _stageSettingsList->setTextColor(OrvantaTheme::primaryTextColor());
  // The flag follows _stageOnNowUID, so this button's look changes with whether a current
  // performer is known.
  styleButton(_stageSettingsGo, QStringLiteral("Go to Veriz Arad's Performer"), gray, _stageOnNowUID.has_value(), 12);

  const QString cues = QStringLiteral("OrvantaShowCueTags");
  // Shown by default: the box is ticked when nothing was ever stored, and only a stored false
  // clears it.
  _stageSettingsCues->setChecked(!_prefs.hasStoredValue(cues) || _prefs.boolForKey(cues));
  QPalette palette = _stageSettingsCues->palette();
  palette.setColor(QPalette::WindowText, OrvantaTheme::primaryTextColor().color());
  _stageSettingsCues->setPalette(palette);
}

// Changes no state itself but posts the choice, true for tag 1 and false for any other. The
// refresh then draws what stageCallTurnedOn() answers at that moment, not what was clicked.
void OrvantaStageCall::stageSettingsEnableChosen(int tag) {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaStageCallSetTurnedOn"),
                                                  {{QStringLiteral("on"), tag == 1}});
  refreshStageSettingsPane();
}

void OrvantaStageCall::stageSettingsChangeAlbum() { _hooks.showSettingsSection(3); }

void OrvantaStageCall::stageSettingsFollowChosen(int tag) {
  // followStageCallChosen() is not told which state is wanted, so it is called only when the
  // choice differs from the current one. Clicking Manual while already manual just refreshes.
  if ((tag == 1) != _followStageCall) followStageCallChosen();
  refreshStageSettingsPane();
}

void OrvantaStageCall::stageSettingsPull() {
  // Set before the pull is started, so that the wish to follow is already in place whenever the
  // pulled list arrives.
  _followAfterPull = true;
  _hooks.pullListFromOrvantaMedia();
}

void OrvantaStageCall::stageSettingsCuesToggled(bool on) {
  // Stored before the table reloads, so a redraw that reads the preference finds the new value.
  // The key must stay the same as the one the refresh reads.
  _prefs.setBool(QStringLiteral("OrvantaShowCueTags"), on);
  _hooks.reloadTable();
}
