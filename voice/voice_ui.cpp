// The voice bar in the main window's strip and the voice settings section in
// the Settings pane: built into the views the shell hands in, refreshed by
// `refreshPane` after every change.
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <cmath>

#include "base/qt/qt_text.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/themed_menu.h"
#include "platform/notifications/notification_center.h"
#include "voice/voice_controller.h"
#include "voice/voice_views.h"

using orvanta_voice::Run;
using orvanta_voice::Runs;
using orvanta_voice::RunStyle;

namespace {

// Both `runsWidth` and `OrvantaVoicePeopleLabel::paintEvent` take their fonts from here, so the
// width used to choose a line is the width it is drawn with. A second font table elsewhere would
// let the two drift apart.
QFont runFont(RunStyle s) {
  switch (s) {
    case RunStyle::Title: return orvanta_bold_system_font(10);
    case RunStyle::Name: return orvanta_system_font(12);
    case RunStyle::More: return orvanta_bold_system_font(11);
    default: return orvanta_system_font(11);
  }
}

// Returns an unresolved `OrvantaColor`; the label resolves it against the dark or light look at
// each paint. Styles without a case of their own, such as Title and More, fall to the help colour.
OrvantaColor runColor(RunStyle s) {
  switch (s) {
    case RunStyle::Name: return orvanta_theme_ink();
    case RunStyle::DotGood: return voice_green();
    case RunStyle::DotGrey: return voice_secondary();
    case RunStyle::DotBlue: return voice_brand();
    default: return orvanta_theme_help();
  }
}

// The measure `refreshPeople` hands to `bar_people_fitting`. It adds up advances run by run, just
// as the label moves its pen, so no spacing between runs may be added in only one of the two
// places.
double runsWidth(const Runs& runs) {
  double w = 0;
  for (const auto& r : runs) w += QFontMetricsF(runFont(r.style)).horizontalAdvance(QString::fromStdString(r.text));
  return w;
}

}  // namespace

// One line of styled runs, cut at its tail with "…" when it does not fit.
class OrvantaVoicePeopleLabel : public QWidget {
 public:
  explicit OrvantaVoicePeopleLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents, false); }
  // Repaints on each call without comparing; `refreshPeople` does the comparing and calls this
  // only when the text differs.
  void setRuns(Runs runs) {
    runs_ = std::move(runs);
    update();
  }
  const Runs& runs() const { return runs_; }

 protected:
  // Draws the runs left to right, `x` being the pen position. Each run is measured in its own
  // font, since bold and regular text of the same size differ in width.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool dark = orvanta_theme_application_is_dark();
    double x = 0;
    const double room = width();
    for (const auto& r : runs_) {
      const QFont f = runFont(r.style);
      const QFontMetricsF fm(f);
      QString text = QString::fromStdString(r.text);
      const double w = fm.horizontalAdvance(text);
      bool cut = false;
      // With 100 of room, `x` at 80 and a run 30 wide, 110 is over 100, so the run is elided into
      // the 20 left. A run that ends exactly at the edge is drawn whole. The floor of 0 keeps the
      // width given to `elidedText` from going negative.
      if (x + w > room) {
        text = fm.elidedText(text, Qt::ElideRight, std::max(0.0, room - x));
        cut = true;
      }
      p.setFont(f);
      p.setPen(runColor(r.style).resolve(dark));
      // Centres the text's ascent and descent in the label's height. For a height of 18, an ascent
      // of 11 and a descent of 3 the baseline is 13, so the text spans 2 to 16.
      const double baseline = (height() + fm.ascent() - fm.descent()) / 2;
      p.drawText(QPointF(x, baseline), text);
      x += fm.horizontalAdvance(text);
      // Stops at the first cut run; a shorter run after it could otherwise still fit and appear
      // behind the "…".
      if (cut) break;
    }
  }

 private:
  Runs runs_;
};

// Follows a view the controller fills: its size (the bar's people label is
// as wide as the bar allows) and the application's look, whose colours the
// pills took when they were styled.
class OrvantaVoiceViewWatch : public QObject {
 public:
  // The view is the parent, so the watch lives exactly as long as the view and nobody else has to
  // delete it. Either callback may be empty. Since the view can outlast whatever the callbacks
  // capture, they must check that themselves.
  OrvantaVoiceViewWatch(QWidget* view, std::function<void()> resized, std::function<void()> lookChanged)
      : QObject(view), resized_(std::move(resized)), lookChanged_(std::move(lookChanged)) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Qt sends the resize event after the widget has its new geometry, so the callback can read
    // the new width and height from the view.
    if (e->type() == QEvent::Resize && resized_) resized_();
    // One change of look can arrive as both event types, so the callback must be harmless when run
    // twice in a row.
    if ((e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::PaletteChange) && lookChanged_)
      lookChanged_();
    // Only observes: returning true would swallow the event and the view would never handle it
    // itself.
    return false;
  }

 private:
  std::function<void()> resized_, lookChanged_;
};

// ---------------------------------------------------------------- the bar

OrvantaVoiceButton* OrvantaVoiceController::barButton(int i) const {
  // The index order is online, mute, speakers, hand, scope, which is also the order from left to
  // right. An index outside 0 to 4, or a button already deleted with its view, gives null.
  const QPointer<OrvantaVoiceButton> buttons[] = {_barOnline, _barMute, _barSpeakers, _barHand, _barScope};
  return i >= 0 && i < 5 ? buttons[i].data() : nullptr;
}

// Builds the controls only when the view is a different one; a repeated call with the same view
// just evaluates and refreshes. The buttons get no title or symbol while being built, so the
// closing `refreshPane` is needed to fill them in.
void OrvantaVoiceController::embedBarInView(QWidget* view) {
  if (view != _bar) {
    _bar = view;
    for (QObject* c : view->children())
      if (c->isWidgetType()) delete c;
    // The new label starts with no runs. If the text shown by the old one were kept,
    // `refreshPeople` could find the line unchanged, skip `setRuns` and leave the new label blank.
    _peopleShown.clear();
    const double W = view->width(), H = view->height();
    // Rounded down to a whole unit so the pills do not sit on half positions: a height of 41 gives
    // 7.5, hence 7.
    const double y = std::floor((H - 26) / 2);
    // Every bar button shares `y` and the height of 26; only the left edge, width and click
    // handler differ. The controller is the connection's context object, so Qt drops the
    // connection when the controller is destroyed, even if the button lives on.
    auto make = [&](double x, double w, void (OrvantaVoiceController::*action)()) {
      auto* b = new OrvantaVoiceButton(view);
      orvanta_set_frame(b, QRectF(x, y, w, 26));
      QObject::connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
      b->show();
      return b;
    };
    // The four icon buttons are 34 wide with gaps of 6, the last ending at 164. The scope button
    // carries words, so it is wider and runs from 174 to 298.
    _barOnline = make(10, 34, &OrvantaVoiceController::barOnlineClicked);
    _barMute = make(50, 34, &OrvantaVoiceController::barMuteClicked);
    _barSpeakers = make(90, 34, &OrvantaVoiceController::barSpeakersClicked);
    _barHand = make(130, 34, &OrvantaVoiceController::barHandClicked);
    _barScope = make(174, 124, &OrvantaVoiceController::barScopeClicked);
    auto* people = new OrvantaVoicePeopleLabel(view);
    // The label starts at 312 and leaves 12 free on the right, hence the 324: a bar 800 wide gives
    // it 476. Below a width of 364 it stays at 40 and runs past that margin. The resize callback
    // repeats these numbers, so change both together.
    orvanta_set_frame(people, QRectF(312, std::floor((H - 18) / 2), std::max(40.0, W - 324), 18));
    people->show();
    _barPeople = people;
    // The views may outlive the controller (a test's, or a quit's teardown).
    std::weak_ptr<int> alive = _alive;
    new OrvantaVoiceViewWatch(
        view,
        [this, alive] {
          // The `alive` test must come first, because `_bar` and `_barPeople` are members of a
          // controller that may be gone.
          if (alive.expired() || !_bar || !_barPeople) return;
          const QRectF f = orvanta_frame(_barPeople);
          orvanta_set_frame(_barPeople, QRectF(f.x(), std::floor((_bar->height() - 18) / 2),
                                               std::max(40.0, _bar->width() - 324.0), 18));
          // A new width can change how many names fit, so the line is chosen again rather than
          // only moved.
          refreshPeople();
        },
        [this, alive] {
          // `refreshBar` styles every pill again, which gives the pills and the symbols drawn on
          // them the colours of the new look.
          if (!alive.expired()) refreshBar();
        });
  }
  evaluate();
  refreshPane();
}

void OrvantaVoiceController::refreshBar() {
  // Does nothing until a bar is embedded. One button stands for all five, since `embedBarInView`
  // creates them together.
  if (!_bar || !_barOnline) return;
  const OrvantaColor grey = voice_secondary(), blue = voice_brand();
  // State 6 is what these functions treat as online. `_enabled` with another state is shown as
  // still going online, and without `_enabled` the state does not matter.
  if (_enabled && _state == 6)
    voice_style_icon(_barOnline, QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("●"),
                     QStringLiteral("Online"), voice_green());
  else if (_enabled)
    voice_style_icon(_barOnline, QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("●"),
                     QStringLiteral("Going online"), grey);
  else
    voice_style_icon(_barOnline, QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("○"),
                     QStringLiteral("Offline"), grey);
  if (_muted)
    voice_style_icon(_barMute, QStringLiteral("mic.slash.fill"), QStringLiteral("🔇"), QStringLiteral("Microphone off"), grey);
  else
    voice_style_icon(_barMute, QStringLiteral("mic.fill"), QStringLiteral("🎙"), QStringLiteral("Microphone on"), blue);
  if (_speakersOff)
    voice_style_icon(_barSpeakers, QStringLiteral("speaker.slash.fill"), QStringLiteral("🔈"), QStringLiteral("Speakers off"),
                     grey);
  else
    voice_style_icon(_barSpeakers, QStringLiteral("speaker.wave.2.fill"), QStringLiteral("🔊"), QStringLiteral("Speakers on"),
                     blue);
  if (_handUp)
    voice_style_icon(_barHand, QStringLiteral("hand.raised.fill"), QStringLiteral("✋"), QStringLiteral("Hand raised"),
                     OrvantaTheme::orangeColor());
  else
    voice_style_icon(_barHand, QStringLiteral("hand.raised.fill"), QStringLiteral("✋"), QStringLiteral("Raise hand"), grey);
  // The scope button is styled as a plain pill with words, as its label has to say who hears the
  // user; blue marks the wider audience.
  voice_style_button(_barScope, _toAll ? QStringLiteral("To: All teams") : QStringLiteral("To: My team"),
                     _toAll ? blue : grey, true);

  _barOnline->setToolTip(
      _enabled && _state == 6
          ? QStringLiteral("Online for voice. Click to go offline: you will not hear or be heard, and the others will see "
                           "you as offline.")
      : _enabled ? QStringLiteral("Going online… Click to stay offline.")
                 : QStringLiteral("Offline. Click to go online: only stations that are online can listen or talk."));
  // Being offline is tested before `_muted`, because the same click then does two things: it turns
  // the microphone on and goes online.
  _barMute->setToolTip(
      !_enabled ? QStringLiteral("You are offline. Click (or press M) to turn your microphone on and go online: the others "
                                 "will hear you.")
      : _muted  ? QStringLiteral("Your microphone is off: nobody hears you. Click or press M to turn it on.")
                : QStringLiteral("Your microphone is on: the others hear you when you speak. Click or press M to turn it "
                                 "off."));
  _barSpeakers->setToolTip(_speakersOff
                               ? QStringLiteral("Your speakers are off: you hear nobody. Click to hear the others again.")
                               : QStringLiteral("You hear the others. Click to turn your speakers off."));
  _barHand->setToolTip(_handUp ? QStringLiteral("Your hand is up: every team can see it. Click to lower it. It also comes "
                                                "down when you turn your microphone on.")
                               : QStringLiteral("Raise your hand: every team can see that you want to talk."));
  _barScope->setToolTip(_toAll ? QStringLiteral("Every station on this Orvanta Media account hears you. Click to talk to "
                                                "your team only.")
                               : QStringLiteral("Only your team hears you. Click to talk to every team on this account."));
  refreshPeople();
}

// Posts the status before looking for the label, so the status goes out even when no bar is
// embedded. It then picks the longest line the label's width allows and a tip with the full list.
void OrvantaVoiceController::refreshPeople() {
  postStatus();
  // The cast relies on `embedBarInView`, which stores an `OrvantaVoicePeopleLabel` in
  // `_barPeople`; putting another widget type there would break it.
  auto* label = static_cast<OrvantaVoicePeopleLabel*>(_barPeople.data());
  if (!label) return;
  Runs line;
  QString tip;
  if (_state != 6) {
    // While not online the level and the count are ignored: the call returns the bar's status as a
    // single note.
    line = barPeopleTextAtLevel(0, 0);
    tip = statusText();
  } else {
    // The line and its tip from one list: the tip's groups are the line's
    // with the offline roster after them.
    const auto shown = shownMembers();
    auto sections = orvanta_voice::group_members(shown, _roster, teamKey());
    tip = QString::fromStdString(orvanta_voice::people_text(sections, true));
    // Must follow the building of the tip. The tip keeps the offline stations, while the line
    // drops that group so its room goes to the people who are online.
    if (!sections.empty() && sections.back().offline) sections.pop_back();
    // Fits to 4 less than the label's width, so a line that fits here is not cut again when
    // painted: a label 476 wide is fitted to 472.
    line = orvanta_voice::bar_people_fitting(sections, label->width() - 4, shown.size(), runsWidth);
  }
  const std::string plain = orvanta_voice::plain_text(line);
  if (plain != _peopleShown) {
    _peopleShown = plain;
    label->setRuns(line);
  }
  // Set even when the line is unchanged, because an offline station can join or leave the tip
  // without altering the line.
  label->setToolTip(tip);
}

// Groups with an empty roster, so no offline stations come from it and there is no group to remove
// as in `refreshPeople`.
Runs OrvantaVoiceController::barPeopleTextAtLevel(int level, std::size_t keep) const {
  if (_state != 6) return {{barStatusText().toStdString(), RunStyle::Note}};
  const auto sections = orvanta_voice::group_members(shownMembers(), {}, teamKey());
  return orvanta_voice::bar_people_at_level(sections, level, keep);
}

// The same choice as in `refreshPeople`, with the width and the measure supplied by the caller, so
// it needs no label.
Runs OrvantaVoiceController::barPeopleTextFitting(double width, const orvanta_voice::RunsWidth& measure) const {
  if (_state != 6) return barPeopleTextAtLevel(0, 0);
  const auto shown = shownMembers();
  const auto sections = orvanta_voice::group_members(shown, {}, teamKey());
  return orvanta_voice::bar_people_fitting(sections, width, shown.size(), measure);
}

// Unlike the bar's line, this text is built from the groups and the roster in every state; the
// state is only passed on to `people_text`.
QString OrvantaVoiceController::peopleText() const {
  const auto sections = orvanta_voice::group_members(shownMembers(), _roster, teamKey());
  return QString::fromStdString(orvanta_voice::people_text(sections, _state == 6));
}

// ---------------------------------------------------------------- the section

namespace {

OrvantaLabel* sectionTitle(QWidget* pane, const QString& text, const QRectF& frame) {
  OrvantaLabel* l = voice_label(pane, text);
  l->setFont(orvanta_bold_system_font(10));
  l->setTextColor(orvanta_theme_help());
  orvanta_set_frame(l, frame);
  return l;
}

}  // namespace

// Like the bar, the pane is built once per view and afterwards only refreshed. The order at the
// end matters: children are shown, pickers filled, then `refreshPane` hides what does not apply.
void OrvantaVoiceController::embedSettingsInPane(QWidget* view) {
  if (view != _pane) {
    _pane = view;
    for (QObject* c : view->children())
      if (c->isWidgetType()) delete c;
    const double W = view->width(), H = view->height(), x = 16, w = W - 32;
    // Frames are laid out from the top down with `y` counted from the lower edge, so each step
    // subtracts the next item's height plus a gap. The heading is 22 high at H - 38, which leaves
    // 16 above it.
    double y = H - 38;
    OrvantaLabel* heading = voice_label(view, QStringLiteral("VOICE SETTINGS"));
    heading->setFont(orvanta_bold_system_font(14));
    heading->setTextColor(orvanta_theme_ink());
    heading->setAlignment(Qt::AlignCenter);
    orvanta_set_frame(heading, QRectF(x, y, w, 22));
    y -= 26;
    sectionTitle(view, QStringLiteral("VODA ZOZUR"), QRectF(x, y, w, 14));
    y -= 32;
    // Two equal halves with 8 between them: a pane 360 wide gives `w` 328 and `half` 160, so the
    // second button starts at 184 and ends at 344, the right margin.
    const double half = (w - 8) / 2;
    // Tag 0 is the Enabled button and tag 1 the Disabled one; `refreshPane` styles them by these
    // indexes and `onOffClicked` receives the tag.
    for (int tag = 0; tag < 2; ++tag) {
      auto* b = new OrvantaVoiceButton(view);
      b->setProperty("tag", tag);
      orvanta_set_frame(b, QRectF(x + tag * (half + 8), y, half, 28));
      QObject::connect(b, &QAbstractButton::clicked, this, [this, tag] { onOffClicked(tag); });
      _onButtons[tag] = b;
    }
    _onButtons[0]->setToolTip(QStringLiteral("Use voice: the chat icon shows on the main window; click it to go online"));
    _onButtons[1]->setToolTip(
        QStringLiteral("No voice on this station: the chat icon is hidden and this station is never online"));
    y -= 54;
    _statusLabel = voice_label(view, QString());
    _statusLabel->setFont(orvanta_system_font(11));
    _statusLabel->setWordWrap(true);
    _statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    orvanta_set_frame(_statusLabel, QRectF(x, y, w, 46));
    y -= 24;
    sectionTitle(view, QStringLiteral("MICROPHONE"), QRectF(x, y, w, 14));
    y -= 32;
    // Tag 1 is the microphone and 0 the speakers, the same numbers that index
    // `_deviceChoicesShown` and `_deviceTitleShown`. The microphone comes first, and the second
    // pass puts the SPEAKERS title in between.
    for (int tag : {1, 0}) {
      if (tag == 0) {
        y -= 26;
        sectionTitle(view, QStringLiteral("SPEAKERS"), QRectF(x, y, w, 14));
        y -= 32;
      }
      auto* picker = new OrvantaVoiceButton(view);
      picker->setProperty("tag", tag);
      // A long device name loses its middle, so its beginning and the "▾" at the end of the title
      // both stay visible.
      picker->setMiddleTruncation(true);
      orvanta_set_frame(picker, QRectF(x, y, w, 28));
      QObject::connect(picker, &QAbstractButton::clicked, this, [this, picker] { devicePickerClicked(picker); });
      (tag == 1 ? _inputPopup : _outputPopup) = picker;
    }
    _inputPopup->setToolTip(QStringLiteral("The microphone voice uses — built-in, Bluetooth, USB…"));
    _outputPopup->setToolTip(QStringLiteral(
        "Where you hear the others — speakers or a headset. A headset stops your microphone picking the others up."));
    y -= 28;
    sectionTitle(view, QStringLiteral("TEAM"), QRectF(x, y, w, 14));
    y -= 28;
    auto* field = new QLineEdit(view);
    field->setPlaceholderText(QStringLiteral("Team A"));
    field->setFont(orvanta_system_font(13));
    styleTextFieldBox(field);
    orvanta_set_frame(field, QRectF(x, y, w, 24));
    // Qt sends this on Return and when the field loses focus, so a name is taken over without a
    // separate button.
    QObject::connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
    _teamField = field;
    // Shares the field's place: `refreshPane` shows the label when the team is an album and the
    // editable field otherwise, never both.
    _teamLabel = voice_label(view, QString());
    _teamLabel->setFont(orvanta_semibold_system_font(13));
    _teamLabel->setElideMode(Qt::ElideRight);
    orvanta_set_frame(_teamLabel, QRectF(x, y + 2, w, 18));
    y -= 32;
    _teamHint = voice_label(view, QString());
    _teamHint->setFont(orvanta_system_font(10));
    _teamHint->setTextColor(orvanta_theme_help());
    _teamHint->setWordWrap(true);
    _teamHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    orvanta_set_frame(_teamHint, QRectF(x, y, w, 28));
    y -= 40;
    OrvantaLabel* closing = voice_label(view, QString());
    _closingHint = closing;
    closing->setFont(orvanta_system_font(10));
    closing->setTextColor(orvanta_theme_help());
    closing->setWordWrap(true);
    closing->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    orvanta_set_frame(closing, QRectF(x, y, w, 28));
    // Children added to a view that is already visible stay hidden until shown. This runs before
    // `refreshPane`, which hides either the team field or the team label again.
    for (QObject* c : view->children())
      if (c->isWidgetType()) static_cast<QWidget*>(c)->show();
    std::weak_ptr<int> alive = _alive;
    // No resize callback is given, so the pane keeps the layout computed from its size when it was
    // embedded.
    new OrvantaVoiceViewWatch(view, {}, [this, alive] {
      if (alive.expired()) return;
      // The text field's box is styled only here and when it is built; `refreshPane` does not do
      // it, so a new look needs this extra call.
      if (_teamField) styleTextFieldBox(_teamField);
      refreshPane();
    });
  }
  fillDevicePicker(true);
  fillDevicePicker(false);
  evaluate();
  refreshPane();
}

void OrvantaVoiceController::refreshPane() {
  refreshBar();
  postStatus();
  // The bar and the status are already refreshed at this point, so both stay current when no
  // settings pane exists. The first button stands for the rest of the pane, which is built with
  // it.
  if (!_pane || !_onButtons[0]) return;
  const bool allowed = voiceAllowed();
  // A choice of Enabled counts only while voice is allowed; otherwise Disabled takes the brand
  // colour and Enabled cannot be pressed.
  const bool on = _available && allowed;
  voice_style_button(_onButtons[0], QStringLiteral("Enabled"), on ? voice_brand() : voice_secondary(), allowed);
  voice_style_button(_onButtons[1], QStringLiteral("Disabled"), on ? voice_secondary() : voice_brand(), true);
  _onButtons[0]->setToolTip(allowed ? QStringLiteral("Use voice: the chat icon shows on the main window; click it to go online")
                            : _signedIn ? QStringLiteral("Voda Zozur is not available on this Orvanta Media server yet.")
                                        : orvantaLinuxWords(QStringLiteral(
                                              "Sign in to Orvanta Media (the Orvanta Media tab) to use voice.")));
  styleDevicePicker(true);
  styleDevicePicker(false);
  // The chat icon is on the main window only while voice is on and allowed.
  if (_closingHint)
    _closingHint->setText(
      on ? QStringLiteral("Go online, and turn your microphone or speakers on and off, from the chat icon at the top of "
                          "the main window. M turns the microphone on and off.")
         : QStringLiteral("Once Voda Zozur is enabled, go online, and turn your microphone or speakers on and off, from "
                          "the chat icon at the top of the main window. M turns the microphone on and off."));
  const QString text = statusText();
  _statusLabel->setText(text);
  // The label has a fixed height, so the tip repeats the text for the case where it does not fit.
  _statusLabel->setToolTip(text);
  // Quiet help colour while voice is allowed but not online, or online with a device note to show.
  // Online without a note, or not allowed at all, the text takes the stronger ink colour.
  const bool help = _state == 6 ? allowed && _deviceNote && !_deviceNote->isEmpty() : allowed;
  _statusLabel->setTextColor(help ? orvanta_theme_help() : orvanta_theme_ink());
  if (teamIsAlbum()) {
    _teamLabel->setText(teamDisplayName());
    _teamLabel->show();
    _teamField->hide();
    _teamHint->setText(orvantaLinuxWords(QStringLiteral("Your team is the album selected in the Orvanta Media tab.")));
  } else {
    _teamLabel->hide();
    _teamField->show();
    // A refresh can come while the user is typing; writing the stored name then would wipe out the
    // unfinished one.
    if (!_teamField->hasFocus()) _teamField->setText(teamDisplayName());
    _teamHint->setText(
        QStringLiteral("No album is selected, so you choose a team name. Stations with the same name are one team."));
  }
}

// Only the current team field counts. A field from a pane since replaced, or a null sender,
// changes nothing.
void OrvantaVoiceController::controlTextDidEndEditing(QObject* field) {
  if (field && field == _teamField.data()) setTeamName(_teamField->text());
}

// ---------------------------------------------------------------- the pickers

void OrvantaVoiceController::styleDevicePicker(bool microphone) {
  OrvantaVoiceButton* picker = microphone ? _inputPopup.data() : _outputPopup.data();
  if (!picker) return;
  // An empty stored title means no particular device is named, and the pill then reads "System
  // default   ▾".
  const QString shown = _deviceTitleShown[microphone ? 1 : 0];
  voice_style_button(picker, QStringLiteral("%1   ▾").arg(shown.isEmpty() ? QStringLiteral("System default") : shown),
                     voice_secondary(), true);
}

void OrvantaVoiceController::devicePickerClicked(OrvantaVoiceButton* sender) {
  if (!sender) return;
  const bool microphone = sender->property("tag").toInt() == 1;
  // Filled again at each click, before the entries are built from `_deviceChoicesShown`, and the
  // pill is restyled so that it agrees with the menu's check mark.
  fillDevicePicker(microphone);
  styleDevicePicker(microphone);
  QVariantList entries;
  std::weak_ptr<int> alive = _alive;
  for (const auto& c : _deviceChoicesShown[microphone ? 1 : 0]) {
    const QString title = QString::fromStdString(c.title), uid = QString::fromStdString(c.uid);
    entries.push_back(QVariantMap{
        {QStringLiteral("title"), title},
        {QStringLiteral("checkable"), true},
        {QStringLiteral("checked"), title == _deviceTitleShown[microphone ? 1 : 0]},
        {QStringLiteral("action"), QVariant::fromValue<OrvantaThemedMenuAction>([this, alive, uid, title, microphone] {
           if (!alive.expired()) pickDeviceUID(uid, title, microphone);
         })}});
  }
  // The menu is not opened here: the request goes through the notification center, with the
  // clicked picker as the view it belongs to. The key names and the variant types are the contract
  // with the receiver.
  center().post(QStringLiteral("OrvantaShowThemedMenu"),
                {{QStringLiteral("entries"), entries}, {QStringLiteral("view"), QVariant::fromValue<QWidget*>(sender)}});
}
