// Renders the how-to guide and the manual in the light and the dark look to
// PNG files, for the documentation: orvanta_help_gallery <output folder>
// [scroll fraction].
#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTextBrowser>

#include "kit/theme.h"
#include "app/shell/help_wiring.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const double scroll = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : 0.0;
  QDir().mkpath(out);
  orvanta_theme_set_application_dark(false);
  auto help = orvanta_make_help();
  help->showHowToGuide();
  help->showFullManual();
  for (bool dark : {false, true}) {
    // The windows are made once; the look changes under them.
    orvanta_theme_set_application_dark(dark);
    QCoreApplication::processEvents();
    const std::pair<OrvantaHelpWindow*, const char*> shots[] = {{help->_howToWindow, "guide"},
                                                                 {help->_manualWindow, "manual"}};
    for (const auto& [w, name] : shots) {
      QScrollBar* bar = w->textView()->verticalScrollBar();
      bar->setValue(int(bar->maximum() * scroll));
      QCoreApplication::processEvents();
      const QString path = QStringLiteral("%1/help-%2-%3.png").arg(out, name, dark ? "dark" : "light");
      if (!w->grab().save(path)) return 1;
    }
  }
  return 0;
}
