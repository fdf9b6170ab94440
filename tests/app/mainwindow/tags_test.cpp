// Capture tags in the window: the chips toggle on a click and reorder the
// tags on a drag, the Customize Tags sheet edits them, the preview chip names
// the tags that are on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QValidator>

#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

// GoogleTest finds PrintTo through the namespace of its argument. These macros open the one
// QString lives in when Qt is built with a namespace, so failures print the text instead of raw
// bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Runs the whole app window with two stored tags, FR and BW, both on. Tests drive it through its
// chips and its sheet, then read the tags, the folder name and the status line.
class Tags : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the app is built, so work it posts to the main executor while starting already
    // goes to clock.
    orvanta::setMainExecutorForTesting(&clock);
    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    // Order matters from here on: the stored tags must exist before loadSuffixes reads them, and
    // be loaded before buildUI makes the chips.
    prefs.setObject(QStringLiteral("OrvantaSuffixes"),
                    QVariantList{QVariantMap{{"label", "FR"}, {"suffix", "_FR"}, {"on", true}},
                                 QVariantMap{{"label", "BW"}, {"suffix", "_BW"}, {"on", true}}});
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // The presenter is looked up on each call, so a test can set or replace it after SetUp.
    // Without one the sheet is answered with 1001, the cancel answer, and nothing waits for a
    // person.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) { return presenter ? presenter(r) : 1001L; };
    app->list().loadSuffixes();
    app->shell().buildUI();
    w = app->shell().mainWindow();
    // A fixed size and one pass of the event loop give the chips their places, which the drags are
    // measured against.
    w->_window->resize(1320, 840);
    QApplication::processEvents();
  }
  void TearDown() override {
    // The app goes first, while the test executor is still in place for whatever its destructor
    // does.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  std::vector<OrvantaSuffixTag>& tags() { return app->list()._listData._suffixes; }
  std::string folderFor(const char* name) { return app->list()._listData.suffixedFolderNameFor(name); }
  QString status() const { return app->shell()._lastFriendlyStatus; }
  // Presses a chip, moves the pointer dx to the side and lets go.
  void pressMoveRelease(OrvantaSuffixChip* chip, int dx) {
    const QPoint at = chip->rect().center();
    QTest::mousePress(chip, Qt::LeftButton, {}, at);
    // The move is built by hand so that it carries the left button as held and exactly the wanted
    // distance. The pointer also goes down by 1, so dx = 4 must still count as a click.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(dx, 1)), chip->mapToGlobal(QPointF(at + QPoint(dx, 1))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(chip, &move);
    QTest::mouseRelease(chip, Qt::LeftButton, {}, at + QPoint(dx, 1));
  }
  orvanta::ManualExecutor clock;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  std::function<long(const OrvantaSheetRequest&)> presenter;
};

TEST_F(Tags, FourPointsToggleFivePointsDragAndReorder) {
  ASSERT_EQ(w->_suffixBarChips.size(), 2u);
  ASSERT_FALSE(w->_suffixBarChips[0]->isHidden());
  EXPECT_EQ(folderFor("Ann"), "Ann_FR_BW");
  pressMoveRelease(w->_suffixBarChips[0], 4);  // a click: FR goes off
  EXPECT_FALSE(tags()[0].on);
  EXPECT_FALSE(w->_suffixBarChips[0]->isChecked());
  EXPECT_EQ(status(), QStringLiteral("Suffix active: photos save to folders tagged \"_BW\" (see Next: in the info line)."));
  pressMoveRelease(w->_suffixBarChips[0], -4);  // and on again
  EXPECT_TRUE(tags()[0].on);
  // Dragging FR past BW: no toggle, and the suffixes follow the new order.
  pressMoveRelease(w->_suffixBarChips[0], 5);
  EXPECT_EQ(tags()[0].label, "FR");  // five points do not reach the next slot
  // Measured from the live chips, since their widths depend on text and font. One pitch puts the
  // dragged chip right on its neighbour's slot.
  const int pitch = w->_suffixBarChips[1]->x() - w->_suffixBarChips[0]->x();
  pressMoveRelease(w->_suffixBarChips[0], pitch);
  ASSERT_EQ(tags().size(), 2u);
  EXPECT_EQ(tags()[0].label, "BW");
  EXPECT_TRUE(tags()[0].on);
  EXPECT_TRUE(tags()[1].on);
  EXPECT_EQ(folderFor("Ann"), "Ann_BW_FR");
  // Stored, and the chips rebuilt in the new order and back on their places.
  OrvantaShootListData again;
  // A new list object has only the stored preferences to read, so equal tags prove that the drag
  // saved the order.
  again.loadSuffixes();
  EXPECT_EQ(again._suffixes, tags());
  EXPECT_EQ(w->_suffixBarChips[0]->text(), QStringLiteral("BW"));
  EXPECT_LT(w->_suffixBarChips[0]->x(), w->_suffixBarChips[1]->x());
  EXPECT_EQ(w->_suffixButtons.size(), 2u);
}

TEST_F(Tags, StatusTextsAndThePreviewChip) {
  EXPECT_FALSE(w->_suffixTagChip->isHidden());
  EXPECT_EQ(w->_suffixTagChip->text(), QString::fromUtf8("FR · BW"));
  EXPECT_EQ(w->_suffixTagChip->toolTip(), QString::fromUtf8("Active capture tag — new photos file into this tagged folder"));
  // Both pointers are taken before the first click, so this relies on a toggle keeping the chip
  // widgets. A distance of 0 is a plain click, which turns each tag off.
  for (OrvantaSuffixChip* c : {w->_suffixBarChips[0], w->_suffixBarChips[1]}) pressMoveRelease(c, 0);
  EXPECT_EQ(status(), QStringLiteral("No suffix active: photos save to plain name folders."));
  EXPECT_EQ(app->shell()._lastStatusKind, QStringLiteral("neutral"));
  EXPECT_TRUE(w->_suffixTagChip->isHidden());
  // The settings buttons follow the chips.
  EXPECT_FALSE(w->_suffixButtons[0]->isChecked());
  EXPECT_TRUE(w->_suffixButtons[0]->toolTip().contains(QStringLiteral("\"_FR\"")));
  EXPECT_TRUE(w->_suffixBarChips[1]->toolTip().startsWith(QStringLiteral("Tag \"_BW\"")));
}

TEST_F(Tags, ToggleSelectsTheRowKeptForTheTaggedFolder) {
  auto& rows = app->list()._listData._rows;
  rows = {{"Ann", ""}, {"Bo", ""}, {"Ann_FR", ""}};
  // With both tags off, "Ann" files into its plain folder and row 0 can stay selected until the
  // click.
  tags()[0].on = false;
  tags()[1].on = false;
  // The rows and tags were changed behind the window's back, so chips, layout and the visible rows
  // have to be brought up to date before a row can be selected.
  w->rebuildSuffixButtons();
  w->layoutUI();
  w->applySearchFilter();
  w->selectModelRowIfVisible(0, false);
  ASSERT_EQ(app->list()._selectedRow, 0);
  pressMoveRelease(w->_suffixBarChips[0], 1);  // FR on: "Ann_FR" has a row of its own
  EXPECT_EQ(app->list()._selectedRow, 2);
}

TEST_F(Tags, TheSheetWithRowZeroBlankRemovesTagZeroAndKeepsRowOnesState) {
  // The two states differ on purpose: if the tags moved up without their states, BW would end up
  // off.
  tags()[0].on = false;
  tags()[1].on = true;
  QString title, message;
  presenter = [&](const OrvantaSheetRequest& r) {
    title = r.title;
    message = r.message;
    // Three rows of two fields: the label of row n is at 2n, its suffix at 2n + 1.
    auto fields = r.accessory->findChildren<QLineEdit*>();
    EXPECT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[0]->text(), QStringLiteral("FR"));
    // Spaces alone count as blank. The suffix "_FR" stays in field 1, yet the whole row is
    // dropped.
    fields[0]->setText(QStringLiteral("  "));
    // Over-long text is refused whole.
    QString overlong = QStringLiteral("_1234567890ab");
    // validate takes the text and the cursor position by reference, so both need variables. The
    // text has 13 characters, one over the limit.
    int at = 0;
    EXPECT_EQ(fields[3]->validator()->validate(overlong, at), QValidator::Invalid);
    fields[4]->setText(QStringLiteral("Rear"));
    // The outer spaces are trimmed off, so the stored suffix is "_R".
    fields[5]->setText(QStringLiteral(" _R "));
    return 1000L;
  };
  // The presenter runs before this call returns, so the strings it captured are filled in by the
  // checks below.
  w->manageSuffixes();
  EXPECT_EQ(title, QStringLiteral("Customize Tags"));
  EXPECT_EQ(message, QString::fromUtf8("Up to 3 tags. Each has a short button label (max 6 characters) and the text "
                                       "added to the folder name (max 12, e.g. label “FR”, suffix “_FR”). Leave a "
                                       "label blank to remove it."));
  ASSERT_EQ(tags().size(), 2u);
  EXPECT_EQ(tags()[0], (OrvantaSuffixTag{"BW", "_BW", true}));    // row 1 keeps its state
  EXPECT_EQ(tags()[1], (OrvantaSuffixTag{"Rear", "_R", false}));  // row 2 had no tag: off
  EXPECT_EQ(w->_suffixBarChips.size(), 2u);
  // Cancel changes nothing.
  presenter = [](const OrvantaSheetRequest& r) {
    // Clearing the first label would remove BW if the edit were applied, so two remaining tags
    // show that it was dropped.
    r.accessory->findChildren<QLineEdit*>()[0]->clear();
    return 1001L;
  };
  w->manageSuffixes();
  EXPECT_EQ(tags().size(), 2u);
}

}  // namespace
