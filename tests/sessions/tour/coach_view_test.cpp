// The overlay draws what it is given and takes the presses meant for the
// controls underneath; its own buttons still act.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "sessions/tour/coach_view.h"

namespace {

// Renders the tour overlay into an image and probes single pixels, then sends it clicks, above a
// 400 by 300 white widget holding one button. SetUp gives the view the widget's whole rectangle,
// so a pixel in a grab has the same position as in the widget. The view's own rectangles and
// points count y from the bottom, while pixels, button frames and clicks count it from the top.
// The widget is the parent of button and view and deletes both.
class Overlay : public ::testing::Test {
 protected:
  QWidget content;
  QPushButton* lit = new QPushButton(QStringLiteral("Camera"), &content);
  OrvantaCoachView* view = new OrvantaCoachView(&content);
  QImage shot() { return view->grab().toImage(); }

  void SetUp() override {
    content.resize(400, 300);
    content.setStyleSheet("background: rgb(255, 255, 255);");
    content.setAutoFillBackground(true);
    lit->setGeometry(100, 100, 80, 30);
    view->setGeometry(content.rect());
    view->raise();
    content.show();
  }
  // Black at 0.55 over white.
  static bool dimmed(QColor c) { return std::abs(c.red() - 115) <= 3 && c.red() == c.blue(); }
};

TEST_F(Overlay, StartsEmptyAndDimsEvenly) {
  EXPECT_TRUE(view->targetRect().isEmpty());
  EXPECT_TRUE(view->bubbleRect().isEmpty());
  EXPECT_FALSE(view->hasPointer());
  const QImage img = shot();
  for (QPoint p : {QPoint(5, 5), QPoint(140, 115), QPoint(395, 295)}) EXPECT_TRUE(dimmed(img.pixelColor(p))) << p.x();
}

TEST_F(Overlay, HoleRingPointerAndBubble) {
  // Bottom-left coordinates: the button's frame is (100, 300 - 130, 80, 30).
  view->setTargetRect(QRectF(100, 170, 80, 30));
  // Counted from the top, the bubble spans y 180 (300 - 20 - 100) to 280 (300 - 20), so the probe
  // at y 230 hits its middle and the one at y 283 lands just below it.
  view->setBubbleRect(QRectF(60, 20, 300, 100));
  // The tip is at y 169 from the top and the base at y 181, one pixel inside the bubble, so the
  // probe at y 173 falls between them.
  view->setPApex(QPointF(140, 131));
  view->setPB1(QPointF(129, 119));
  view->setPB2(QPointF(151, 119));
  view->update();
  QImage img = shot();
  EXPECT_FALSE(dimmed(img.pixelColor(140, 115))) << "no shade over the lit control";
  const QColor ring = img.pixelColor(140, 100 - 8);
  EXPECT_GT(ring.blue(), ring.red() + 40) << "the ring";
  EXPECT_EQ(img.pixelColor(200, 230), QColor(Qt::white)) << "the bubble";
  EXPECT_TRUE(dimmed(img.pixelColor(140, 173))) << "no pointer without hasPointer";
  view->setHasPointer(true);
  img = shot();
  EXPECT_EQ(img.pixelColor(140, 173), QColor(Qt::white)) << "the pointer";
  EXPECT_TRUE(dimmed(img.pixelColor(5, 5)));
  // Below the bubble its shadow darkens the shade.
  EXPECT_LT(img.pixelColor(200, 283).red(), img.pixelColor(5, 5).red());
}

TEST_F(Overlay, TakesThePressesButItsOwnButtonsAct) {
  int litClicks = 0, nextClicks = 0;
  QObject::connect(lit, &QPushButton::clicked, [&] { ++litClicks; });
  auto* next = new QPushButton(QStringLiteral("Next"), view);
  next->setGeometry(300, 250, 80, 30);
  // A child added to a parent that is already visible stays hidden until it is shown.
  next->show();
  QObject::connect(next, &QPushButton::clicked, [&] { ++nextClicks; });
  view->setTargetRect(QRectF(100, 170, 80, 30));
  // The point is inside the button's frame (x 100 to 180, y 100 to 130) and inside the target, so
  // the hole in the shade must not let the press through.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(140, 115));
  EXPECT_EQ(litClicks, 0);
  QTest::mouseClick(next, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(nextClicks, 1);
}

}  // namespace
