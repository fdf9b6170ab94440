/*
 * Checks how the theme resolves its colours and how a stored light or dark mode reaches the
 * widgets. The look is one setting for the whole application: orvanta_theme_set_application_dark
 * forces it, while applyAppearance derives it from the preferences and restyles the targets it is
 * given. An OrvantaColor keeps its identity and resolves against that look when color() is called,
 * so tests compare objects for identity and QColor snapshots for values. The look outlives a test,
 * so those that need a particular one set it before reading colours.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

namespace {

// The store is a preferences.json inside a directory from makeTempDir, so a test starts from no
// stored mode and writes nothing into the user's own preferences.
OrvantaPreferences freshPrefs() {
  return OrvantaPreferences(QString::fromStdString(orvanta::test::makeTempDir("prefs")) + "/preferences.json");
}

// A full channel linearises to 1, so a pure primary yields just its own weight, and white yields
// the sum 0.2126 + 0.7152 + 0.0722 = 1. An invalid QColor must count as 0 rather than fail.
TEST(ThemeLuminance, KnownColours) {
  struct Case {
    QColor c;
    double want;
  } cases[] = {
      {Qt::white, 1.0},
      {Qt::black, 0.0},
      {QColor(255, 0, 0), 0.2126},
      {QColor(0, 255, 0), 0.7152},
      {QColor(0, 0, 255), 0.0722},
      {QColor(), 0.0},  // not expressible
  };
  for (const auto& c : cases) EXPECT_NEAR(orvanta_theme_luminance(c.c), c.want, 1e-4) << c.c.name().toStdString();
  // The linear part below 0.03928.
  EXPECT_NEAR(orvanta_theme_luminance(QColor::fromRgbF(0.03f, 0.03f, 0.03f)), 0.03 / 12.92, 1e-4);
  EXPECT_EQ(orvanta_theme_luminance(OrvantaColor()), 0.0);
}

TEST(ThemeColours, NamedColoursKeepIdentityAndResolvePerLook) {
  struct Case {
    OrvantaColor c;
    const char* name;
    quint32 light, dark;
  } cases[] = {
      {orvanta_theme_ink(), "OrvantaInk", 0x1C2733, 0xE6EAEF},
      {orvanta_theme_help(), "OrvantaHelp", 0x4A5868, 0xAEB8C4},
      {OrvantaTheme::brandTextColor(), "OrvantaBrandText", 0x336699, 0x9CC0E6},
      {OrvantaTheme::greenColor(), "OrvantaGood", 0x1E7A4C, 0x4CC38A},
      {OrvantaTheme::redColor(), "OrvantaProblem", 0xB3261E, 0xF2766B},
      {OrvantaTheme::orangeColor(), "OrvantaWarning", 0x8A5A00, 0xE0A030},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.name(), c.name);
    // rgb() puts an opaque alpha byte above the colour; the mask removes it so the result can be
    // compared with a plain six-digit value.
    EXPECT_EQ(c.c.resolve(false).rgb() & 0xFFFFFF, c.light) << c.name;
    EXPECT_EQ(c.c.resolve(true).rgb() & 0xFFFFFF, c.dark) << c.name;
  }
  orvanta_theme_set_application_dark(false);
  // The same object is kept across the switch below. Its identity must survive while color() gives
  // a new value, which is what lets a widget hold a colour and still follow the look.
  const OrvantaColor inkBefore = orvanta_theme_ink();
  const QColor lightInk = inkBefore.color();
  orvanta_theme_set_application_dark(true);
  EXPECT_TRUE(orvanta_theme_ink().isSameObject(inkBefore));
  EXPECT_TRUE(OrvantaTheme::primaryTextColor().isSameObject(inkBefore));
  EXPECT_NE(inkBefore.color(), lightInk);

  // These pairs are aliases, not merely equal values: code that tests for identity cannot tell
  // yellow from orange, or blue from brand.
  EXPECT_TRUE(OrvantaTheme::yellowColor().isSameObject(OrvantaTheme::orangeColor()));
  EXPECT_TRUE(OrvantaTheme::blueColor().isSameObject(OrvantaTheme::brandColor()));
  // The dark look is still on here, so brand and gray show that they do not change with it: gray
  // stays at 0x4A5868, the value help has only in the light look.
  EXPECT_EQ(OrvantaTheme::brandColor().color().rgb() & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(OrvantaTheme::grayColor().color().rgb() & 0xFFFFFF, 0x4A5868u);
  // A value-equal colour is another object.
  EXPECT_FALSE(OrvantaColor::fixed(QColor(0x4A, 0x58, 0x68)).isSameObject(OrvantaTheme::grayColor()));
}

TEST(ThemeColours, LookDependentColoursAreDecidedWhenAsked) {
  orvanta_theme_set_application_dark(false);
  // Calling color() at once freezes the light values. Keeping the OrvantaColor objects instead
  // could make both arrays resolve to the dark look and compare equal.
  const QColor light[] = {OrvantaTheme::softBorderColor().color(), OrvantaTheme::cardBackgroundColor().color(),
                          OrvantaTheme::fieldBackgroundColor().color(), OrvantaTheme::appBackgroundColor().color()};
  EXPECT_EQ(light[0].rgb() & 0xFFFFFF, 0xD6DDE6u);
  EXPECT_EQ(light[1], QColor(Qt::white));
  EXPECT_EQ(light[3].rgb() & 0xFFFFFF, 0xF4F6F9u);
  orvanta_theme_set_application_dark(true);
  const QColor dark[] = {OrvantaTheme::softBorderColor().color(), OrvantaTheme::cardBackgroundColor().color(),
                         OrvantaTheme::fieldBackgroundColor().color(), OrvantaTheme::appBackgroundColor().color()};
  for (int i = 0; i < 4; ++i) EXPECT_NE(light[i], dark[i]) << i;
  // The tolerance of 0.01 is about two and a half steps of an 8-bit channel, so small rounding in
  // the dark greys is accepted.
  EXPECT_NEAR(dark[3].redF(), 0.075, 0.01);
  EXPECT_NEAR(dark[1].redF(), 0.115, 0.01);
  EXPECT_EQ(OrvantaTheme::softPanelColor().color(), OrvantaTheme::appBackgroundColor().color());
  EXPECT_NEAR(OrvantaTheme::tableSelectionColor().color().alphaF(), 0.07, 0.01);
}

// Only the exact string "dark" selects the dark look; an absent value, other capitals, an unknown
// word and a boolean all mean light. The "light" case runs straight after "dark", so it also
// proves that applying light switches a dark application back.
TEST(ThemeMode, StoredModeDecidesTheLook) {
  struct Case {
    QVariant stored;
    bool dark;
  } cases[] = {{QVariant(), false},         {QString("dark"), true},  {QString("light"), false},
               {QString("Dark"), false},    {QString("night"), false}, {QVariant(true), false}};
  for (const auto& c : cases) {
    OrvantaPreferences prefs = freshPrefs();
    prefs.setObject(kOrvantaAppearanceModeKey, c.stored);
    OrvantaTheme::applyAppearance(prefs, {});
    EXPECT_EQ(OrvantaTheme::isDarkMode(), c.dark) << c.stored.toString().toStdString();
    EXPECT_EQ(OrvantaTheme::storedModeIsDark(prefs), c.dark);
  }
}

// With nothing stored the mode counts as light, so the first flip stores "dark" and the second
// "light". The window pointer is left unset, yet the preference, the look and the two callbacks
// must still be handled.
TEST(ThemeMode, FlippingBeforeTheWindowExistsStoresAndApplies) {
  OrvantaPreferences prefs = freshPrefs();
  int layouts = 0, reloads = 0;
  OrvantaAppearanceTargets t;
  t.layoutUI = [&] { ++layouts; };
  t.reloadTable = [&] { ++reloads; };
  OrvantaTheme::toggleAppearanceQuick(prefs, t);
  EXPECT_EQ(prefs.stringForKey(kOrvantaAppearanceModeKey), "dark");
  EXPECT_TRUE(OrvantaTheme::isDarkMode());
  // Empty targets carry no callbacks, so this flip must cope with unset functions, and both
  // counters stay at 1 from the first flip.
  OrvantaTheme::toggleAppearanceQuick(prefs, {});
  EXPECT_EQ(prefs.stringForKey(kOrvantaAppearanceModeKey), "light");
  EXPECT_FALSE(OrvantaTheme::isDarkMode());
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(reloads, 1);
  // "Dark" is not "dark": the flip stores "dark".
  prefs.setString(kOrvantaAppearanceModeKey, "Dark");
  OrvantaTheme::toggleAppearanceQuick(prefs, {});
  EXPECT_EQ(prefs.stringForKey(kOrvantaAppearanceModeKey), "dark");
}

TEST(ThemeCards, CardLookAndStatusTones) {
  orvanta_theme_set_application_dark(false);
  OrvantaTheme::styleCardView(nullptr, {});  // nothing happens
  QWidget card;
  // An empty colour asks for the standard card background, which is white in the light look; a
  // given colour replaces it, as the green call below shows.
  OrvantaTheme::styleCardView(&card, {});
  OrvantaLayer* l = OrvantaLayer::of(&card, false);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->background.color(), QColor(Qt::white));
  EXPECT_EQ(l->cornerRadius, 12);
  EXPECT_EQ(l->borderWidth, 1);
  EXPECT_EQ(l->borderColor.color().rgb() & 0xFFFFFF, 0xD6DDE6u);
  EXPECT_EQ(l->shadowOpacity, 0);
  OrvantaTheme::styleCardView(&card, OrvantaTheme::greenColor());
  // The layer pointer fetched earlier is still used here, so styling a card again must change its
  // existing layer, not replace it. Identity is checked so that the card keeps following the look.
  EXPECT_TRUE(l->background.isSameObject(OrvantaTheme::greenColor()));

  QColor first;
  // Tone 0 supplies the reference and tones 1 to 3 must match it: the tone does not alter a status
  // card's background.
  for (int tone = 0; tone < 4; ++tone) {
    QWidget c;
    OrvantaTheme::tintStatusCard(&c, tone);
    const QColor bg = OrvantaLayer::of(&c, false)->background.color();
    if (tone == 0) first = bg;
    EXPECT_EQ(bg, first) << tone;
  }
}

TEST(ThemeApply, RestylesTheBuiltElementsAndSkipsTheRest) {
  OrvantaPreferences prefs = freshPrefs();
  prefs.setString(kOrvantaAppearanceModeKey, "dark");
  // The labels and the button made below are children of these stack widgets and are freed with
  // them, while the targets merely hold plain pointers for the call.
  QWidget window, top, status, stage;
  OrvantaLabel* brand = makeLabel("Orvanta", &window);
  OrvantaLabel* stageTitle = makeLabel("Veriz Arad", &stage);
  OrvantaButton* exportButton = makeButton("Export", {}, &window);
  int stageChip = 0, updates = 0;
  OrvantaAppearanceTargets t;
  t.window = &window;
  t.topPanel = &top;
  t.statusPanel = &status;
  t.stageCard = &stage;
  t.stageCardTitle = stageTitle;
  t.brandName = brand;
  t.exportButton = exportButton;
  // No rows means there is nothing to export, so applying the look must also leave the export
  // button disabled.
  t.listHasRows = false;
  t.refreshStageChip = [&] { ++stageChip; };
  t.updateControls = [&] { ++updates; };
  OrvantaTheme::applyAppearance(prefs, t);
  EXPECT_TRUE(OrvantaTheme::isDarkMode());
  EXPECT_EQ(OrvantaLayer::of(&top, false)->borderWidth, 0);
  EXPECT_EQ(OrvantaLayer::of(&status, false)->borderWidth, 1);
  EXPECT_NEAR(OrvantaLayer::of(&window, false)->background.color().redF(), 0.075, 0.01);
  // The title must hold the shared help colour itself; a copied QColor would stay behind at the
  // next change of look.
  EXPECT_TRUE(stageTitle->textColor().isSameObject(orvanta_theme_help()));
  EXPECT_TRUE(brand->textColor().isSameObject(orvanta_theme_ink()));
  EXPECT_FALSE(exportButton->isEnabled());  // the list is empty
  EXPECT_EQ(stageChip, 1);
  EXPECT_EQ(updates, 1);
}

TEST(ThemeSystem, DesktopLookChangeReappliesTheStoredLook) {
  OrvantaPreferences prefs = freshPrefs();
  prefs.setString(kOrvantaAppearanceModeKey, "light");
  int calls = 0;
  // The handler refers to prefs and calls, so both are declared before the observer and outlive
  // it.
  OrvantaSystemAppearanceObserver obs([&] {
    ++calls;
    OrvantaTheme::applyAppearance(prefs, {});
  });
  // Showing the widgets creates their native window handles, which windowHandle() returns for the
  // events sent below.
  QWidget a, b;
  a.show();
  b.show();
  // The desktop reports a change to every window: one handler call, later.
  orvanta_theme_set_application_dark(true);
  QEvent e1(QEvent::ThemeChange), e2(QEvent::ThemeChange);
  QCoreApplication::sendEvent(a.windowHandle(), &e1);
  QCoreApplication::sendEvent(b.windowHandle(), &e2);
  // sendEvent delivers at once, so a count of 0 proves that the handler is deferred. Two events
  // then lead to a single call once the event loop runs.
  EXPECT_EQ(calls, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(OrvantaTheme::isDarkMode());  // the stored light look wins
  // The application's own palette changes are not desktop changes.
  QApplication::setPalette(QPalette(Qt::darkGray));
  QCoreApplication::processEvents();
  // If palette changes counted, a handler that sets the palette would set itself off again.
  EXPECT_EQ(calls, 1);
}

TEST(ThemeColours, DynamicTextColoursResolveWhenDrawn) {
  orvanta_theme_set_application_dark(false);
  OrvantaLabel* l = makeLabel("Anna Berg ■■■■", nullptr);
  QFont f = l->font();
  // Large glyphs and the filled squares leave solid areas of ink. Smoothed edges blend with the
  // background and would not match the exact colour that inkPixels looks for.
  f.setPixelSize(30);
  l->setFont(f);
  l->resize(300, 40);
  auto inkPixels = [&](const QColor& ink) {
    // Each grab paints the label afresh, so the second count reflects the look at that moment
    // without any call on the label.
    const QImage img = l->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y).rgb() == ink.rgb()) ++n;
    return n;
  };
  EXPECT_GT(inkPixels(QColor(0x1C, 0x27, 0x33)), 0);
  orvanta_theme_set_application_dark(true);  // no restyle: the label follows by itself
  EXPECT_GT(inkPixels(QColor(0xE6, 0xEA, 0xEF)), 0);
  delete l;
}

}  // namespace
