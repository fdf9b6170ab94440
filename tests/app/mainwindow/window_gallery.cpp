// Renders the main window in both looks at its built and its smallest size to
// PNG files, for the documentation: orvanta_window_gallery <output folder>.
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <cstdlib>

#include "kit/symbols.h"
#include "kit/table_view.h"
#include "kit/themed_menu.h"
#include "app/mainwindow/main_window.h"
#include "platform/notifications/notification_center.h"
#include "sandbox_home.h"
#include "window_scene.h"

int main(int argc, char** argv) {
  orvanta::test::enterSandboxHome();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  OrvantaWindowScene scene = orvantaBuildWindowScene();
  struct Shot {
    bool dark;
    int w, h;
    const char* file;
  } shots[] = {{false, 1320, 840, "/mainwindow-light.png"},
               {true, 1320, 840, "/mainwindow-dark.png"},
               {false, 1010, 650, "/mainwindow-light-small.png"},
               {true, 1010, 650, "/mainwindow-dark-small.png"}};
  for (const auto& s : shots)
    if (!orvantaRenderScene(scene, s.dark, s.w, s.h).save(out + QLatin1String(s.file))) return 1;

  // The row menu open over the list, in both looks: the menu is a window of
  // its own, drawn onto the window's picture where it stands.
  for (bool dark : {false, true}) {
    QImage shot = orvantaRenderScene(scene, dark, 1320, 840);
    OrvantaMainWindow* w = scene.window();
    QWidget* viewport = w->_table->viewport();
    const QPoint at = viewport->mapToGlobal(QPoint(140, w->_table->rowViewportPosition(3) + 17));
    w->showRowContextMenuForDisplayRow(3, QPointF(at));
    QApplication::processEvents();
    QWidget* panel = OrvantaThemedMenu::panel();
    if (!panel) return 1;
    QPainter p(&shot);
    p.drawPixmap(panel->pos() - w->_window->mapToGlobal(QPoint(0, 0)), panel->grab());
    p.end();
    OrvantaThemedMenu::dismiss();
    if (!shot.save(out + (dark ? QStringLiteral("/rowmenu-dark.png") : QStringLiteral("/rowmenu-light.png")))) return 1;
  }
  // The top bar with the Voda Zozur button in four states, each as a strip
  // of the window's top, stacked, in both looks.
  const QVariantMap voiceStates[] = {
      {{"available", true}, {"others", 3}, {"hands", 1}},
      {{"available", true}, {"enabled", true}, {"online", true}},
      {{"available", true}, {"enabled", true}, {"online", true}, {"live", true}, {"talking", true}, {"others", 1}},
      {{"available", true}, {"enabled", true}, {"online", true}, {"icon", "others"}, {"others", 12}, {"hands", 2}},
  };
  for (bool dark : {false, true}) {
    std::vector<QImage> strips;
    for (const QVariantMap& state : voiceStates) {
      OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaVoiceStatus"), state);
      const QImage shot = orvantaRenderScene(scene, dark, 1320, 840);
      strips.push_back(shot.copy(0, 0, shot.width(), 150));
    }
    QImage sheet(strips[0].width(), 150 * int(strips.size()), strips[0].format());
    QPainter p(&sheet);
    for (std::size_t i = 0; i < strips.size(); ++i) p.drawImage(0, int(150 * i), strips[i]);
    p.end();
    if (!sheet.save(out + (dark ? QStringLiteral("/voice-button-dark.png") : QStringLiteral("/voice-button-light.png"))))
      return 1;
  }
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaVoiceStatus"), {{"available", false}});
  return 0;
}
