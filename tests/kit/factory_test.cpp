/*
 * Checks the functions that create and style buttons, labels, chips and text fields, by styling a
 * widget and reading back its colours, font, image and layer. Styling is meant to be repeated on
 * the same widget, so many tests restyle one and check what is replaced and what stays. Theme
 * colours resolve differently in the light and dark look, which is an application-wide switch; a
 * test sets it before styling and before reading expected colours. Some checks compare colour
 * identity, not value, because a fixed copy would not follow the look.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/symbols.h"

namespace {

const QColor kInk(0x1C, 0x27, 0x33);

class Factory : public ::testing::Test {
 protected:
  // ORVANTA_SOURCE_DIR must be defined by the build as a string literal, since it is joined with
  // the path here. Symbols are looked up in that directory, so it is set before each test.
  void SetUp() override { orvanta_kit_set_resources_dir(ORVANTA_SOURCE_DIR "/resources"); }
};

// The title is white or ink depending on the fill's luminance in the current look. The brand
// colour keeps a white title in both, while green, red and orange change to ink in the dark look.
TEST_F(Factory, TitleColourByContrast) {
  struct Case {
    const char* what;
    OrvantaColor colour;
    bool dark;
    QColor title;
  } cases[] = {
      {"brand light", OrvantaTheme::brandColor(), false, Qt::white},
      {"brand dark", OrvantaTheme::brandColor(), true, Qt::white},
      {"green light", OrvantaTheme::greenColor(), false, Qt::white},
      {"green dark", OrvantaTheme::greenColor(), true, kInk},
      {"red light", OrvantaTheme::redColor(), false, Qt::white},
      {"red dark", OrvantaTheme::redColor(), true, kInk},
      {"orange light", OrvantaTheme::orangeColor(), false, Qt::white},
      {"orange dark", OrvantaTheme::orangeColor(), true, kInk},
      {"white", OrvantaColor::fixed(Qt::white), false, kInk},
      // Equal in value to the grey, but not the grey: a fill.
      {"grey value", OrvantaColor::fixed(QColor(0x4A, 0x58, 0x68)), false, Qt::white},
  };
  for (const auto& c : cases) {
    // Set first, because both the styling and the expected c.colour.color() resolve in this look.
    orvanta_theme_set_application_dark(c.dark);
    OrvantaButton* b = makeButton("", {}, nullptr);
    styleButton(b, "Go", c.colour, true);
    EXPECT_EQ(b->titleColor().color(), c.title) << c.what;
    EXPECT_EQ(b->orvantaBaseColor().color(), c.colour.color()) << c.what;
    EXPECT_EQ(OrvantaLayer::of(b, false)->borderWidth, 0) << c.what;
    EXPECT_EQ(b->text(), "Go");
    EXPECT_EQ(b->titleFont().pixelSize(), 13);
    delete b;
  }
  // White up to a luminance of about 0.2217, ink above.
  EXPECT_EQ(orvanta_contrast_title_color(QColor::fromRgbF(0.5f, 0.5f, 0.5f)), QColor(Qt::white));  // ~0.214
  EXPECT_EQ(orvanta_contrast_title_color(QColor::fromRgbF(0.53f, 0.53f, 0.53f)), kInk);            // ~0.243
}

TEST_F(Factory, SecondaryDisabledAndBorders) {
  orvanta_theme_set_application_dark(false);
  OrvantaButton* b = makeButton("", {}, nullptr);
  styleButton(b, "Cancel", {}, true);  // no colour: the secondary style
  // The layer stays the same through all restyling below, so this pointer is read again after each
  // call.
  OrvantaLayer* l = OrvantaLayer::of(b, false);
  EXPECT_EQ(l->borderWidth, 1);
  EXPECT_EQ(l->borderColor.color(), QColor(0x33, 0x66, 0x99));
  // This mark says that the border belongs to the theme. It is what lets a later filled style
  // remove its own border and leave one set by other code.
  EXPECT_TRUE(l->values.value("orvantaThemeEdge").toBool());
  EXPECT_EQ(b->titleColor().color(), QColor(0x33, 0x66, 0x99));
  EXPECT_EQ(b->orvantaBaseColor().color(), QColor(Qt::white));
  orvanta_theme_set_application_dark(true);
  // The grey theme colour selects the secondary style just as no colour does; here it is checked
  // with the dark values.
  styleButton(b, "Cancel", OrvantaTheme::grayColor(), true);
  EXPECT_EQ(l->borderColor.color(), QColor(0x5E, 0x8F, 0xC2));
  EXPECT_EQ(b->titleColor().color(), QColor(0x9C, 0xC0, 0xE6));
  // Restyled filled: the theme's border goes.
  styleButton(b, "Go", OrvantaTheme::brandColor(), true);
  EXPECT_EQ(l->borderWidth, 0);
  EXPECT_FALSE(l->values.contains("orvantaThemeEdge"));
  // A border set elsewhere stays.
  l->borderWidth = 3;
  styleButton(b, "Go", OrvantaTheme::brandColor(), true);
  EXPECT_EQ(l->borderWidth, 3);
  // Every disabled button looks the same, whatever the colour.
  orvanta_theme_set_application_dark(false);
  OrvantaButton* c = makeButton("", {}, nullptr);
  // Red and green are passed on purpose: a disabled button must ignore its colour for fill and
  // title alike.
  styleButton(b, "A", OrvantaTheme::redColor(), false);
  styleButton(c, "B", OrvantaTheme::greenColor(), false);
  EXPECT_EQ(b->orvantaBaseColor().color(), QColor(0xDF, 0xE5, 0xEC));
  EXPECT_EQ(c->orvantaBaseColor().color(), b->orvantaBaseColor().color());
  EXPECT_EQ(c->titleColor().color(), QColor(0x3C, 0x49, 0x57));
  EXPECT_FALSE(c->isEnabled());
  // The optional last argument is the title size, which is 13 when left out.
  styleButton(c, "B", OrvantaTheme::greenColor(), true, 12);
  EXPECT_EQ(c->titleFont().pixelSize(), 12);
  delete b;
  delete c;
}

// A button with an image ignores its title. The check compares pixels with a second button that
// has the same symbol, size and colour but an empty title; any trace of the title would make the
// two images differ.
TEST_F(Factory, ButtonWithImageShowsOnlyTheImage) {
  OrvantaButton* b = makeButton("", {}, nullptr);
  applySymbol("star.fill", "Star", b, 15, {});
  ASSERT_FALSE(b->image().isNull());
  styleButton(b, "Title", OrvantaTheme::brandColor(), true);
  EXPECT_TRUE(b->imageOnly());
  // Drawn: the image only, no title pixels beside it.
  b->resize(120, 30);
  OrvantaButton* imageOnly = makeButton("", {}, nullptr);
  applySymbol("star.fill", "Star", imageOnly, 15, {});
  styleButton(imageOnly, "", OrvantaTheme::brandColor(), true);
  imageOnly->resize(120, 30);
  EXPECT_EQ(b->grab().toImage(), imageOnly->grab().toImage());
  delete imageOnly;
  delete b;
}

TEST_F(Factory, SymbolsAndFallbacks) {
  OrvantaButton* b = makeButton("", {}, nullptr);
  // A symbol that cannot be found leaves the label as the button's title, so the button stays
  // readable. Once a symbol is found, the title is cleared and the image takes its place.
  applySymbol("no.such.symbol", "Import", b, 15, {});
  EXPECT_EQ(b->text(), "Import");
  EXPECT_TRUE(b->image().isNull());
  applySymbol("folder.badge.plus", "Import", b, 15, OrvantaTheme::greenColor());
  EXPECT_TRUE(b->text().isEmpty());
  EXPECT_FALSE(b->image().isNull());
  // Identity, not value: a tint stored as a plain colour would pass a value check and then stay
  // the same when the look changes.
  EXPECT_TRUE(b->contentTintColor().isSameObject(OrvantaTheme::greenColor()));
  EXPECT_FALSE(symbolImage("no.such.symbol", 11, {}).has_value());
  EXPECT_FALSE(symbolImage("../legal/EULA", 11, {}).has_value());
  auto pencil = notePencilImageTinted(OrvantaTheme::redColor());
  ASSERT_TRUE(pencil.has_value());
  EXPECT_EQ(pencil->pointSize(), 11);
  // The tint is applied when drawn, for the look it is drawn in.
  const QImage light = pencil->render(false).toImage(), dark = pencil->render(true).toImage();
  bool differs = false;
  for (int y = 0; y < light.height() && !differs; ++y)
    for (int x = 0; x < light.width() && !differs; ++x)
      if (light.pixelColor(x, y).alpha() > 200) differs = light.pixelColor(x, y) != dark.pixelColor(x, y);
  EXPECT_TRUE(differs);
  delete b;
}

TEST_F(Factory, IconAndGlyphButtons) {
  orvanta_theme_set_application_dark(false);
  OrvantaButton* b = makeButton("Keep", {}, nullptr);
  // An empty symbol name leaves the existing title alone, unlike an unknown one, but the shape,
  // border and fill are still applied.
  styleIconButton(b, QString(), "Import", {}, true);  // no symbol: neither image nor title
  EXPECT_EQ(b->text(), "Keep");
  EXPECT_TRUE(b->image().isNull());
  OrvantaLayer* l = OrvantaLayer::of(b, false);
  EXPECT_EQ(l->cornerRadius, 10);
  EXPECT_EQ(l->borderWidth, 1);
  EXPECT_EQ(b->orvantaBaseColor().color(), QColor(Qt::white));
  styleIconButton(b, "sun.max.fill", "Look", {}, false);
  EXPECT_FALSE(b->image().isNull());
  // Tinted for the state it is given, not the one it had.
  EXPECT_EQ(b->contentTintColor().color(), orvanta_tertiary_label_color().color());
  EXPECT_FALSE(b->isEnabled());
  styleIconButton(b, "sun.max.fill", "Look", {}, true);
  // With no tint given, an enabled icon takes the theme's ink, as the same object so that it
  // follows the look.
  EXPECT_TRUE(b->contentTintColor().isSameObject(orvanta_theme_ink()));
  EXPECT_TRUE(b->isEnabled());

  OrvantaButton* g = makeButton("", {}, nullptr);
  styleCardGlyphButton(g, "pause.fill", "Pause", OrvantaTheme::orangeColor(), true);
  EXPECT_EQ(OrvantaLayer::of(g, false)->cornerRadius, 11);
  // The strength of the fill depends on state and look: 0.16 for this coloured, enabled button in
  // the light look, 0.10 for the disabled one in the dark look.
  EXPECT_NEAR(g->orvantaBaseColor().color().alphaF(), 0.16, 0.01);
  orvanta_theme_set_application_dark(true);
  styleCardGlyphButton(g, "pause.fill", "Pause", {}, false);
  EXPECT_NEAR(g->orvantaBaseColor().color().alphaF(), 0.10, 0.01);
  // A platform button takes the fill as its background.
  QPushButton plain;
  // A QPushButton has no base colour to set, so the fill goes to its layer. The dark look is still
  // on, and the unknown symbol falls back to the label as title.
  styleCardGlyphButton(&plain, "no.such", "P", {}, true);
  EXPECT_NEAR(OrvantaLayer::of(&plain, false)->background.color().alphaF(), 0.28, 0.01);
  EXPECT_EQ(plain.text(), "P");
  delete b;
  delete g;
}

// Styling a field that has the focus must not disturb typing, so the test gives it a font and
// alignment that differ from the style's and checks that both survive while the background follows
// the new look.
TEST_F(Factory, TextFieldBoxAndLabels) {
  orvanta_theme_set_application_dark(false);
  QWidget host;
  auto* f = new QLineEdit(&host);
  host.show();
  styleTextFieldBox(f);
  EXPECT_EQ(f->font().pixelSize(), 14);
  EXPECT_EQ(f->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // Being edited: only the background changes.
  QFont typing = f->font();
  typing.setPixelSize(20);
  f->setFont(typing);
  f->setAlignment(Qt::AlignLeft);
  host.activateWindow();
  f->setFocus();
  QApplication::setActiveWindow(&host);
  // Without focus the field would be restyled in full and the checks below would fail for the
  // wrong reason, so the test stops here.
  ASSERT_TRUE(f->hasFocus());
  orvanta_theme_set_application_dark(true);
  styleTextFieldBox(f);
  EXPECT_EQ(f->font().pixelSize(), 20);
  EXPECT_EQ(f->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(f->palette().color(QPalette::Base), OrvantaTheme::fieldBackgroundColor().color());

  OrvantaLabel* l = makeLabel("Copy me", &host);
  // Labels can be copied from but not edited.
  EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(l->textInteractionFlags() & Qt::TextEditable);
  EXPECT_TRUE(l->textColor().isSameObject(orvanta_theme_ink()));
  EXPECT_EQ(makeLabel(QString(), nullptr)->text(), "");

  OrvantaCenteredLabel* chip = makePreviewChip("RAW", &host);
  // The host is shown, so this tells that the chip itself starts hidden.
  EXPECT_FALSE(chip->isVisibleTo(&host));
  EXPECT_EQ(chip->font().pixelSize(), 10);
  EXPECT_TRUE(OrvantaLayer::of(chip, false)->masksToBounds);
  EXPECT_EQ(chip->textColor().color(), QColor(Qt::white));
  EXPECT_FALSE(chip->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(Factory, MakeButtonSendsItsAction) {
  QWidget parent;
  OrvantaButton* seen = nullptr;
  OrvantaButton* b = makeButton("Go", [&](OrvantaButton* s) { seen = s; }, &parent);
  EXPECT_EQ(b->parentWidget(), &parent);
  EXPECT_EQ(OrvantaLayer::of(b, false)->cornerRadius, 10);
  // click() runs the action before it returns, so the result can be checked at once.
  b->click();
  EXPECT_EQ(seen, b);
}

}  // namespace
