/*
 * Drives a shown table with real mouse and wheel events, and with direct pointerMovedTo calls for
 * the tips. The tests install callbacks that supply notes, icon places and sync texts or record
 * clicks, then read the selection, the tip and the column widths back. The TableTip tests need no
 * table: they call the static functions that place and size a tip.
 */
#include <gtest/gtest.h>

#include "qt_print.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <QWheelEvent>

#include "kit/table_view.h"

namespace {

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setRowCount(10);
    model.setColumnCount(3);
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Ten rows of 24 end at y = 240 in the viewport, so the tests' points at y = 390 lie below the
    // last row.
    view.verticalHeader()->setDefaultSectionSize(24);
    view.verticalHeader()->hide();
    view.resize(400, 400);
    view.show();
  }
  // 12 down from the top is the middle of a row of 24. The row's place is asked each time, so it
  // follows scrolling.
  QPoint rowPoint(int row, int x = 30) { return QPoint(x, view.rowViewportPosition(row) + 12); }
  QList<int> selected() {
    QList<int> r;
    for (const auto& ix : view.selectionModel()->selectedRows()) r << ix.row();
    // The selection model promises no order of rows, so they are sorted before comparing.
    std::sort(r.begin(), r.end());
    return r;
  }
  // Declared before the view, so the view is destroyed first and never outlives its model.
  QStandardItemModel model;
  OrvantaTableView view;
};

TEST_F(Table, SingleClicksReportOnce) {
  QList<long> clicks;
  view.setOrvantaRowClicked([&](long r) { clicks << r; });
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowPoint(3));
  EXPECT_EQ(clicks, QList<long>{3});
  // A double click: its first click reports, the second does not.
  clicks.clear();
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, rowPoint(4));
  EXPECT_EQ(clicks, QList<long>{4});
  // Below the last row.
  clicks.clear();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(30, 390));
  EXPECT_TRUE(clicks.isEmpty());
}

TEST_F(Table, RightClickSelectsTheRowUnderThePointer) {
  QList<long> rows;
  view.setOrvantaRightClick([&](long r, QMouseEvent*) {
    rows << r;
    const QList<int> want = r == 6 ? QList<int>{6} : QList<int>{1, 2, 3};
    // Checked inside the callback: the selection must be settled before the handler runs, as a
    // menu opened there would act on it.
    EXPECT_EQ(selected(), want);
  });
  auto selectRows = [&](QList<int> rs) {
    view.clearSelection();
    for (int r : rs)
      view.selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  selectRows({1, 2, 3});
  QTest::mouseClick(view.viewport(), Qt::RightButton, {}, rowPoint(6));
  EXPECT_EQ(selected(), QList<int>{6});
  selectRows({1, 2, 3});
  QTest::mouseClick(view.viewport(), Qt::RightButton, {}, rowPoint(2));
  EXPECT_EQ(selected(), (QList<int>{1, 2, 3}));
  QTest::mouseClick(view.viewport(), Qt::RightButton, {}, QPoint(30, 390));
  EXPECT_EQ(selected(), (QList<int>{1, 2, 3}));
  // Row 6 lay outside the selection and replaced it, row 2 lay inside and kept it, and the click
  // below the rows reports -1 without changing it.
  EXPECT_EQ(rows, (QList<long>{6, 2, -1}));
}

TEST_F(Table, NoteTipNearTheIcon) {
  const QRectF icon(100, view.rowViewportPosition(2) + 4, 14, 14);
  view.setOrvantaNoteForRow([](long r) { return r == 2 ? QString("Bring the blue dress") : QString(); });
  // Row 3 gets an icon place one row of 24 lower although its note is empty, which tells a missing
  // note from a missing icon.
  view.setOrvantaNoteIconRectForRow([&](long r) { return r == 2 || r == 3 ? icon.translated(0, (r - 2) * 24) : QRectF(); });
  const QPointF mid = icon.center();
  struct Case {
    double x;
    long row;
    bool shows;
  } cases[] = {
      {mid.x(), 2, true},          {icon.left() - 5, 2, true}, {icon.left() - 7, 2, false},
      {icon.right() + 5, 2, true}, {mid.x(), 3, false},  // an empty note: no tip even over the icon
  };
  // A tip shows 5 px beside the icon but not 7, so the margin lies between. It is hidden before
  // each case, or one left from the last case would count.
  for (const auto& c : cases) {
    view.orvantaHideNoteTip();
    view.pointerMovedTo(QPointF(c.x, mid.y() + (c.row - 2) * 24), QPointF(500, 500));
    EXPECT_EQ(view.noteTipVisible(), c.shows) << c.x;
    if (c.shows) {
      EXPECT_EQ(view.noteTipRow(), 2);
      EXPECT_EQ(view.noteTipKind(), 1);
    }
  }
  // The pointer leaving the icon hides it; scrolling hides it at once.
  view.pointerMovedTo(mid, QPointF(500, 500));
  ASSERT_TRUE(view.noteTipVisible());
  QWheelEvent wheel(QPointF(5, 5), view.viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.viewport(), &wheel);
  EXPECT_FALSE(view.noteTipVisible());
  // With no tip up, its row is -1.
  EXPECT_EQ(view.noteTipRow(), -1);
  view.pointerMovedTo(mid, QPointF(500, 500));
  view.pointerMovedTo(QPointF(30, 390), QPointF(500, 500));  // no row
  EXPECT_FALSE(view.noteTipVisible());
}

TEST_F(Table, SyncTipWinsOverTheNote) {
  const QRectF icon(100, view.rowViewportPosition(2) + 4, 14, 14);
  view.setOrvantaNoteForRow([](long) { return QString("note"); });
  view.setOrvantaNoteIconRectForRow([&](long) { return icon; });
  view.setOrvantaSyncTipForRowPoint([](long, QPointF) { return QString("On Backup 1, not yet online"); });
  view.pointerMovedTo(icon.center(), QPointF(300, 300));
  // Both texts apply at this point. Kind 3 is the sync tip, where the note alone gave 1.
  EXPECT_EQ(view.noteTipKind(), 3);
  EXPECT_EQ(view.noteTipWindow()->label()->text(), "On Backup 1, not yet online");
  const QRect first = view.noteTipWindow()->geometry();
  // Same row and kind: the tip stays where it is.
  view.pointerMovedTo(icon.center() + QPointF(1, 0), QPointF(340, 310));
  // The second call passes another screen point, yet the tip does not follow the pointer within
  // the same row and kind.
  EXPECT_EQ(view.noteTipWindow()->geometry(), first);
}

TEST(TableTip, Placement) {
  const QRectF screen(0, 0, 1000, 800);
  const QSizeF s(200, 60);
  // The tip stands 10 beside the anchor: 100 + 14 + 10 = 124, and its middle meets the anchor's,
  // 307 - 30 = 277. At 900 it would end at 1124, past the screen, so it goes left: 900 - 10 - 200
  // = 690. Vertically it keeps 4 from the edges: 800 - 4 - 60 = 736 at the bottom. Without a
  // screen it stays on the right, at 924.
  struct Case {
    const char* what;
    QRectF anchor;
    QRectF want;
  } cases[] = {
      {"right of the anchor, centred", QRectF(100, 300, 14, 14), QRectF(124, 277, 200, 60)},
      {"near the right edge: left of it", QRectF(900, 300, 14, 14), QRectF(690, 277, 200, 60)},
      {"near the bottom: pushed up", QRectF(100, 790, 14, 14), QRectF(124, 736, 200, 60)},
      {"near the top: pushed down", QRectF(100, 0, 14, 14), QRectF(124, 4, 200, 60)},
  };
  for (const auto& c : cases) EXPECT_EQ(OrvantaTableView::noteTipFrame(s, c.anchor, screen), c.want) << c.what;
  // Taller than the screen: the bottom rule wins.
  EXPECT_EQ(OrvantaTableView::noteTipFrame(QSizeF(200, 900), QRectF(100, 300, 14, 14), screen).bottom(), 796);
  // No screen: next to the anchor.
  EXPECT_EQ(OrvantaTableView::noteTipFrame(s, QRectF(900, 300, 14, 14), std::nullopt).x(), 924);
}

TEST(TableTip, LongNotesWrapAt340) {
  QFont f = QApplication::font();
  f.setPixelSize(12);
  const QString longNote = QString("word ").repeated(200);
  const QSizeF wrapped = OrvantaTableView::noteTipLabelSize(longNote, f, true);
  // The wrap width is 340; the check leaves 4 more for the label.
  EXPECT_LE(wrapped.width(), 344);
  EXPECT_GT(wrapped.height(), 3 * QFontMetricsF(f).height());
  const QSizeF shortOne = OrvantaTableView::noteTipLabelSize("Hi", f, true);
  EXPECT_LT(shortOne.width(), 40);
}

TEST_F(Table, NameColumnTakesTheRest) {
  view.setColumnWidth(1, 60);
  view.setColumnWidth(2, 50);
  view.setColumnIdentifiers({"col0", "marker", "count"});
  const int W = view.viewport()->width();
  // The first column gets the viewport less 18 and less the others' 60 + 50. A viewport of 398
  // would give 270.
  EXPECT_EQ(view.columnWidth(0), W - 18 - 110);
  view.setColumnWidth(2, 80);  // another column changes: col0 follows
  EXPECT_EQ(view.columnWidth(0), W - 18 - 140);
}

TEST_F(Table, OnlyTheNameColumnIsLeftAlone) {
  view.setColumnWidth(0, 77);
  view.setColumnIdentifiers({"col0", "notes", "other"});
  view.resize(500, 400);
  // Called directly after the resize, and with these identifiers the first column still keeps the
  // width it was given.
  view.layoutNameColumn();
  EXPECT_EQ(view.columnWidth(0), 77);
}

TEST_F(Table, SelectionBarAndPlatformHighlight) {
  // The bar is inset by 4 at the sides and 1.5 above and below: 400 - 8 = 392 and 24 - 3 = 21.
  EXPECT_EQ(OrvantaTableView::selectionBarRect(QRectF(0, 24, 400, 24)), QRectF(4, 25.5, 392, 21));
  // The palette's own highlight is fully transparent, so it cannot cover the bar that the table
  // draws.
  EXPECT_EQ(view.palette().color(QPalette::Highlight).alpha(), 0);
  view.setOrvantaSelectionColor(OrvantaColor::fixed(QColor(0, 0, 0, 13)));
  view.selectRow(1);
  QImage shot = view.viewport()->grab().toImage();
  // Both pixels share the same x in cells without text, so the selection is what can make them
  // differ.
  const QColor inBar = shot.pixelColor(50, view.rowViewportPosition(1) + 12);
  const QColor outside = shot.pixelColor(50, view.rowViewportPosition(5) + 12);
  EXPECT_NE(inBar, outside);
}

}  // namespace
