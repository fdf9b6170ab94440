// Sleep, wake and the idle-sleep hold against a stand-in logind on a private
// bus taken as the system bus, and nothing without a system bus.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>

#include "platform/power/power.h"
#include "system_bus_fixture.h"

using namespace orvanta::power;

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Answers Inhibit with the write end of a pipe whose read end it keeps, so
// a test sees when every copy of the descriptor is closed.
class FakeLogind : public QDBusVirtualObject {
 public:
  ~FakeLogind() override {
    if (readEnd >= 0) ::close(readEnd);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != kManager || m.member() != QLatin1String("Inhibit")) return false;
    for (const QVariant& a : m.arguments()) inhibitArgs << a.toString();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
    ::close(fds[1]);
    return true;
  }
  // True once no copy of the handed-out descriptor is open.
  bool released() const {
    pollfd p{readEnd, POLLIN, 0};
    return readEnd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }
  QStringList inhibitArgs;
  int readEnd = -1;
};

class Logind : public orvanta::test::SystemBusFixture {
 protected:
  void SetUp() override {
    SystemBusFixture::SetUp();
    offer(kService, kPath, &fake);
  }
  void prepareForSleep(bool going) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kManager, QStringLiteral("PrepareForSleep"));
    signal << going;
    ASSERT_TRUE(service.send(signal));
  }

  FakeLogind fake;
};

TEST_F(Logind, PrepareForSleepTellsSleepAndWake) {
  std::vector<std::string> heard;
  auto watch = systemSleepWatch();
  watch->start([&] { heard.push_back("sleep"); }, [&] { heard.push_back("wake"); });
  // The match rule reaches the bus before the signals do: the bus answers
  // our own calls in order.
  QDBusConnection::systemBus().interface()->isServiceRegistered(kService);
  // One at a time, as a machine sleeps and wakes: two signals sent back to
  // back can reach the watch in either order.
  prepareForSleep(true);
  ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }));
  prepareForSleep(false);
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));
}

TEST_F(Logind, TheHoldKeepsAnIdleSleepBlockUntilItIsDropped) {
  auto keepAwake = systemKeepAwake();
  auto hold = keepAwake->hold("Uploading photos to Orvanta Media");
  ASSERT_TRUE(waitUntil([&] { return hold->holding(); }));
  EXPECT_EQ(fake.inhibitArgs,
            (QStringList{"idle:sleep", "Orvanta Tether", "Uploading photos to Orvanta Media", "block"}));
  EXPECT_FALSE(fake.released()) << "the hold keeps the descriptor";
  hold.reset();
  EXPECT_TRUE(waitUntil([&] { return fake.released(); }));
}

TEST(LogindWithoutABus, NothingIsHeldOrHeard) {
  auto hold = systemKeepAwake()->hold("Uploading photos to Orvanta Media");
  ASSERT_TRUE(hold);
  EXPECT_FALSE(hold->holding());
  bool heard = false;
  auto watch = systemSleepWatch();
  watch->start([&] { heard = true; }, [&] { heard = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(heard);
}

}  // namespace
