/*
 * Runs sheets modally and answers them from inside their own event loop. A test first queues an
 * action with whenSheetUp, then makes the blocking call; the action clicks, types or stops the
 * run, and the returned code is checked: 1000 plus the button's index, or -1000 when stopped from
 * elsewhere. Other tests build a sheet without running it and check its geometry, keys and
 * colours. The main window provider and the main executor are shared by the whole process, so a
 * test that sets one puts it back.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <thread>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/sheets.h"
#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"

namespace {

// Runs fn once the innermost sheet is up (from the main loop, while it runs).
void whenSheetUp(std::function<void(OrvantaSheetWindow*)> fn) {
  // The function has to post itself again, so it lives in a shared object that it can reach from
  // its own body.
  auto poll = std::make_shared<std::function<void()>>();
  // The stored poll holds itself; once done it lets go (the running copy is the
  // timer's), so nothing is left behind.
  *poll = [fn, poll] {
    // Waits for a sheet that is running and also visible, so that fn can click and type into it at
    // once.
    if (OrvantaSheetWindow* s = OrvantaSheets::innermost(); s && s->isVisible()) {
      fn(s);
      *poll = nullptr;
    } else {
      // Goes back to the loop between two tries; waiting here in a loop of its own would keep the
      // sheet from ever coming up.
      orvanta::mainAfter(0, *poll);
    }
  };
  orvanta::mainAfter(0, *poll);
}

TEST(Sheets, EscapeIndex) {
  struct Case {
    QStringList titles;
    long destructive;
    int escape;
  } cases[] = {
      {{}, -1, -1},
      {{"OK"}, -1, -1},
      {{"Delete", "Cancel"}, 0, 1},
      {{"Cancel", "Delete"}, 1, 0},
      {{"Continue", "Quit"}, -1, 1},
      {{"Keep", "cAnCeL", "Other"}, -1, 1},
      {{"Keep", "Other", "Erase"}, 2, 0},
  };
  // Cancel wins in any case of letters and at any place. Without it, "Keep, Other, Erase" with
  // Erase destructive gives 0, and "Continue, Quit" gives 1. A lone button gives -1 here; a built
  // notice still answers Escape, as the next test shows.
  for (const auto& c : cases)
    EXPECT_EQ(OrvantaSheets::orvantaEscapeIndexForTitles(c.titles, c.destructive), c.escape)
        << c.titles.join(",").toStdString();
}

TEST(Sheets, KeysColoursAndPlacement) {
  struct Case {
    QStringList titles;
    long destructive;
    int returnIndex, escapeIndex;
  } cases[] = {
      {{}, -1, 0, 0},  // "OK", a notice: Return and Escape
      {{"Delete", "Cancel"}, 0, -1, 1},
      {{"Cancel", "Delete"}, 1, -1, 0},
      {{"Continue", "Quit"}, -1, 0, 1},
  };
  // Wherever a destructive button is present, Return has no button (-1), even when Cancel comes
  // first, so pressing it by habit deletes nothing.
  for (const auto& c : cases) {
    std::unique_ptr<OrvantaSheetWindow> w(
        OrvantaSheets::buildSheetWithTitle("Title", "Message", c.titles, c.destructive, nullptr));
    EXPECT_EQ(w->returnIndex(), c.returnIndex) << c.titles.join(",").toStdString();
    EXPECT_EQ(w->escapeIndex(), c.escapeIndex) << c.titles.join(",").toStdString();
    const auto& b = w->buttons();
    ASSERT_FALSE(b.isEmpty());
    // The first button is rightmost, 24 from the right edge, 18 above the bottom.
    EXPECT_EQ(b[0]->geometry().right() + 1, w->width() - 24);
    EXPECT_EQ(b[0]->geometry().bottom() + 1, w->height() - 18);
    // QRect::right() is x + width - 1, hence the + 1 in these checks. Each further button ends 10
    // to the left of the one before it.
    for (int i = 1; i < b.size(); ++i) EXPECT_EQ(b[i]->geometry().right() + 1, b[i - 1]->x() - 10);
    for (int i = 0; i < b.size(); ++i) {
      const OrvantaColor& base = b[i]->orvantaBaseColor();
      // The destructive case is asked first: in "Delete, Cancel" the red button is also button 0,
      // which would otherwise have to be in the brand colour.
      if (i == c.destructive) {
        EXPECT_TRUE(base.isSameObject(OrvantaTheme::redColor()));
      } else if (i == 0) {
        EXPECT_TRUE(base.isSameObject(OrvantaTheme::brandColor()));
      } else {
        EXPECT_TRUE(OrvantaLayer::of(b[i], false)->values.value("orvantaThemeEdge").toBool());  // secondary
      }
      EXPECT_EQ(b[i]->property("tag").toInt(), i);
      EXPECT_GE(b[i]->width(), 92);
    }
  }
  std::unique_ptr<OrvantaSheetWindow> ok(OrvantaSheets::buildSheetWithTitle("T", "", {}, -1, nullptr));
  ASSERT_EQ(ok->buttons().size(), 1);
  EXPECT_EQ(ok->buttons()[0]->text(), "OK");
}

TEST(Sheets, WidthAndStacking) {
  auto* wide = new QWidget;  // the sheet takes it in
  wide->resize(600, 40);
  std::unique_ptr<OrvantaSheetWindow> a(OrvantaSheets::buildSheetWithTitle("T", "M", {"OK"}, -1, wide));
  // An accessory of 600 with 24 on either side makes 648, wider than the usual 460 seen below.
  EXPECT_EQ(a->width(), 648);
  // From the top: a margin of 24, the title, a gap of 10, the message, and 18 before the
  // accessory.
  EXPECT_EQ(wide->y(), 24 + int(a->titleLabel()->height()) + 10 + int(a->messageLabel()->height()) + 18);
  EXPECT_EQ(wide->parentWidget(), a.get());

  std::unique_ptr<OrvantaSheetWindow> b(OrvantaSheets::buildSheetWithTitle("T", "M", {"Yes", "No"}, -1, nullptr));
  EXPECT_EQ(b->width(), 460);
  EXPECT_FALSE(b->buttonsStacked());

  // Four titles too long for one row: the sheet grows to 620 and puts the buttons one below the
  // other, each 572 wide, with button 0 on top.
  const QStringList many = {"Move the photos to the new folder", "Keep the photos where they are",
                            "Ask again for each person", "Cancel"};
  std::unique_ptr<OrvantaSheetWindow> c(OrvantaSheets::buildSheetWithTitle("T", "M", many, -1, nullptr));
  EXPECT_EQ(c->width(), 620);
  EXPECT_TRUE(c->buttonsStacked());
  const auto& bs = c->buttons();
  for (int i = 0; i < bs.size(); ++i) {
    EXPECT_EQ(bs[i]->x(), 24);
    EXPECT_EQ(bs[i]->width(), 620 - 48);
    if (i > 0) {
      EXPECT_EQ(bs[i]->y(), bs[i - 1]->y() + 38);
    }
  }
  EXPECT_EQ(bs.last()->geometry().bottom() + 1, c->height() - 18);

  // No title and no message: no heights, no message gap.
  std::unique_ptr<OrvantaSheetWindow> d(OrvantaSheets::buildSheetWithTitle(QString(), "", {"OK"}, -1, nullptr));
  EXPECT_EQ(d->titleLabel()->height(), 0);
  // A sheet without a message has no label for it at all, so users of messageLabel() must expect
  // null.
  EXPECT_EQ(d->messageLabel(), nullptr);
  EXPECT_EQ(d->height(), 24 + 0 + 24 + 30 + 18);
  EXPECT_EQ(OrvantaSheets::sheetHeightForText("", QFont(), 100), 0);
  EXPECT_GT(OrvantaSheets::sheetHeightForText("word word word word word word", QFont(), 40),
            OrvantaSheets::sheetHeightForText("word", QFont(), 40));
}

TEST(Sheets, ClickReturnsThousandPlusIndex) {
  whenSheetUp([](OrvantaSheetWindow* s) { s->buttons()[1]->click(); });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Q", "", {"A", "B", "C"}), 1001);
  // An empty list still yields one button, "OK", with index 0 and so code 1000.
  whenSheetUp([](OrvantaSheetWindow* s) { s->buttons()[0]->click(); });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Q", "", {}), 1000);
  EXPECT_EQ(OrvantaSheets::runningCount(), 0);
}

TEST(Sheets, ReturnAndEscape) {
  struct Case {
    QStringList titles;
    long destructive;
    Qt::Key key;
    long want;  // 0: nothing happens
  } cases[] = {
      {{"OK"}, -1, Qt::Key_Return, 1000},
      // A notice closes with either key.
      {{"OK"}, -1, Qt::Key_Escape, 1000},
      {{"Delete"}, 0, Qt::Key_Return, 0},
      {{"Continue", "Quit"}, -1, Qt::Key_Return, 1000},
      {{"Continue", "Quit"}, -1, Qt::Key_Escape, 1001},
      {{"Delete", "Cancel"}, 0, Qt::Key_Escape, 1001},
      {{"Delete", "Cancel"}, 0, Qt::Key_Return, 0},
      {{"Cancel", "Delete"}, 1, Qt::Key_Escape, 1000},
      {{"Cancel", "Delete"}, 1, Qt::Key_Return, 0},
  };
  for (const auto& c : cases) {
    const Qt::Key key = c.key;
    whenSheetUp([key](OrvantaSheetWindow* s) {
      // After the key, s is compared but no longer used, since a key that answered the sheet has
      // ended its run.
      QTest::keyClick(s, key);
      // When the key did nothing, end the run from elsewhere.
      if (OrvantaSheets::innermost() == s) orvanta::mainAfter(0, [] { OrvantaSheets::stopModal(); });
    });
    const long got = OrvantaSheets::runSheetWithTitle("Q", "", c.titles, c.destructive, nullptr);
    // A want of 0 expects the stop code, which shows that the key left the sheet up until the
    // fallback ended it.
    EXPECT_EQ(got, c.want ? c.want : kOrvantaModalStopCode) << c.titles.join(",").toStdString() << " " << c.key;
  }
}

// A sheet with something to fill in is no notice: Escape leaves it alone;
// an alert of one button is one.
TEST(Sheets, EscapeClosesANoticeOnly) {
  QLineEdit field;
  field.resize(200, 24);
  whenSheetUp([](OrvantaSheetWindow* s) {
    QTest::keyClick(s, Qt::Key_Escape);
    if (OrvantaSheets::innermost() == s) orvanta::mainAfter(0, [] { OrvantaSheets::stopModal(); });
  });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Which album?", "", {"Shoot into This Album"}, -1, &field),
            kOrvantaModalStopCode);
  // The field lives on the stack, so it must have no parent that would delete it as well.
  field.setParent(nullptr);
  whenSheetUp([](OrvantaSheetWindow* s) {
    QTest::keyClick(s, Qt::Key_Escape);
    if (OrvantaSheets::innermost() == s) orvanta::mainAfter(0, [] { OrvantaSheets::stopModal(); });
  });
  EXPECT_EQ(OrvantaSheets::runAlert("Already signed in", "", {"OK"}, -1, nullptr), 1000);
}

// A click on the window a sheet is attached to makes that window the one the
// keys go to; the sheet takes them back, so Return and Escape still answer it.
TEST(Sheets, TheKeysComeBackToASheetWhenItsWindowIsClicked) {
  QWidget main;
  main.resize(800, 600);
  main.show();
  // The window has to be on screen before it can be made active.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  OrvantaSheets::setMainWindowProvider([&] { return &main; });
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QApplication::setActiveWindow(&main);
    whenSheetUp([&main, key](OrvantaSheetWindow* s) {
      EXPECT_EQ(s->host(), &main);
      // What the window manager does with a click on the main window.
      main.windowHandle()->requestActivate();
      QApplication::processEvents();
      QTest::qWait(20);
      // Sent to whichever window has the focus now, not to s: typing straight into s would pass
      // even if the sheet had never taken the keys back.
      QTest::keyClick(QGuiApplication::focusWindow(), key);
      if (OrvantaSheets::innermost() == s) orvanta::mainAfter(0, [] { OrvantaSheets::stopModal(); });
    });
    EXPECT_EQ(OrvantaSheets::runSheetWithTitle("No previous shoots yet", "", {"OK"}), 1000) << key;
  }
  // The provider holds main by reference, so it is cleared before main is destroyed.
  OrvantaSheets::setMainWindowProvider({});
}

TEST(Sheets, StoppedFromElsewhereAndTimersFire) {
  int fired = 0;
  orvanta_main_after(0.01, [&] { ++fired; });
  // Two delays, 10 and 20 ms, are set before the blocking call. The second ends the run, so the
  // first must have fired in the sheet's loop.
  orvanta_main_after(0.02, [&] {
    EXPECT_EQ(fired, 1);  // the earlier delay fired while the sheet was up
    EXPECT_TRUE(OrvantaSheets::stopModal(kOrvantaModalStopCode));
  });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Camera disconnected", "Reconnect it.", {"OK"}), -1000);
  EXPECT_EQ(fired, 1);
  // With no sheet running there is nothing to stop, and the answer is false.
  EXPECT_FALSE(OrvantaSheets::stopModal());
}

TEST(Sheets, DelaysOnAManualClockRunWhileTheSheetIsUp) {
  orvanta::ManualExecutor manual;
  // Delayed calls now wait for the manual clock. The QTimer below is Qt's own and still fires in
  // the sheet's loop, where each tick moves that clock on by 10.
  orvanta::setMainExecutorForTesting(&manual);
  bool stopped = false;
  orvanta_main_after(30, [&] { stopped = OrvantaSheets::stopModal(); });
  // The sheet's own loop carries the test's clock forward.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { manual.advance(10); });
  tick.start(0);
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Waiting", "", {"OK"}), -1000);
  EXPECT_TRUE(stopped);
  // The executor is a local of this test, so the shared pointer to it must be dropped before it
  // goes.
  orvanta::setMainExecutorForTesting(nullptr);
}

TEST(Sheets, NestedSheetAttachesToTheRunningOneAndReturnsFirst) {
  std::vector<std::string> order;
  whenSheetUp([&](OrvantaSheetWindow* outer) {
    // The active window becomes the host of the next sheet, so the outer one is made active before
    // the inner one opens.
    QApplication::setActiveWindow(outer);
    // Queued before the inner call, with no return to the loop in between, so this poll meets the
    // inner sheet and not the outer.
    whenSheetUp([&, outer](OrvantaSheetWindow* inner) {
      EXPECT_NE(inner, outer);
      EXPECT_EQ(inner->host(), outer);
      inner->buttons()[0]->click();
    });
    order.push_back("inner " + std::to_string(OrvantaSheets::runSheetWithTitle("Inner", "", {"OK"})));
    // Reached once the inner call has returned, which is why the inner code is first in the list.
    outer->buttons()[1]->click();
  });
  const long outerCode = OrvantaSheets::runSheetWithTitle("Outer", "", {"A", "B"});
  order.push_back("outer " + std::to_string(outerCode));
  EXPECT_EQ(order, (std::vector<std::string>{"inner 1000", "outer 1001"}));
}

TEST(Sheets, HostRule) {
  QWidget main;
  main.resize(800, 600);
  main.show();
  OrvantaSheets::setMainWindowProvider([&] { return &main; });
  QApplication::setActiveWindow(nullptr);
  // With no active window the provider's main window is the host; below, an active window comes
  // before it, and a modal window that is no sheet leaves no host.
  EXPECT_EQ(OrvantaSheets::chooseHost(), &main);
  QWidget key;
  key.show();
  QApplication::setActiveWindow(&key);
  EXPECT_EQ(OrvantaSheets::chooseHost(), &key);
  // Another window runs modally: the sheet is a free window.
  QWidget modal;
  modal.setWindowModality(Qt::ApplicationModal);
  modal.show();
  EXPECT_EQ(OrvantaSheets::chooseHost(), nullptr);
  whenSheetUp([](OrvantaSheetWindow* s) {
    EXPECT_EQ(s->host(), nullptr);
    EXPECT_EQ(s->parentWidget(), nullptr);
    s->buttons()[0]->click();
  });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Q", "", {"OK"}), 1000);
  // Cleared for the same reason as above: main is a local that the provider refers to.
  OrvantaSheets::setMainWindowProvider({});
}

// A window that stays above the others (the licence) never hides a sheet:
// a free sheet or alert beside it, and one attached to it, stay on top too.
TEST(Sheets, NoSheetOpensBehindAWindowThatStaysOnTop) {
  QWidget licence(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  licence.resize(620, 560);
  licence.show();
  QApplication::setActiveWindow(nullptr);
  // Starts as the opposite of what is expected, so the check also fails if the callback never ran.
  // The later runs reset it in the same way.
  bool onTop = false;
  whenSheetUp([&](OrvantaSheetWindow* s) {
    onTop = s->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    s->buttons()[0]->click();
  });
  EXPECT_EQ(OrvantaSheets::runAlert("Which album is this shoot for?", "", {"Shoot into This Album"}, -1, nullptr),
            1000);
  EXPECT_TRUE(onTop) << "the alert beside the licence";
  QApplication::setActiveWindow(&licence);
  onTop = false;
  whenSheetUp([&](OrvantaSheetWindow* s) {
    EXPECT_EQ(s->host(), &licence);
    onTop = s->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    s->buttons()[0]->click();
  });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Q", "", {"OK"}), 1000);
  EXPECT_TRUE(onTop) << "the sheet on the licence";
  // Without such a window a free sheet is an ordinary one.
  licence.hide();
  onTop = true;
  whenSheetUp([&](OrvantaSheetWindow* s) {
    onTop = s->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    s->buttons()[0]->click();
  });
  EXPECT_EQ(OrvantaSheets::runAlert("Q", "", {"OK"}, -1, nullptr), 1000);
  EXPECT_FALSE(onTop);
}

TEST(Sheets, AccessoryGetsTheFocusAndStaysTheCallers) {
  auto* field = new QLineEdit;
  field->resize(200, 24);
  QString seenText;
  whenSheetUp([&](OrvantaSheetWindow* s) {
    QApplication::setActiveWindow(s);
    EXPECT_EQ(s->accessoryView(), field);
    QTest::keyClicks(field, "Anna");
    // Return then answers with the first button, Add, giving 1000.
    QTest::keyClick(field, Qt::Key_Return);  // the field passes Return on
  });
  EXPECT_EQ(OrvantaSheets::runSheetWithTitle("Name", "", {"Add", "Cancel"}, -1, field), 1000);
  EXPECT_EQ(field->text(), "Anna");
  // The run hands the accessory back without a parent, so deleting it is up to the caller.
  EXPECT_EQ(field->parentWidget(), nullptr);
  delete field;
}

TEST(Sheets, AlertFromAnyThread) {
  QString title, message;
  whenSheetUp([&](OrvantaSheetWindow* s) {
    title = s->titleLabel()->text();
    message = s->messageLabel() ? s->messageLabel()->text() : QString();
    s->buttons()[0]->click();
  });
  // The thread is joined before the main loop turns again, so showAlert must queue the alert and
  // return without waiting for an answer.
  std::thread t([] { OrvantaSheets::showAlert(QString(), "Backup drive is full."); });
  t.join();
  // Shown when the main queue reaches it.
  for (int i = 0; i < 200 && title.isEmpty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // An empty title is replaced by this one. The loop above gives up after 200 turns, so an alert
  // that never comes fails here instead of hanging.
  EXPECT_EQ(title, "Orvanta Tether");
  EXPECT_EQ(message, "Backup drive is full.");
}

}  // namespace
