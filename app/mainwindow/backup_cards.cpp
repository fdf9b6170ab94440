// The backup legs' cards of the top bar: title, value, bar and the glyph
// buttons, drawn from what the backup side decided.
#include <QPushButton>
#include <algorithm>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"

OrvantaColor orvantaBackupViewColour(const QString& name) {
  if (name == QLatin1String("blue")) return OrvantaTheme::blueColor();
  if (name == QLatin1String("red")) return OrvantaTheme::redColor();
  if (name == QLatin1String("orange")) return OrvantaTheme::orangeColor();
  if (name == QLatin1String("green")) return OrvantaTheme::greenColor();
  if (name == QLatin1String("gray")) return OrvantaTheme::grayColor();
  if (name == QLatin1String("tertiary")) return orvanta_tertiary_label_color();
  // Names are matched exactly, case included; any other name gets the help colour.
  return orvanta_theme_help();
}

void OrvantaMainWindow::showBackupCard(long leg, const OrvantaBackupCardView& v) {
  BackupCardViews* b = backupCard(leg);
  if (!b || !b->card) return;
  // Worked out before b->shown is overwritten, as it compares old with new. isVisible is also
  // false while a parent is hidden, so the card can differ from v.shown though the stored view
  // agrees. The card is not shown or hidden here; a difference only leads to layoutUI.
  const bool visibilityChanged = b->shown.shown != v.shown || b->card->isVisible() != v.shown;
  b->shown = v;
  b->title->setText(v.title);
  b->card->setToolTip(v.cardTip);
  b->value->setText(QStringLiteral("● ") + v.value);
  styleStatusValue(b->value, orvantaBackupViewColour(v.colour));
  OrvantaTheme::tintStatusCard(b->card, v.tone);
  b->value->setToolTip(v.tip.isEmpty() ? v.value : v.tip);
  // Reads b->shown, so the new view has to be stored first.
  placeBackupBar(leg);
  if (visibilityChanged) layoutUI();
}

void OrvantaMainWindow::placeBackupBar(long leg) {
  BackupCardViews* b = backupCard(leg);
  if (!b || !b->barTrack) return;
  // Works from the stored view, so it can be called again after a width change without new backup
  // data.
  const OrvantaBackupCardView& v = b->shown;
  b->barTrack->setVisible(v.barShown);
  if (!v.barShown) return;
  OrvantaLayer::of(b->barTrack)->background = OrvantaTheme::softBorderColor();
  OrvantaLayer::of(b->barFill)->background = orvantaBackupViewColour(v.barColour);
  const double fraction = std::clamp(v.barFraction, 0.0, 1.0);
  // The fill is at least 2 pixels wide, so a bar at zero can still be seen. With a 200 pixel
  // track, 0.375 gives 75, while 0.004 gives 0 and is raised to 2.
  b->barFill->setGeometry(0, 0, std::max(2, int(fraction * b->barTrack->width())), b->barTrack->height());
  OrvantaLayer::of(b->barTrack)->update();
  OrvantaLayer::of(b->barFill)->update();
}

void OrvantaMainWindow::styleBackupButtons(long leg, const OrvantaBackupButtonsView& v) {
  BackupCardViews* b = backupCard(leg);
  if (!b || !b->pauseButton) return;
  b->pauseButton->setVisible(v.pauseShown);
  // One button serves both ways: it shows pause while the leg runs and play otherwise.
  if (v.running)
    styleCardGlyphButton(b->pauseButton, QStringLiteral("pause.fill"), QString::fromUtf8("❙❙"), orvanta_theme_help(),
                         false);
  else
    styleCardGlyphButton(b->pauseButton, QStringLiteral("play.fill"), QString::fromUtf8("▶"),
                         OrvantaTheme::orangeColor(), true);
  b->pauseButton->setToolTip(v.pauseTip);
  b->reconnectButton->setVisible(v.reconnectShown);
  // While hidden, the button keeps its last look, enabled state and tip.
  if (v.reconnectShown) {
    styleCardGlyphButton(b->reconnectButton, QStringLiteral("arrow.triangle.2.circlepath"), QString::fromUtf8("⟳"),
                         OrvantaTheme::orangeColor(), true);
    b->reconnectButton->setEnabled(v.reconnectEnabled);
    b->reconnectButton->setToolTip(v.reconnectTip);
  }
}
