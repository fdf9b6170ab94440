/*
 * Drives the kit's widgets with synthetic mouse, key, hover and drop events, and checks the
 * resulting state, colours and geometry. Layout and fitting rules are mostly checked through
 * static functions with tables of numbers, so no window is needed for them. Button tests read the
 * fill both from the button and from its OrvantaLayer, which holds what is painted behind it. The
 * light or dark look is a setting of the whole application, so a test that depends on exact theme
 * colours must set it first.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/split_view.h"
#include "kit/switch.h"
#include "kit/views.h"

namespace {

// Delivers the enter event straight to the widget, so the real pointer's position does not matter.
void sendEnter(QWidget* w) {
  QEnterEvent e(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(w, &e);
}

QColor blend(const QColor& a, double f, const QColor& b) { return orvanta_theme_blend(a, f, b); }

TEST(KitButton, StateLooks) {
  orvanta_theme_set_application_dark(false);
  const QColor dark(0x33, 0x66, 0x99);  // luminance ~0.12
  const QColor pale(0xF0, 0xF0, 0xF0);  // luminance ~0.87
  struct Case {
    const char* what;
    QColor base;
    bool enabled, pressed, hovered;
    QColor fill;
    double radius, opacity;
  } cases[] = {
      {"disabled", dark, false, false, true, dark, 1.5, 0},
      {"pressed", dark, true, true, true, blend(dark, 0.22, Qt::black), 1.5, 0.14},
      {"hover dark base", dark, true, false, true, blend(dark, 0.14, Qt::white), 5, 0.32},
      {"hover pale base", pale, true, false, true, blend(pale, 0.10, QColor(0x33, 0x66, 0x99)), 5, 0.32},
      {"normal", dark, true, false, false, dark, 1.5, 0.14},
  };
  for (const auto& c : cases) {
    OrvantaButton* b = makeButton("B", {}, nullptr);
    b->resize(80, 30);
    b->setOrvantaBaseColor(OrvantaColor::fixed(c.base));
    // The state is built up in the order enabled, hover, press, since a press is only meaningful
    // on a button that is already enabled or disabled.
    b->setEnabled(c.enabled);
    if (c.hovered) b->simulateHover(true);
    if (c.pressed) QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(b->stateFill(), c.fill) << c.what;
    EXPECT_EQ(b->stateShadowRadius(), c.radius) << c.what;
    EXPECT_DOUBLE_EQ(b->stateShadowOpacity(), c.opacity) << c.what;
    if (c.pressed) QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
    delete b;
  }
}

TEST(KitButton, HoverThresholdFollowsLuminance) {
  // These greys have luminances of about 0.57, 0.60 and 0.64, so they lie close around the 0.6
  // threshold; 0.80 comes out just above it, at about 0.604.
  for (double g : {0.78, 0.80, 0.82}) {
    OrvantaButton* b = makeButton("B", {}, nullptr);
    const QColor base = QColor::fromRgbF(float(g), float(g), float(g));
    b->setOrvantaBaseColor(OrvantaColor::fixed(base));
    b->simulateHover(true);
    // The expected side is worked out from the theme's own luminance function, so rounding of the
    // grey cannot make the test disagree with the button.
    const bool towardBrand = orvanta_theme_luminance(base) > 0.6;
    const QColor want = towardBrand ? blend(base, 0.10, QColor(0x33, 0x66, 0x99)) : blend(base, 0.14, Qt::white);
    EXPECT_EQ(b->stateFill(), want) << g;
    delete b;
  }
}

// The layer keeps two colours: background is the target and changes at once, while
// presentationBackground is the colour on screen during a fade and is empty when none runs. A fade
// has to start from the displayed colour, or the button would jump before it animates.
TEST(KitButton, HoverAnimatesFromTheColourOnScreen) {
  OrvantaButton* b = makeButton("B", {}, nullptr);
  const QColor base(0x33, 0x66, 0x99);
  b->setOrvantaBaseColor(OrvantaColor::fixed(base));  // set without animation
  OrvantaLayer* l = OrvantaLayer::of(b, false);
  EXPECT_FALSE(l->presentationBackground.has_value());
  EXPECT_EQ(l->displayedBackground(), base);
  b->simulateHover(true);  // animated: starts from what is on screen
  EXPECT_EQ(l->background.color(), b->stateFill());
  ASSERT_TRUE(l->presentationBackground.has_value());
  EXPECT_EQ(*l->presentationBackground, base);
  delete b;
}

TEST(KitButton, WithoutBaseColourOrLayerTheFillNeverChanges) {
  OrvantaButton plain;  // not layer-backed
  plain.setOrvantaBaseColor(OrvantaColor::fixed(Qt::red));
  plain.simulateHover(true);
  // Passing false asks for an existing layer without creating one, so null shows that hovering did
  // not add a layer to a plain button.
  EXPECT_EQ(OrvantaLayer::of(&plain, false), nullptr);

  OrvantaButton* noBase = makeButton("B", {}, nullptr);
  noBase->simulateHover(true);
  // An invalid colour means that no fill was ever set: hover has no base to blend from.
  EXPECT_FALSE(OrvantaLayer::of(noBase, false)->background.isValid());
  delete noBase;
}

// The action is sent on release, not on press, and only if the pointer is still inside. Releasing
// at (200, 200) on an 80 by 30 button cancels the click, and it also ends the hover, so the fill
// falls back to the base colour.
TEST(KitButton, ReleaseInsideSendsActionAndStaysHovered_OutsideDoesNot) {
  int clicks = 0;
  OrvantaButton* b = makeButton("Go", [&](OrvantaButton*) { ++clicks; }, nullptr);
  b->resize(80, 30);
  b->setOrvantaBaseColor(OrvantaTheme::brandColor());
  b->show();
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(b->orvantaPressed());
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->orvantaPressed());
  // The pointer is still over the button after the click, so hover must survive the release.
  EXPECT_TRUE(b->orvantaHover());

  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->orvantaHover());
  EXPECT_EQ(b->stateFill(), OrvantaTheme::brandColor().color());
  delete b;
}

TEST(KitButton, DisabledShowsBaseWithoutShadowAndIgnoresPresses) {
  int clicks = 0;
  OrvantaButton* b = makeButton("Go", [&](OrvantaButton*) { ++clicks; }, nullptr);
  b->resize(80, 30);
  b->setOrvantaBaseColor(OrvantaTheme::brandColor());
  b->setEnabled(false);
  b->show();
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(b->orvantaPressed());
  // The layer must carry the disabled look too, not just the button's state functions.
  EXPECT_EQ(OrvantaLayer::of(b, false)->shadowOpacity, 0);
  EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
  b->setEnabled(true);
  // The cursor follows the enabled state in both directions, so enabling again has to restore the
  // hand.
  EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
  // Clicking a button must not take the keyboard focus from a field being edited.
  EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  delete b;
}

TEST(KitButton, RightClickGoesToTheCallbackOnly) {
  OrvantaButton* b = makeButton("Go", {}, nullptr);
  b->resize(80, 30);
  b->show();
  int rights = 0, hovers = 0;
  b->setOrvantaRightClick([&](QMouseEvent*) { ++rights; });
  b->setOrvantaHoverChanged([&](bool) { ++hovers; });
  bool menuShown = false;
  b->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(b, &QWidget::customContextMenuRequested, [&] { menuShown = true; });
  QTest::mouseClick(b, Qt::RightButton, {}, QPoint(10, 10));
  // The context menu event is sent by hand next to the click, so both routes by which a menu could
  // open are covered.
  QContextMenuEvent cm(QContextMenuEvent::Mouse, QPoint(10, 10), b->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(b, &cm);
  EXPECT_EQ(rights, 1);
  EXPECT_FALSE(menuShown);
  sendEnter(b);
  // The hover callback still works with a right-click callback set, and one enter event reports
  // once.
  EXPECT_EQ(hovers, 1);
  delete b;
}

// The first click has no action set and must still flip the switch on; the second flips it off and
// calls the action exactly once, with the switch itself as sender.
TEST(KitSwitch, ClickFlipsAndSendsOnlyWithAnAction) {
  OrvantaGreenSwitch s;
  s.resize(40, 22);
  s.show();
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(s.on());
  int sent = 0;
  s.setAction([&](OrvantaGreenSwitch* sender) {
    EXPECT_EQ(sender, &s);
    ++sent;
  });
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(s.on());
  EXPECT_EQ(sent, 1);
}

TEST(KitSwitch, Drawing) {
  OrvantaGreenSwitch s;
  s.resize(40, 22);
  // Track inset by 1; knob diameter track height less 4, 2 from an end.
  EXPECT_EQ(s.trackRect(), QRectF(1, 1, 38, 20));
  // From the 20 high track: diameter 20 - 4 = 16, and the left edge at 1 + 2 = 3.
  EXPECT_EQ(s.knobRect(), QRectF(3, 3, 16, 16));
  EXPECT_NEAR(s.trackFill().alphaF(), 0.45, 0.01);
  s.setOn(true);
  // When on, the knob sits 2 from the track's right end at 39: 39 - 2 - 16 = 21.
  EXPECT_EQ(s.knobRect(), QRectF(21, 3, 16, 16));
  EXPECT_EQ(s.trackFill(), OrvantaTheme::greenColor().color());
  s.setOnColor(OrvantaColor::fixed(Qt::blue));
  EXPECT_EQ(s.trackFill(), QColor(Qt::blue));
}

// A current width of 0 asks for the default split, otherwise the left pane keeps its width within
// limits. The divider takes 10, so a width of 600 with 230 on the left leaves 360. At 2000 a left
// pane of 900 is cut to 560. At 150 the left pane still gets its minimum of 160, and the right
// width stops at 0 instead of becoming -20.
TEST(KitSplitView, PaneLimits) {
  struct Case {
    double width, current, left, right;
  } cases[] = {
      {600, 0, 230, 360},   {1200, 0, 500, 690},  {400, 0, 160, 230},
      {1000, 300, 300, 690}, {2000, 900, 560, 1430}, {150, 0, 160, 0},
  };
  for (const auto& c : cases) {
    const auto f = OrvantaSplitView::layoutFor(c.width, 700, c.current);
    EXPECT_EQ(f.left, QRectF(0, 0, c.left, 700)) << c.width;
    EXPECT_EQ(f.right.width(), c.right) << c.width;
    EXPECT_EQ(f.right.x(), c.left + 10) << c.width;
  }
  OrvantaSplitView v;
  auto* a = new QWidget(&v);
  auto* b = new QWidget(&v);
  v.resize(600, 400);
  // The children become the left and right pane in the order they were added; the numbers are
  // those of the 600 row.
  v.resizeSubviews();
  EXPECT_EQ(a->geometry(), QRect(0, 0, 230, 400));
  EXPECT_EQ(b->geometry(), QRect(240, 0, 360, 400));
  EXPECT_EQ(v.dividerColor(), QColor(Qt::transparent));
}

// The fit tries smaller and smaller factors in steps of 0.04, down to 0.52, and takes the first
// whose text fits. The available widths derive from the measured natural width, so the cases hold
// for whatever font the machine has.
TEST(KitFitCell, ShrinkLoop) {
  QFont f = QApplication::font();
  f.setPixelSize(20);
  const OrvantaStyledText text("A fairly long value label");
  const double natural = text.width(f);
  struct Case {
    double available;
    bool fitsAtOnce;
  } cases[] = {{natural + 1, true}, {natural * 0.85, false}, {natural * 0.3, false}};
  for (const auto& c : cases) {
    const auto fit = OrvantaFitCell::fit(text, c.available, f);
    if (c.fitsAtOnce) {
      EXPECT_EQ(fit.factor, 1.0);
      continue;
    }
    EXPECT_LT(fit.factor, 1.0);
    // Whether the narrow cases fit depends on the font, so the result decides which rule is
    // checked.
    if (fit.text.width(f) <= c.available) {
      // The first factor that fits: the one before did not.
      const auto prev = text.scaled(fit.factor + 0.04, 8.5, f);
      // At a factor of 0.96 the step before is full size, which is already known not to fit, so
      // there is no earlier scaled try to compare.
      if (fit.factor + 0.04 < 0.99) {
        EXPECT_GT(prev.width(f), c.available);
      }
    } else {
      EXPECT_NEAR(fit.factor, 0.52, 1e-9);  // none fits: the last try, truncated when drawn
    }
  }
  // Never below 8.5 points.
  QFont small = f;
  small.setPixelSize(12);
  // A width of 5 fits nothing, so the last factor applies; 0.52 of 12 would be about 6.2, and the
  // floor of 8.5 takes over.
  const auto tiny = OrvantaFitCell::fit(text, 5, small);
  EXPECT_NEAR(orvanta_font_points(*tiny.text.runs()[0].font), 8.5, 0.05);
  // Empty text draws as it is.
  EXPECT_EQ(OrvantaFitCell::fit(OrvantaStyledText(), 1, f).factor, 1.0);
}

TEST(KitCenteredCell, CentresOneLine) {
  // The spare height is split evenly: (30 - 16) / 2 = 7. In the second case a 16 high line does
  // not fit in 10, and the bounds come back unchanged instead of starting at -3.
  EXPECT_EQ(OrvantaCenteredTextCell::drawingRectForBounds(QRectF(0, 0, 100, 30), 16), QRectF(0, 7, 100, 16));
  EXPECT_EQ(OrvantaCenteredTextCell::drawingRectForBounds(QRectF(0, 0, 100, 10), 16), QRectF(0, 0, 100, 10));
}

// The limit applies to the whole text after the edit. With "abc" in a field limited to 6, pasting
// 5 characters would make 8 and is refused entirely, while pasting 3 reaches exactly 6 and is
// accepted.
TEST(KitMaxLength, RefusesOverlongEditsAndPastesWhole) {
  QLineEdit field;
  OrvantaMaxLengthFormatter fmt(6);
  field.setValidator(&fmt);
  field.show();
  QTest::keyClicks(&field, "abcdef");
  EXPECT_EQ(field.text(), "abcdef");
  QTest::keyClicks(&field, "g");
  EXPECT_EQ(field.text(), "abcdef");
  field.setText("abc");
  field.setCursorPosition(3);
  QApplication::clipboard()->setText("12345");
  field.paste();
  EXPECT_EQ(field.text(), "abc");  // refused, not truncated
  QApplication::clipboard()->setText("123");
  field.paste();
  EXPECT_EQ(field.text(), "abc123");
  // A value that is not a string, here the number 5, gives an empty text.
  EXPECT_EQ(OrvantaMaxLengthFormatter::stringForObjectValue(QVariant(5)), "");
  EXPECT_EQ(OrvantaMaxLengthFormatter::stringForObjectValue(QVariant("x")), "x");
}

TEST(KitDropZone, KeepsOnlyListFiles) {
  OrvantaDropZone zone;
  QStringList got;
  int calls = 0;
  zone.setOnDropPaths([&](const QStringList& p) {
    got = p;
    ++calls;
    return true;
  });
  // The extension is matched regardless of case, so NAMES.CSV stays. The photo goes for its type,
  // and the web address goes although it ends in .csv, because it is not a local file.
  const QList<QUrl> mixed = {QUrl::fromLocalFile("/tmp/NAMES.CSV"), QUrl::fromLocalFile("/tmp/photo.jpg"),
                             QUrl("https://example.com/list.csv"), QUrl::fromLocalFile("/tmp/more.txt")};
  EXPECT_TRUE(zone.performDrop(mixed));
  EXPECT_EQ(got, (QStringList{"/tmp/NAMES.CSV", "/tmp/more.txt"}));
  EXPECT_FALSE(zone.performDrop({QUrl::fromLocalFile("/tmp/a.jpg"), QUrl::fromLocalFile("/tmp/b.png")}));
  // The drop with only pictures left nothing to pass on, so the callback was not called again.
  EXPECT_EQ(calls, 1);
  OrvantaDropZone bare;  // no callback: refused
  EXPECT_FALSE(bare.performDrop({QUrl::fromLocalFile("/tmp/a.csv")}));
  int clicks = 0;
  zone.setOnClick([&] { ++clicks; });
  zone.resize(300, 300);
  zone.show();
  QTest::mouseClick(&zone, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(clicks, 1);
}

TEST(KitSettings, EscapeHidesWithoutClosing) {
  auto* w = new OrvantaSettingsWindow;
  w->setAttribute(Qt::WA_DeleteOnClose);
  // WA_DeleteOnClose ties the window's life to closing, and this pointer turns null if the window
  // is deleted, which sets a hide apart from a close.
  QPointer<OrvantaSettingsWindow> alive(w);
  w->show();
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
  QCoreApplication::processEvents();
  EXPECT_TRUE(alive);
  delete w;
}

TEST(KitSettings, RootViewReportsGeometryAndWindowResizes) {
  QWidget window;
  window.resize(400, 400);
  window.show();
  auto* root = new OrvantaSettingsRootView;
  int calls = 0;
  // Set before the view gets its parent, so the reports caused by moving it into the window are
  // counted.
  root->setOnGeometryChanged([&] { ++calls; });
  root->setParent(&window);
  root->show();
  EXPECT_TRUE(root->observesWindow());
  // Counts are compared with earlier ones, not with exact numbers, because one change may be
  // reported more than once.
  const int afterMove = calls;
  EXPECT_GE(afterMove, 1);
  root->resize(50, 50);
  EXPECT_GT(calls, afterMove);
  const int before = calls;
  // The view itself keeps its size here, so a new report can only come from watching the window.
  window.resize(500, 500);
  QCoreApplication::processEvents();
  EXPECT_GT(calls, before);
}

TEST(KitViews, SpinnerAndImageFit) {
  OrvantaSpinner s;
  EXPECT_FALSE(s.isVisible());
  s.startAnimation();
  EXPECT_TRUE(s.isAnimating());
  const int step = s.step();
  s.advance();
  // There are 12 steps, so 11 wraps to 0.
  EXPECT_EQ(s.step(), (step + 1) % 12);
  s.stopAnimation();
  EXPECT_FALSE(s.isAnimating());
  EXPECT_FALSE(s.isVisibleTo(nullptr) && s.isVisible());

  // Scaled by 1/4 to 100 by 50, then centred with (100 - 50) / 2 = 25 above. Small images are
  // centred at their own size unless the last argument allows enlarging, and an empty size gives a
  // null rectangle.
  EXPECT_EQ(OrvantaImageView::fitRect(QSizeF(400, 200), QRectF(0, 0, 100, 100)), QRectF(0, 25, 100, 50));
  EXPECT_EQ(OrvantaImageView::fitRect(QSizeF(50, 50), QRectF(0, 0, 100, 100)), QRectF(25, 25, 50, 50));
  EXPECT_EQ(OrvantaImageView::fitRect(QSizeF(50, 50), QRectF(0, 0, 100, 100), true), QRectF(0, 0, 100, 100));
  EXPECT_TRUE(OrvantaImageView::fitRect(QSizeF(), QRectF(0, 0, 100, 100)).isNull());

  OrvantaElidingLabel l("A name that is much too long for the label");
  l.resize(60, 20);
  EXPECT_TRUE(l.displayedText().endsWith(QStringLiteral("…")));
}

// Frames are given with y measured up from the parent's bottom edge, while Qt measures down from
// the top. The child's Qt position is therefore 560 - 20 - 32 = 508, and it must move to 648 when
// the parent grows to 700, so that the frame read back stays the same.
TEST(KitGeometry, BottomLeftFramesFollowTheParentsHeight) {
  QWidget parent;
  parent.resize(620, 560);
  QWidget* child = new QWidget(&parent);
  orvanta_set_frame(child, QRectF(24, 20, 150, 32));
  EXPECT_EQ(child->geometry(), QRect(24, 560 - 20 - 32, 150, 32));
  parent.resize(620, 700);
  // The parent is never shown, and Qt holds back resize events for hidden widgets, so the event is
  // sent by hand.
  QResizeEvent re(QSize(620, 700), QSize(620, 560));
  QCoreApplication::sendEvent(&parent, &re);
  EXPECT_EQ(child->geometry(), QRect(24, 700 - 20 - 32, 150, 32));
  EXPECT_EQ(orvanta_frame(child), QRectF(24, 20, 150, 32));
  EXPECT_EQ(orvanta_system_font(13).pixelSize(), 13);
}

}  // namespace

namespace {

// An unarmed filter tab has a clear fill: nothing may be drawn under its
// title, neither a fill nor a shadow.
TEST(KitLayer, AClearLayerCastsNoShadow) {
  QWidget parent;
  parent.resize(120, 60);
  QPalette p = parent.palette();
  p.setColor(QPalette::Window, Qt::white);
  parent.setPalette(p);
  parent.setAutoFillBackground(true);
  struct Case {
    const char* what;
    QColor fill;
    // The faint fill, black at alpha 18, still turns white into about 237, so it counts as drawn.
    bool drawn;
  } cases[] = {{"clear", Qt::transparent, false}, {"filled", QColor(0, 0, 0, 18), true}};
  for (const auto& c : cases) {
    auto* w = new QWidget(&parent);
    w->setGeometry(20, 15, 80, 30);
    OrvantaLayer* l = OrvantaLayer::of(w);
    l->background = OrvantaColor::fixed(c.fill);
    l->cornerRadius = 9;
    l->shadowOpacity = 0.14;
    l->shadowRadius = 1.5;
    parent.show();
    w->show();
    // The parent is plain white, so each pixel of another colour comes from the child's fill or
    // shadow.
    const QImage img = parent.grab().toImage();
    int marked = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) marked += QColor(img.pixel(x, y)) != QColor(Qt::white);
    EXPECT_EQ(marked > 0, c.drawn) << c.what;
    // Removed before the next case, or its pixels would be counted there too.
    delete w;
  }
}

}  // namespace
