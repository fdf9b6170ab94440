// The messages and the tunnel against the system's own usbmuxd, run without
// a device. Its socket path is built in ("/var/run/usbmuxd"), so it runs in a
// mount namespace of its own whose /run is a folder of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "child_wait.h"
#include "deliver_inbox.h"
#include "field_log_lines.h"
#include "ipad/core/usb_tunnel.h"
#include "ipad/core/usbmux.h"
#include "manual_time.h"
#include "sandbox_home.h"

using namespace orvanta::test;
namespace mux = orvanta::ipad::mux;

namespace {

constexpr const char* kUsbmuxd = "/usr/sbin/usbmuxd";

// Starts the daemon for each test and skips the test where it is missing or cannot start. The
// tests read its log to see what it understood.
class RealUsbmuxd : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kUsbmuxd)) GTEST_SKIP() << kUsbmuxd << " is not installed (Debian's usbmuxd)";
    run = makeTempDir("run");
    output = makeTempDir("out") + "/usbmuxd.log";
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount"};
    // Making a mount namespace takes root. Other users get a user namespace in which they are
    // mapped to root.
    if (::geteuid() != 0) argv.push_back("--map-root-user");
    // The folder and the program arrive as $0 and $1, so their paths are never parsed as shell
    // text. exec replaces the shell, so the process that was started becomes the daemon itself and
    // receives the signal in TearDown.
    for (const char* a : {"/bin/sh", "-c", "mount --bind \"$0\" /run && exec \"$1\" --foreground -v -v"})
      argv.push_back(a);
    argv.push_back(run);
    argv.push_back(kUsbmuxd);
    pid = spawnProgram(argv, environmentWithout({}), output);
    ASSERT_GT(pid, 0);
    // The daemon's /run is this folder, so its socket shows up here outside the namespace.
    socket = run + "/usbmuxd";
    if (!waitUntil([&] { return std::filesystem::exists(socket) && log().find("Initialization complete") != std::string::npos; },
                   10))
      GTEST_SKIP() << "usbmuxd does not start here without a device: " << log();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when pid is still -1, and kill with -1 would
    // signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      waitExit(pid, 10);
    }
  }
  std::string log() { return readText(output); }

  std::string run, output, socket;
  pid_t pid = -1;
};

TEST_F(RealUsbmuxd, ItTakesOurListenAndConnectAndWeReadItsAnswers) {
  const int listen = mux::mux_open(socket);
  ASSERT_GE(listen, 0);
  ASSERT_TRUE(mux::mux_send(listen, mux::listen_message(), mux::kListenTag));
  std::string why;
  auto result = mux::mux_read(listen, &why);
  ASSERT_TRUE(result) << why;
  EXPECT_EQ(result->text("MessageType"), "Result");
  EXPECT_EQ(result->integer("Number"), 0);
  EXPECT_TRUE(waitUntil([&] { return log().find("now LISTENING") != std::string::npos; }, 10)) << log();

  // No iPad is attached: a Connect is refused with a number, never 0.
  const int connect = mux::mux_open(socket);
  // A Connect gets a connection of its own, apart from the one that is listening.
  ASSERT_GE(connect, 0);
  ASSERT_TRUE(mux::mux_send(connect, mux::connect_message(42, 47816), mux::kConnectTag));
  auto refused = mux::mux_read(connect, &why);
  ASSERT_TRUE(refused) << why;
  ASSERT_TRUE(refused->integer("Number"));
  EXPECT_NE(*refused->integer("Number"), 0);
  EXPECT_NE(log().find("requesting connection to device 42 port 47816"), std::string::npos) << log();
  ::close(connect);
  ::close(listen);
}

TEST_F(RealUsbmuxd, TheTunnelListensAndLinksNothing) {
  // Collects the calls the tunnel delivers; they run only at runDelivered, which comes before the
  // log is checked.
  Inbox main;
  auto time = std::make_shared<ManualTime>();
  auto usb = OrvantaIPadUSB::create(socket, 47816, 3, main.deliver(), time);
  usb->relayToLocalPort(47815);
  EXPECT_TRUE(waitUntil([&] { return log().find("now LISTENING") != std::string::npos; }, 10)) << log();
  EXPECT_EQ(usb->linkedCount(), 0u);
  EXPECT_EQ(usb->openConnections(), 0u);
  usb->stop();
  // The tunnel's waits follow the manual clock, so time has to be advanced for its threads to
  // finish.
  ASSERT_TRUE(waitUntil([&] {
    time->advance(3);
    return usb->state()->threads == 0;
  }, 10));
  main.runDelivered();
  EXPECT_EQ(fieldLogLinesWith("[Orvanta][IPAD]"), 0) << "its answers were read: nothing to report";
}

}  // namespace
