#include "app/shell/app_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "app/shell/app_delegate.h"
#include "app/shell/version_floor.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

namespace {

int g_signalPipe[2] = {-1, -1};
// The one controller; it lives until the process ends.
OrvantaAppDelegate* g_delegate = nullptr;

void onQuitSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM (logout, shutdown, kill) and SIGINT quit through the event loop,
// so the quit sequence still saves and releases what it holds.
void quitOnSignals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], buf, sizeof buf);
    orvanta_field_log("[Orvanta][QUIT] quit requested by a signal");
    // exit(), not quit(): Qt lets a window veto quit(), and quitting is never refused.
    QCoreApplication::exit(0);
  });
  struct sigaction sa{};
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

void orvanta_configure_application() {
  QCoreApplication::setApplicationName(QStringLiteral("Orvanta Tether"));
  // No display name: the window system would append " — Orvanta Tether" to
  // every window title, and the titles are given whole.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.orvanta.tether"));
  // Closing the last window quits only when the controller says so.
  QApplication::setQuitOnLastWindowClosed(false);
}

int orvanta_application_main(int argc, char** argv) {
  QApplication app(argc, argv);
  orvanta_configure_application();

  const OrvantaVersionFloorVerdict verdict = orvanta_check_version_floor(orvanta_platform_os_version());
  if (verdict.refused) {
    orvanta_field_log(verdict.logLine);
    QMessageBox box(QMessageBox::Critical, std_to_ns(verdict.alertMessage), std_to_ns(verdict.alertMessage));
    box.setInformativeText(std_to_ns(verdict.alertInformative));
    box.addButton(std_to_ns(verdict.alertButton), QMessageBox::AcceptRole);
    box.exec();
    orvanta_field_log_flush();
    return 0;
  }

  OrvantaAppDelegate::initialize();
  g_delegate = new OrvantaAppDelegate();
  OrvantaAppDelegate* delegate = g_delegate;
  quitOnSignals(&app);
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [delegate] {
    if (delegate->applicationShouldTerminateAfterLastWindowClosed()) QCoreApplication::exit(0);
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [delegate] { delegate->applicationWillTerminate(); });
  orvanta::mainAsync([delegate] {
    delegate->applicationDidFinishLaunching();
    // As the platform does once the delegate has run: feature controllers
    // that wait for the launch start here.
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("NSApplicationDidFinishLaunchingNotification"));
  });
  app.exec();
  // Quitting has waited a while for the shared pool. A request that still
  // runs would use the HTTP sessions and the application while they are torn
  // down, so the process then ends without tearing anything down.
  if (!orvanta::globalAsyncIdleWithin(0)) {
    orvanta_field_log("[Orvanta][QUIT] online requests still running; leaving them");
    orvanta_field_log_flush();
    std::_Exit(0);
  }
  orvanta_field_log_flush();
  return 0;
}
