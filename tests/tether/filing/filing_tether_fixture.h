// Filing behind the camera connection, with the connection's test fixture.
#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>

#include "qt_loop.h"
#include "../connection/tether_fixture.h"
#include "filing_fake_app.h"
#include "filing_test_util.h"
#include "platform/notifications/notification_center.h"
#include "tether/connection/worker_protocol.h"
#include "tether/filing/capture_filing.h"
#include "tether/filing/filing_tether_wiring.h"

namespace filing_tether {

inline std::string s(const QString& q) { return q.toStdString(); }

// Joins a filing object to the base fixture's connection, with a fake app for rows, selection and
// target. Tests call wire() first, then feed worker lines and drain the queues.
class FilingBehindTether : public TetherTest {
 public:
  void SetUp() override {
    TetherTest::SetUp();
    app.rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
    app.selected = 0;
    OrvantaNotificationCenter::defaultCenter().addObserver(
        kOrvantaOnlineCaptureSaved, this,
        [this](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  }
  // Filing is destroyed before the base tear-down because it was built on the connection and the
  // preferences. The observer captures this and has to be removed before the fixture goes.
  void TearDown() override {
    filing.reset();
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    TetherTest::TearDown();
  }
  std::string journal = orvanta::test::makeTempDir("journal");  // kept across wire() calls
  // Set space and writable before calling this: they are copied into the options here, so a later
  // assignment goes unnoticed. A lambda that reads a variable by reference still follows that
  // variable.
  void wire(bool manualQueues = true) {
    app.target = target;
    OrvantaFilingHooks h = app.hooks();
    h.workerDownloadRoots = nullptr;  // from the connection
    h.watching = nullptr;
    h.stopWatching = nullptr;
    h.sendWorkerLine = nullptr;
    OrvantaFilingOptions o;
    o.journalFolder = journal;
    o.env.removableRoots.clear();
    // Passed on only when set, so that an empty function does not displace the default space
    // reader.
    if (space) o.env.space = space;
    o.env.writable = writable;
    if (manualQueues) o.queues = queues.queues();
    filing = std::make_unique<OrvantaCaptureFiling>(h, *prefs, o);
    orvantaConnectFilingToTether(*filing, *t);
  }
  // Puts the photo in the target's root, where a worker's download lies before filing. The path
  // comes back unescaped; callers escape it for the worker line.
  QString shoot(const QString& name) {
    filing_test::writeFile(s(target + "/" + name));
    return target + "/" + name;
  }

  FilingFakeApp app;
  ManualFilingQueues queues;
  std::function<std::optional<orvanta::tether::VolumeSpace>(const std::string&)> space;  // unset: the system's
  std::function<bool(const std::string&)> writable;  // unset: the system's
  std::unique_ptr<OrvantaCaptureFiling> filing;
  QStringList saved;
};

template <class Pred>
bool waitUntil(Pred pred, int ms = 30000) {
  return orvanta::test::waitForEventsUntil(pred, ms, [] {});
}

}  // namespace filing_tether
