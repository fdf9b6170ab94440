// The two document windows: made once, shown again where they were, and
// following a change of look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextFrame>

#include "help_style_fake.h"
#include "sessions/help/help_windows.h"

namespace {

// Stands in for the source of the manual's facts: asked counts the requests, and value is what the
// next request returns. A test can change value between two openings to see whether the window
// asks again.
struct Facts {
  int asked = 0;
  OrvantaHelpFacts value{QStringLiteral("1.4.0"), QStringLiteral("General and Tether")};
};

// The order of the members matters. help is built from the theme's style and from a function that
// reaches into facts, so both come before it and are destroyed after it.
class HelpWindows : public ::testing::Test {
 protected:
  FakeHelpTheme theme;
  Facts facts;
  OrvantaHelp help{theme.style(), [this] {
                     ++facts.asked;
                     return facts.value;
                   }};

  // What differs between the guide and the manual. The pointers to members let one loop drive
  // both: (help.*d.show)() opens the document, and help.*d.window is the QPointer that holds its
  // window, null until the first opening.
  struct Document {
    const char* name;
    void (OrvantaHelp::*show)();
    QPointer<OrvantaHelpWindow> OrvantaHelp::*window;
    QString title;
    QSize size, minimum;
    int insetX, insetY;
    QString firstLine;
  };
  static std::vector<Document> documents() {
    return {
        {"guide", &OrvantaHelp::showHowToGuide, &OrvantaHelp::_howToWindow, QStringLiteral("Orvanta Tether Help"),
         {620, 640}, {460, 420}, 28, 24, QStringLiteral("Orvanta Tether")},
        {"manual", &OrvantaHelp::showFullManual, &OrvantaHelp::_manualWindow, QStringLiteral("Orvanta Tether Manual"),
         {680, 720}, {480, 440}, 30, 26, QStringLiteral("Orvanta Tether Manual")},
    };
  }
};

TEST_F(HelpWindows, EachOpensReadOnlyAtItsSizeCentredWithItsInset) {
  for (const auto& d : documents()) {
    SCOPED_TRACE(d.name);
    // Nothing is built with the OrvantaHelp object itself. In the second round this also shows
    // that opening the guide did not create the manual's window.
    EXPECT_FALSE(help.*d.window);
    (help.*d.show)();
    OrvantaHelpWindow* w = help.*d.window;
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowTitle(), d.title);
    EXPECT_EQ(w->size(), d.size);
    EXPECT_EQ(w->minimumSize(), d.minimum);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are whole pixels and windows have even sizes, so rounding can put them one pixel
    // apart; the sum of both distances may be 1.
    EXPECT_LE((w->geometry().center() - centre).manhattanLength(), 1);
    QTextBrowser* view = w->textView();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->geometry(), w->rect());
    EXPECT_EQ(view->document(), w->document());
    const QTextFrameFormat ff = w->document()->rootFrame()->frameFormat();
    EXPECT_EQ(ff.leftMargin(), d.insetX);
    EXPECT_EQ(ff.rightMargin(), d.insetX);
    EXPECT_EQ(ff.topMargin(), d.insetY);
    EXPECT_EQ(ff.bottomMargin(), d.insetY);
    EXPECT_EQ(w->document()->begin().text(), d.firstLine);
  }
}

TEST_F(HelpWindows, OpeningAgainShowsTheSameWindowWithTheTextBuiltAtTheFirstOpening) {
  for (const auto& d : documents()) {
    SCOPED_TRACE(d.name);
    (help.*d.show)();
    OrvantaHelpWindow* first = help.*d.window;
    QTextDocument* doc = first->document();
    const QString text = doc->toPlainText();
    // Changed between the two openings, so a rebuilt manual would read "9.9.9" and fail the
    // comparison of the texts.
    facts.value = {QStringLiteral("9.9.9"), QStringLiteral("Shortcuts")};
    (help.*d.show)();
    EXPECT_EQ(help.*d.window, first);
    EXPECT_EQ(first->document(), doc);
    EXPECT_EQ(doc->toPlainText(), text);
    facts.value = Facts().value;
  }
  // The guide takes no facts and the manual was opened twice, so a count of 1 covers both rounds.
  EXPECT_EQ(facts.asked, 1);  // the manual's facts, read once
}

TEST_F(HelpWindows, AClosedWindowShowsAgainAtTheSizeAndPlaceItHad) {
  for (const auto& d : documents()) {
    SCOPED_TRACE(d.name);
    (help.*d.show)();
    OrvantaHelpWindow* w = help.*d.window;
    // Away from the centre and unlike either starting size, yet above both minimum sizes, so
    // centring or resizing again at the second opening would be noticed.
    w->setGeometry(40, 50, 700, 660);
    const QRect where = w->geometry();
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(help.*d.window, w);  // closing only hides it
    (help.*d.show)();
    EXPECT_EQ(help.*d.window, w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), where);
  }
}

TEST_F(HelpWindows, AChangeOfLookRecoloursTheOpenAndTheHiddenDocuments) {
  help.showHowToGuide();
  help.showFullManual();
  help._manualWindow->close();
  const QPalette light = QApplication::palette();
  // Switched before the palette, because the palette change is what makes the windows recolour,
  // and they read the theme at that moment.
  theme.dark = true;
  QPalette dark = light;
  dark.setColor(QPalette::Base, QColor(38, 38, 38));
  dark.setColor(QPalette::Text, QColor(230, 234, 239));
  QApplication::setPalette(dark);
  QCoreApplication::processEvents();  // the palette reaches the widgets as posted events
  for (OrvantaHelpWindow* w : {help._howToWindow.data(), help._manualWindow.data()}) {
    const QTextBlock title = w->document()->begin();
    QTextBlock heading = title;
    while (heading.isValid() && OrvantaHelpText::paragraphKind(heading) != OrvantaHelpParagraph::Heading)
      heading = heading.next();
    ASSERT_TRUE(heading.isValid());
    EXPECT_EQ(title.begin().fragment().charFormat().foreground().color(), QColor(0xE6EAEF));
    // The dark palette has no such colour; it can come only from the theme. The title's colour
    // equals the palette's text colour, so the heading is the stronger proof.
    EXPECT_EQ(heading.begin().fragment().charFormat().foreground().color(), QColor(0x9CC0E6));
  }
  theme.dark = false;
  // The palette belongs to the whole application, so putting it back also keeps later tests in the
  // light look.
  QApplication::setPalette(light);
  QCoreApplication::processEvents();
  EXPECT_EQ(help._howToWindow->document()->begin().begin().fragment().charFormat().foreground().color(),
            QColor(0x1C2733));
}

// The palette stays untouched here, so the new colour can come only from the direct call.
TEST_F(HelpWindows, AnExplicitRestyleFollowsTheLookToo) {
  help.showFullManual();
  theme.dark = true;
  help.applyAppearance();
  EXPECT_EQ(help._manualWindow->document()->begin().begin().fragment().charFormat().foreground().color(),
            QColor(0xE6EAEF));
  help.applyAppearance();  // nothing built for the guide: nothing to do
  EXPECT_FALSE(help._howToWindow);
}

}  // namespace
