// The network path from a stand-in NetworkManager on a private bus taken as
// the system bus, the routing table where no NetworkManager is on it, and
// nothing without a system bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <atomic>
#include <optional>
#include <vector>

#include "platform/netpath/network_path.h"
#include "platform/netpath/route_table.h"
#include "system_bus_fixture.h"

using orvanta::netpath::systemNetworkPath;

namespace {

// Serves as both the bus name and the interface name, which are the same for NetworkManager: it is
// offered as a service, expected in Get's first argument and used as the signal's interface.
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

// Answers Properties.Get(State) with `state`.
class FakeNetworkManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves a call to Qt's own handling. Once a reply has been sent, even an error
  // reply, the result must be true or the caller could be answered twice.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != QLatin1String("org.freedesktop.DBus.Properties") || m.member() != QLatin1String("Get"))
      return false;
    // Counted before the arguments are checked, so a read of a wrong property shows up in the
    // count too.
    ++gets;
    const QVariantList args = m.arguments();
    if (args.value(0).toString() != kService || args.value(1).toString() != QLatin1String("State")) {
      bus.send(m.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("no such property")));
      return true;
    }
    // Properties.Get returns a variant, so the value is wrapped in a QDBusVariant; the outer
    // QVariant is only how Qt carries an argument. Keeping the state a uint gives it the D-Bus
    // type u.
    bus.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(state)))));
    return true;
  }
  uint state = 70;
  int gets = 0;
};

class NetworkManagerPath : public orvanta::test::SystemBusFixture {
 protected:
  // The state is set before the service appears, so the first read cannot see the default by
  // mistake.
  void offerNetworkManager(uint state) {
    fake.state = state;
    offer(kService, kPath, &fake);
  }
  void stateChanged(uint state) {
    // Sent from the service's connection, and with the same path and interface as the real signal,
    // since a match rule filters on these.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("StateChanged"));
    signal << state;
    ASSERT_TRUE(service.send(signal));
  }
  void start() {
    path = systemNetworkPath();
    // Reports are only collected here; the tests wait for the expected number before they look at
    // the values.
    path->start([this](bool usable) { reports.push_back(usable); });
  }

  FakeNetworkManager fake;
  std::unique_ptr<orvanta::netpath::NetworkPath> path;
  std::vector<bool> reports;
};

TEST_F(NetworkManagerPath, ItsFirstReportIsTheStateAtStartThenEachChange) {
  offerNetworkManager(70);
  start();
  ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
  EXPECT_TRUE(reports[0]) << "connected globally";
  // Checked before any signal is sent: a single read of the property provides the first report.
  EXPECT_EQ(fake.gets, 1);
  // Only connected globally is usable: disconnected, connecting, local and
  // site-only connections are not.
  for (uint state : {20u, 40u, 50u, 60u}) stateChanged(state);
  stateChanged(70);
  ASSERT_TRUE(waitUntil([&] { return reports.size() == 6; }));
  EXPECT_EQ(reports, (std::vector<bool>{true, false, false, false, false, true}));
}

TEST_F(NetworkManagerPath, DisconnectedAtStartIsReportedAtOnce) {
  offerNetworkManager(20);
  start();
  ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
  EXPECT_FALSE(reports[0]);
}

TEST_F(NetworkManagerPath, WithoutNetworkManagerTheRoutingTableAnswers) {
  start();
  ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
  std::string r, a;
  ASSERT_TRUE(orvanta::netpath::dumpRoutesAndAddresses(&r, &a));
  // The machine's real network is unknown to the test, so the expected value is worked out from
  // the kernel's own tables with the same functions.
  EXPECT_EQ(reports[0], orvanta::netpath::routeIsUsable(orvanta::netpath::defaultRoutesIn(r),
                                                        orvanta::netpath::addressesIn(a)));
  EXPECT_EQ(fake.gets, 0);
}

TEST(NetworkPathWithoutABus, ReportsNothing) {
  // The test sandbox points the system bus at nothing.
  auto path = systemNetworkPath();
  std::vector<bool> reports;
  path->start([&](bool usable) { reports.push_back(usable); });
  QCoreApplication::processEvents();
  // Not even "unusable" is reported: without a bus the callback stays silent, and a caller has to
  // manage without a first report.
  EXPECT_TRUE(reports.empty());
}

}  // namespace
