// The main window as a photographer sees it, checked on its rendering: every
// control of the top bar and the two panes can be seen and read, in both
// looks, at the window's built size and at its smallest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QMainWindow>
#include <QTableView>

#include <map>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "list/shoot_list.h"
#include "app/shell/event_monitors.h"
#include "window_scene.h"

namespace {

double luminance(QRgb c) {
  return orvanta_theme_luminance(QColor(c));
}

// Pixels of the area that stand out from its most common colour (the
// control's fill, or what shows through it) with a contrast ratio of 1.5 or
// more, as a dimmed glyph of a disabled button still does.
int standOutPixels(const QImage& img, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[img.pixel(x, y) | 0xFF000000u];
  QRgb dominant = 0;
  int most = -1;
  for (const auto& [c, n] : counts)
    if (n > most) most = n, dominant = c;
  const double l0 = luminance(dominant);
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const double l = luminance(img.pixel(x, y));
      // Contrast ratio of the two colours: 1 for the same, 21 for black on white.
      if ((std::max(l, l0) + 0.05) / (std::min(l, l0) + 0.05) >= 1.5) ++n;
    }
  return n;
}

struct Look {
  const char* name;
  bool dark;
  int width, height;
};

const Look kLooks[] = {{"light 1320x840", false, 1320, 840},
                       {"dark 1320x840", true, 1320, 840},
                       {"light 1010x650", false, 1010, 650},
                       {"dark 1010x650", true, 1010, 650}};

QString describe(const QWidget* w) {
  QString s = QString::fromLatin1(w->metaObject()->className());
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) s += QStringLiteral(" \"%1\"").arg(b->text());
  if (!w->toolTip().isEmpty()) s += QStringLiteral(" (%1)").arg(w->toolTip());
  return s;
}

class WindowLook : public ::testing::Test {
 protected:
  void SetUp() override { scene = orvantaBuildWindowScene(); }
  std::vector<QWidget*> shownControls() {
    OrvantaMainWindow* w = scene.window();
    std::vector<QWidget*> out;
    for (QWidget* area : {w->_topPanel, w->_leftPane, w->_rightPane})
      for (QWidget* c : area->findChildren<QWidget*>())
        if ((qobject_cast<OrvantaButton*>(c) || qobject_cast<QLineEdit*>(c)) && c->isVisibleTo(w->_window) &&
            c->width() > 0 && c->height() > 0)
          out.push_back(c);
    return out;
  }
  OrvantaWindowScene scene;
};

TEST_F(WindowLook, EveryButtonAndFieldStandsOutFromItsBackgroundInBothLooksAndSizes) {
  for (const Look& look : kLooks) {
    const QImage img = orvantaRenderScene(scene, look.dark, look.width, look.height);
    QMainWindow* win = scene.window()->_window;
    const double dpr = img.devicePixelRatio();
    const auto controls = shownControls();
    EXPECT_GE(controls.size(), 20u) << look.name;
    for (QWidget* c : controls) {
      const QRect r(c->mapTo(win, QPoint(0, 0)) * dpr, c->size() * dpr);
      // Inside the border, so the glyph or title has to be what stands out.
      const QRect inner = r.adjusted(3, 3, -3, -3) & img.rect();
      ASSERT_FALSE(inner.isEmpty()) << look.name << ": " << describe(c).toStdString();
      EXPECT_GE(standOutPixels(img, inner), 8) << look.name << ": " << describe(c).toStdString();
    }
  }
}

TEST_F(WindowLook, NoTitleOrLabelIsCutMidWord) {
  for (const Look& look : kLooks) {
    orvantaRenderScene(scene, look.dark, look.width, look.height);
    OrvantaMainWindow* w = scene.window();
    for (QWidget* area : {w->_topPanel, w->_leftPane, w->_rightPane}) {
      for (auto* b : area->findChildren<OrvantaButton*>()) {
        if (!b->isVisibleTo(w->_window) || b->text().isEmpty() || b->imageOnly()) continue;
        const double room = b->width() - 8;  // the title's inset
        EXPECT_LE(QFontMetricsF(b->titleFont()).horizontalAdvance(b->text()), room)
            << look.name << ": " << describe(b).toStdString();
      }
      for (auto* l : area->findChildren<OrvantaLabel*>()) {
        if (!l->isVisibleTo(w->_window) || l->wordWrap() || l->text().isEmpty()) continue;
        const QString shown = l->displayedText();
        // Either the whole text fits, or it is truncated with an ellipsis.
        if (shown == l->text())
          EXPECT_LE(QFontMetricsF(l->font()).horizontalAdvance(shown), l->contentsRect().width() + 0.5)
              << look.name << ": " << l->text().toStdString();
        else
          EXPECT_TRUE(shown.contains(QChar(0x2026))) << look.name << ": " << l->text().toStdString();
      }
    }
  }
}

TEST_F(WindowLook, CardValuesShrinkThenTruncateAndTheCountElidesInTheMiddle) {
  OrvantaMainWindow* w = scene.window();
  orvantaRenderScene(scene, false, 1010, 650);
  // "Saved: Elif Yilmaz-Kaya_0012.jpg" does not fit a status card at full size.
  const OrvantaFitCell::Fit fit = w->_statusLabel->currentFit();
  EXPECT_LT(fit.factor, 1.0);
  w->_itemsCountLabel->resize(120, w->_itemsCountLabel->height());
  const QString shown = w->_itemsCountLabel->displayedText();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  const QString count = QString::number(scene.app->list()._listData._rows.size());
  EXPECT_TRUE(shown.startsWith(count + QStringLiteral(" items"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("photos"))) << shown.toStdString();
}

TEST_F(WindowLook, TheSearchFieldIsReleasedOnceTheWindowIsKey) {
  OrvantaMainWindow* w = scene.window();
  QApplication::processEvents();
  EXPECT_FALSE(w->searchBoxHasFocus());
  // A window becoming key releases it again, but never one with text in it.
  w->_window->activateWindow();
  w->_searchField->setFocus();
  ASSERT_TRUE(w->searchBoxHasFocus());
  scene.app->shell().eventMonitors().windowBecameKey();
  QApplication::processEvents();
  EXPECT_FALSE(w->searchBoxHasFocus());
  w->_searchField->setFocus();
  w->_searchField->setText(QStringLiteral("Eli"));
  scene.app->shell().eventMonitors().windowBecameKey();
  QApplication::processEvents();
  EXPECT_TRUE(w->searchBoxHasFocus());
}

}  // namespace
