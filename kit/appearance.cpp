// Applying the stored look to the application and the main window.

#include <QAbstractButton>
#include <QLineEdit>
#include <QTableView>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/table_view.h"
#include "kit/theme.h"
#include "platform/preferences/preferences.h"

// Only the exact text "dark" selects the dark look; a missing or different value gives the light
// one.
bool OrvantaTheme::storedModeIsDark(const OrvantaPreferences& prefs) {
  return prefs.stringForKey(kOrvantaAppearanceModeKey) == QLatin1String("dark");
}

// Sets the application's mode first, then restyles whichever targets are present. The palettes
// below receive plain colours resolved at that moment, so the mode must already be right and this
// must run again after a change of look. Null widgets and empty callbacks in the guarded steps are
// skipped, so a partly filled target set works.
void OrvantaTheme::applyAppearance(OrvantaPreferences& prefs, const OrvantaAppearanceTargets& t) {
  orvanta_theme_set_application_dark(storedModeIsDark(prefs));
  if (t.window) {
    OrvantaLayer* l = OrvantaLayer::of(t.window);
    // The same background goes into both the layer and the palette, so the two ways of painting
    // the window agree.
    l->background = appBackgroundColor();
    QPalette p = t.window->palette();
    p.setColor(QPalette::Window, appBackgroundColor().color());
    t.window->setPalette(p);
    l->update();
  }
  if (t.topPanel) {
    styleCardView(t.topPanel, softPanelColor());
    // Set after styleCardView so that the zero width stands whatever border the styling gives.
    OrvantaLayer::of(t.topPanel)->borderWidth = 0;
  }
  if (t.statusPanel) styleCardView(t.statusPanel, softPanelColor());
  for (QWidget* w : {t.leftPane, t.rightPane, t.storageCard, t.cloudCard})
    if (w) styleCardView(w, cardBackgroundColor());
  for (const auto& leg : t.backupLegs) {
    if (leg.card) styleCardView(leg.card, cardBackgroundColor());
    orvanta_set_text_color(leg.cardTitle, orvanta_theme_help());
  }
  for (QWidget* w : {t.cameraCard, t.readinessCard, t.counterCard})
    if (w) styleCardView(w, cardBackgroundColor());
  orvanta_set_text_color(t.brandName, orvanta_theme_ink());
  if (t.stageCard) {
    styleCardView(t.stageCard, cardBackgroundColor());
    orvanta_set_text_color(t.stageCardTitle, orvanta_theme_help());
    if (t.refreshStageChip) t.refreshStageChip();
  }
  for (QWidget* w : {t.cameraCardTitle, t.readinessCardTitle, t.counterCardTitle})
    orvanta_set_text_color(w, orvanta_theme_help());
  if (t.preview) {
    OrvantaLayer* l = OrvantaLayer::of(t.preview);
    l->borderWidth = 0;
    // A fixed colour, so the preview's background stays transparent in both looks.
    l->background = OrvantaColor::fixed(Qt::transparent);
    l->update();
  }
  orvanta_set_text_color(t.previewFilenameLabel, orvanta_theme_ink());
  for (QWidget* w : {t.csvLabel, t.folderLabel, t.storageTitleLabel, t.destinationTitleLabel, t.counterTitleLabel})
    orvanta_set_text_color(w, orvanta_theme_help());
  if (t.styleCounterField) t.styleCounterField();
  // A field being edited keeps its box and font but still takes the look's
  // colours, or it would stay white in the dark look.
  if (auto* f = qobject_cast<QLineEdit*>(t.searchField)) {
    // Taken before the restyling; while the field has focus its alignment is left alone.
    const bool editing = f->hasFocus();
    styleTextFieldBox(f);
    if (!editing) f->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (auto* b = qobject_cast<QAbstractButton*>(t.addSearchButton))
    styleButton(b, QStringLiteral("+"), greenColor(), true);
  if (auto* b = qobject_cast<QAbstractButton*>(t.clearSearchButton)) {
    auto* ob = qobject_cast<OrvantaButton*>(b);
    if (ob) ob->setBordered(false);
    OrvantaLayer* l = OrvantaLayer::of(b);
    // An OrvantaButton calls the layer's paint from its own paintEvent, so the layer is marked as
    // painted by the widget. Other buttons keep the layer's usual way.
    if (ob) l->paintsItself = true;
    // Lasts only for a button that isn't an OrvantaButton: below, setOrvantaBaseColor replaces
    // this background with the fill computed from the base colour.
    l->background = OrvantaColor::fixed(Qt::transparent);
    if (ob) {
      ob->setOrvantaBaseColor(fieldBackgroundColor());
      ob->setTitleAlignment(Qt::AlignCenter);
      ob->setTitleFont(orvanta_semibold_system_font(12));
    } else {
      b->setFont(orvanta_semibold_system_font(12));
    }
    b->setText(QStringLiteral("✕"));
    orvanta_set_text_color(b, orvanta_theme_help());
  }
  if (t.updateFilterButton) t.updateFilterButton();
  if (auto* b = qobject_cast<QAbstractButton*>(t.exportButton))
    styleButton(b, QStringLiteral("Export"), grayColor(), t.listHasRows);
  // The button's current enabled state is passed back in, so restyling doesn't switch importing on
  // or off.
  if (auto* b = qobject_cast<QAbstractButton*>(t.importFoldersButton))
    styleIconButton(b, QStringLiteral("folder.badge.plus"), QStringLiteral("Import"), {}, b->isEnabled());
  if (t.restyleImportControls) t.restyleImportControls();
  if (t.table) {
    QPalette p = t.table->palette();
    p.setColor(QPalette::Base, cardBackgroundColor().color());
    p.setColor(QPalette::Window, cardBackgroundColor().color());
    t.table->setPalette(p);
    if (auto* tv = qobject_cast<OrvantaTableView*>(t.table)) {
      tv->setGridColor(softBorderColor().color());
      tv->setOrvantaSelectionColor(tableSelectionColor());
    } else {
      // p still carries the Base and Window colours set above, so applying it again adds the grid
      // colour without losing them. An OrvantaTableView takes its grid and selection colours
      // through its own setters instead.
      p.setColor(QPalette::Mid, softBorderColor().color());
      t.table->setPalette(p);
    }
  }
  // These callbacks come after the mode and the direct styling, so what they recompute is based on
  // the new look.
  if (t.refreshPathChips) t.refreshPathChips();
  if (t.refreshPauseButtons) t.refreshPauseButtons();
  if (t.updateControls) t.updateControls();
  if (t.updateStorageLabel) t.updateStorageLabel();
  if (t.refreshReadyStatusIfIdle) t.refreshReadyStatusIfIdle();
}

// Stores the opposite look, then applies it. With nothing stored the look counts as light, so the
// first toggle stores "dark". Layout and table reload follow the restyling and happen here only,
// not in a plain applyAppearance.
void OrvantaTheme::toggleAppearanceQuick(OrvantaPreferences& prefs, const OrvantaAppearanceTargets& t) {
  prefs.setString(kOrvantaAppearanceModeKey,
                  storedModeIsDark(prefs) ? QStringLiteral("light") : QStringLiteral("dark"));
  applyAppearance(prefs, t);
  if (t.layoutUI) t.layoutUI();
  if (t.reloadTable) t.reloadTable();
}
