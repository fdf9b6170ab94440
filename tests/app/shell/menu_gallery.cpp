// Renders the menu bar and each of its menus to one PNG for the
// documentation: orvanta_menu_gallery <output folder>.
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include "app/shell/main_menu.h"
#include "platform/menu/menu.h"
#include "tether/connection/tether.h"

// Builds the menu bar with a fixed setup, photographs it and each of its top-level menus, and
// pastes the pictures onto one white sheet. Each menu is announced with aboutToShow, popped up,
// grabbed and hidden again before the next. The exit code is 0 only if the PNG was saved.
int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, which picks the platform then; a value already
  // in the environment wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);

  OrvantaMainMenu menu;
  OrvantaMainMenu::Setup s;
  s.displayVersion = QStringLiteral("7.04");
  s.legs = {{1, QStringLiteral("Backup")}, {2, QStringLiteral("Backup 2")}};
  for (const auto& e : OrvantaTether::connectExperimentMenuItems()) s.experiments.push_back({e.tag, e.title});
  menu.build(s);
  QMainWindow window;
  window.setMenuBar(menu.bar());
  window.resize(900, 40);
  window.show();
  QCoreApplication::processEvents();

  std::vector<std::pair<QPoint, QPixmap>> parts;
  parts.push_back({QPoint(0, 0), menu.bar()->grab()});
  int x = 0, height = parts.front().second.height();
  const int top = height + 8;
  for (QAction* item : menu.bar()->actions()) {
    QMenu* m = item->menu();
    emit m->aboutToShow();
    m->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    QPixmap shot = m->grab();
    m->hide();
    parts.push_back({QPoint(x, top), shot});
    x += shot.width() + 12;
    height = std::max(height, top + shot.height());
  }
  // `x` has grown by each menu's width plus 12, so the sheet fits the menu row or the bar,
  // whichever is wider.
  QImage sheet(std::max(x, parts.front().second.width()), height, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  for (const auto& [at, pix] : parts) p.drawPixmap(at, pix);
  p.end();
  return sheet.save(out + QStringLiteral("/main-menu.png")) ? 0 : 1;
}
