// Renders the album line with its menu and steps of the guided tour (a lit
// control, a centred bubble, a title on two lines) for the documentation:
// orvanta_tour_gallery <output folder> [dark].
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <cstdlib>

#include "app/mainwindow/main_window.h"
#include "app/shell/album_menu_wiring.h"
#include "app/shell/app_delegate.h"
#include "platform/notifications/notification_center.h"
#include "sandbox_home.h"
#include "sessions/tour/album_line.h"
#include "sessions/tour/coach_tour.h"
#include "kit/control_factory.h"
#include "kit/themed_menu.h"
#include "window_scene.h"

// Builds the main window scene with made-up online albums, drives the album menu and the guided
// tour through it, and saves a PNG at each stop. Notifications supply the album data, so the
// observer and the status post come before the first render. The tour is then started, advanced
// and skipped twice, the second time with the target folder emptied. The order of the advances
// decides which step each picture shows, and the first picture that can't be saved ends the run
// with exit code 1.
int main(int argc, char** argv) {
  orvanta::test::enterSandboxHome();
  // Qt reads this variable while QApplication is constructed, so it has to be set earlier. A
  // platform chosen by the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qapp(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  // Only the exact word "dark" selects the dark look; any other second argument gives the light
  // one.
  const bool dark = argc > 2 && QLatin1String(argv[2]) == QLatin1String("dark");
  const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
  QDir().mkpath(out);
  OrvantaWindowScene scene = orvantaBuildWindowScene();
  OrvantaMainWindow* w = scene.window();
  OrvantaNotificationCenter& center = OrvantaNotificationCenter::defaultCenter();
  int owner = 0;
  // Answers each request for the album list with the same two albums. The ids in the list are
  // numbers, while the selected id is the text "41".
  center.addObserver(QStringLiteral("OrvantaOnlineAlbumsRequest"), &owner, [&](const OrvantaNotification&) {
    center.post(QStringLiteral("OrvantaOnlineAlbums"),
                {{QStringLiteral("albums"), QVariantList{QVariantMap{{"id", 41}, {"name", "Spring Gala 2026"}},
                                                         QVariantMap{{"id", 42}, {"name", "Winter Recital"}}}},
                 {QStringLiteral("selected"), QStringLiteral("41")},
                 {QStringLiteral("signedIn"), true},
                 {QStringLiteral("syncOn"), true}});
  });
  center.post(QStringLiteral("OrvantaOnlineStatus"), {{"text", "Up to date"},
                                                      {"state", "ok"},
                                                      {"signedIn", true},
                                                      {"syncOn", true},
                                                      {"album", "Spring Gala 2026"},
                                                      {"albumId", "41"}});
  QImage shot = orvantaRenderScene(scene, dark, 1320, 840);

  // The album line with its menu open below it.
  orvanta_brand_album_clicked(*scene.app, w->_brandSubHit, true);
  QApplication::processEvents();
  // Without an open panel the menu picture is left out and the run goes on to the tour.
  if (QWidget* panel = OrvantaThemedMenu::panel()) {
    QImage withMenu = shot.copy(0, 0, 560, 460);
    QPainter p(&withMenu);
    // The panel's position is in screen coordinates, so it is mapped into the window before the
    // panel is painted onto the crop, whose origin is the window's top left corner.
    const QPoint at = w->_window->mapFromGlobal(panel->pos());
    p.drawImage(at, panel->grab().toImage());
    // The painter has to let go of the image before the image is saved.
    p.end();
    if (!withMenu.save(out + QStringLiteral("/album-menu") + look + QStringLiteral(".png"))) return 1;
  }
  OrvantaThemedMenu::dismiss();

  OrvantaCoachTour& tour = scene.app->tour();
  tour.startCoachTour();
  QApplication::processEvents();
  if (!w->_window->grab().save(out + QStringLiteral("/tour-centred") + look + QStringLiteral(".png"))) return 1;
  tour.coachAdvance();
  QApplication::processEvents();
  if (!w->_window->grab().save(out + QStringLiteral("/tour-spotlight") + look + QStringLiteral(".png"))) return 1;
  // Together with the single advance before the previous picture, this makes four steps from the
  // start of the tour.
  for (int i = 0; i < 3; ++i) tour.coachAdvance();
  QApplication::processEvents();
  if (!w->_window->grab().save(out + QStringLiteral("/tour-spotlight2") + look + QStringLiteral(".png"))) return 1;
  // A title that takes two lines, the text below it.
  for (int i = 0; i < 20 && tour._coachTitleLbl->text() != QStringLiteral("Import Folders — bring photos in after the fact");
       ++i)
    tour.coachAdvance();
  // The search for the title stops after 20 advances, so a title that never comes up can't keep
  // the loop running.
  QApplication::processEvents();
  if (!w->_window->grab().save(out + QStringLiteral("/tour-two-line-title") + look + QStringLiteral(".png"))) return 1;
  tour.coachSkip();

  // The first step before a target folder is set: the wide chooser button.
  const QString target = scene.app->shell()._targetDir;
  // Emptied before the tour starts, so that its first step already meets the missing folder; the
  // saved value goes back once the tour has been skipped.
  scene.app->shell()._targetDir.clear();
  tour.startCoachTour();
  QApplication::processEvents();
  if (!w->_window->grab().save(out + QStringLiteral("/tour-folder") + look + QStringLiteral(".png"))) return 1;
  tour.coachSkip();
  scene.app->shell()._targetDir = target;
  return 0;
}
