#include "app/shell/app_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "app/shell/app_delegate.h"
#include "app/shell/version_floor.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/quit_watch.h"
#include "base/field_log.h"
#include "platform/mainloop/main_queue.h"

namespace {

int g_signalPipe[2] = {-1, -1};
// Wakes the quit watch: a signal, the quit sequence beginning and ending.
int g_watchPipe[2] = {-1, -1};
std::atomic<bool> g_quitBegun{false}, g_quitEnded{false};
// The one controller; it lives until the process ends.
OrvantaAppDelegate* g_delegate = nullptr;

// The quit's bounds: said after 5 s of a busy main thread; the process ends
// when the quit has not begun after 20 s, or has not ended 90 s after it
// began (its own waits take at most 75 s).
constexpr double kQuitWarnAfter = 5, kQuitBeginWithin = 20, kQuitEndWithin = 90;

void wakeQuitWatch() {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_watchPipe[1], &c, 1);
}

void onQuitSignal(int) {
  orvanta::noteQuitRequested();
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
  wakeQuitWatch();
}

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A thread of its own, so a main thread held up by a long job cannot hold
// the quit past its bounds.
void startQuitWatch() {
  if (::pipe2(g_watchPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  std::thread([] {
    orvanta::QuitWatch watch(kQuitWarnAfter, kQuitBeginWithin, kQuitEndWithin);
    double lookAt = -1;
    for (;;) {
      const double now = steadyNow();
      const int timeoutMs = lookAt < 0 ? -1 : std::max(0, int((lookAt - now) * 1000) + 1);
      pollfd p{g_watchPipe[0], POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) > 0) {
        char buf[64];
        while (::read(g_watchPipe[0], buf, sizeof buf) > 0) {
        }
      }
      const double t = steadyNow();
      if (orvanta::quitRequested()) watch.asked(t);
      if (g_quitBegun.load()) watch.begun(t);
      if (g_quitEnded.load()) watch.ended();
      const orvanta::QuitWatch::Decision d = watch.next(t);
      if (d.action == orvanta::QuitWatch::Action::Warn)
        orvanta_field_logf("[Orvanta][QUIT] quit asked {:.0f} s ago; the main thread is still busy — it quits once "
                           "that ends",
                           kQuitWarnAfter);
      if (d.action == orvanta::QuitWatch::Action::End) {
        orvanta_field_log(g_quitBegun.load()
                              ? "[Orvanta][QUIT] the quit did not end in time — ending now; the next launch takes up "
                                "what it left"
                              : "[Orvanta][QUIT] the main thread did not come to the quit in time — ending now; the "
                                "next launch takes up what it left");
        orvanta_field_log_flush();
        std::_Exit(0);
      }
      lookAt = d.lookAgainAt;
    }
  }).detach();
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

int orvanta_application_main(int argc, char** argv) { return orvanta_application_main(argc, argv, {}); }

int orvanta_application_main(int argc, char** argv, const std::function<void(OrvantaAppDelegate&)>& launched) {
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
  startQuitWatch();
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [delegate] {
    g_quitBegun.store(true);
    wakeQuitWatch();
    delegate->applicationWillTerminate();
    g_quitEnded.store(true);
    wakeQuitWatch();
  });
  orvanta::mainAsync([delegate, launched] {
    delegate->applicationDidFinishLaunching();
    if (launched) launched(*delegate);
    // As the platform does once the delegate has run: feature controllers
    // that wait for the launch start here (after the licence, on a launch
    // that asks for it).
    delegate->announceLaunchFinished();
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
