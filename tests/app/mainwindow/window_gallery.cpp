// Renders the main window in both looks at its built and its smallest size to
// PNG files, for the documentation: orvanta_window_gallery <output folder>.
#include <QApplication>
#include <QDir>
#include <cstdlib>

#include "kit/symbols.h"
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
  return 0;
}
