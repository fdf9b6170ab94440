#pragma once
// A test with a private system bus and a second connection to it on which
// the test offers its stand-in services.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>

#include "qt_loop.h"
#include "private_system_bus.h"
#include "sandbox_home.h"

namespace orvanta::test {

class SystemBusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    service = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), kServices);
    ASSERT_TRUE(service.isConnected());
  }
  void TearDown() override { QDBusConnection::disconnectFromBus(kServices); }
  // Offers `object` at `path` under the well-known `name`.
  void offer(const QString& name, const QString& path, QDBusVirtualObject* object) {
    ASSERT_TRUE(service.registerVirtualObject(path, object));
    ASSERT_TRUE(service.registerService(name));
  }
  template <class Pred>
  static bool waitUntil(Pred pred, int ms = 10000) {
    return orvanta::test::runLoopUntil(pred, ms, [] {});
  }

  inline static const QString kServices = QStringLiteral("stand-in-services");
  PrivateSystemBus bus{makeTempDir("system-bus")};
  QDBusConnection service{QString()};
};

}  // namespace orvanta::test
