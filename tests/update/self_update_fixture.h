/*
 * Tests built on this fixture drive the update code inside their own process, with no real window,
 * relaunch or Trash. SetUp starts the site double and makes the facet; a test then calls publish
 * to put up an offer, steps the facet and runs until, which turns both the Qt loop and the manual
 * clock. What the facet does to the outside comes back through hooks that write into the fixture's
 * members, and flags such as screenBusy feed answers the other way.
 */
#pragma once
// The self-update facet with recording hooks, a manual main clock, an
// installed app in a temporary folder and the update site double offering
// a newer version packed with a key made at run time.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "child_wait.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "qt_loop.h"
#include "sandbox_home.h"
#include "update/core/signing.h"
#include "update/core/tree.h"
#include "update/core/url_rule.h"
#include "update/self_update.h"
#include "update_fixture.h"
#include "update_site_double.h"

namespace orvanta::test {

// Used for sheets and for plain alerts; an alert is recorded with an empty button list.
struct UpdateSheet {
  QString title, message;
  QStringList buttons;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the facet exists, so that its work for the main thread lands on this clock from
    // the start.
    orvanta::setMainExecutorForTesting(&clock);
    base = makeTempDir("update");
    apps = base + "/Apps";
    app = makeApp(apps, {.version = "7.4"});
    key = orvanta::update::SigningKey::generate();
    root = base + "/site";
    std::filesystem::create_directories(root);
    UpdateSiteDouble::Options o;
    o.root = root;
    o.stateDir = makeTempDir("state");
    site = std::make_unique<UpdateSiteDouble>(o);
    std::string error;
    ASSERT_TRUE(site->start(&error)) << error;
    makeFacet();
  }
  // The order matters. The hooks point into this fixture, so the facet goes first; then the site
  // stops and background work gets time to finish. The clock is taken out last, since late work
  // may still post to it.
  void TearDown() override {
    facet.reset();
    site->stop();
    orvanta::globalAsyncIdleWithin(10);
    QCoreApplication::processEvents();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  // Reads the site's host and port, so the site must be running. Calling it again replaces the
  // facet while the recorded values stay, as after a restart of the application.
  void makeFacet() {
    OrvantaSelfUpdateHooks h;
    h.setStatus = [this](const QString& t, const QString& k) { statuses << t + " [" + k + "]"; };
    h.runSheet = [this](const QString& t, const QString& m, const QStringList& b) {
      sheets.push_back({t, m, b});
      // Buttons are numbered from 1000. With two buttons and no answer queued this gives 1000 + 2
      // - 1 = 1001, the second one.
      if (answers.empty()) return 1000L + static_cast<long>(b.size()) - 1;  // the last button ("Later", "Cancel")
      const QString want = answers.takeFirst();
      const long i = b.indexOf(want);
      // A label that is not on the sheet gives -1 and fails the test here, with the buttons that
      // were really shown.
      EXPECT_GE(i, 0) << want.toStdString() << " not in " << b.join(", ").toStdString();
      return 1000L + i;
    };
    h.showAlert = [this](const QString& t, const QString& m) { alerts.push_back({t, m, {}}); };
    h.openSettingsWindowAt = [this](int s) { settingsOpened.push_back(s); };
    // This hook and the similar ones below read the member when called, so a test can change the
    // state between two steps.
    h.screenBusy = [this] { return screenBusy; };
    h.revealFile = [this](const QString& p) { revealed << p; };
    h.openUrl = [this](const QString& u) {
      opened << u;
      return true;
    };
    h.settingsBuilt = [this] { return settingsBuilt; };
    h.styleButton = [this](const QString& t, OrvantaUpdateTint tint, bool e) {
      button = {t, tint, e};
      ++buttonStyles;
    };
    h.setStatusNote = [this](const QString& t, OrvantaUpdateTint tint) {
      notes << t;
      noteTint = tint;
    };
    h.renameQueuedCount = [this] { return renameQueued; };
    h.importActive = [this] { return importActive; };
    h.splitActive = [this] { return splitActive; };
    h.listHasRows = [] { return true; };
    h.saveGridToDisk = [this] { ++gridSaves; };
    h.savePersistentPaths = [this] { ++pathSaves; };
    // Only counted, as really quitting would end the test program.
    h.terminate = [this] { ++terminations; };
    facet = std::make_unique<OrvantaSelfUpdate>(std::move(h), center);
    facet->_displayVersion = QStringLiteral("7.4");
    facet->_bundleId = QStringLiteral("com.orvanta.tether");
    facet->_appPath = std_to_ns(app);
    facet->_pid = 4242;
    facet->_site.host = site->host();
    // Both of the double's names lead to the same local port, so a download host other than the
    // feed's can be tried as well.
    facet->_site.connectTo = {site->host() + ":443:127.0.0.1:" + std::to_string(site->port()),
                              site->cdnHost() + ":443:127.0.0.1:" + std::to_string(site->port())};
    facet->_site.caFile = site->caFile();
    // Kept short so that a test using stall sees the timeout soon.
    facet->_site.feedTimeout = 1;
    facet->_site.downloadIdleTimeout = 1;
    // The public half of the key that publish packs with. A test that wants a refusal can set
    // another one.
    facet->_makerKey = key.publicKey();
    facet->_tempDir = std_to_ns(makeTempDir("tmp"));
    facet->_trash = [this](const QString& p, QString*) {
      trashed << p;
      // The path was added to the list just before, so the first item becomes Trash/1. Numbers
      // keep two copies with the same name apart.
      const QString to = std_to_ns(base) + "/Trash/" + QString::number(trashed.size());
      QDir().mkpath(std_to_ns(base) + "/Trash");
      return std::rename(p.toUtf8().constData(), to.toUtf8().constData()) == 0;
    };
    // Nothing is started; the command line is kept for the test, and relaunchFails plays a program
    // that cannot be run.
    facet->_relaunchRunner = [this](const std::vector<std::string>& argv, QString* error) {
      relaunches.push_back(argv);
      if (relaunchFails) *error = QStringLiteral("No such file or directory");
      return !relaunchFails;
    };
    facet->_dateText = [](const QDateTime&) { return QStringLiteral("Today at 09:30"); };
  }

  // Publishes `version` as the feed's offer, its image made from a copy of
  // the app with that version (then changed by `tweak`).
  std::string publish(const std::string& version, std::function<void(const std::string& app)> tweak = nullptr,
                      const std::string& fileName = "") {
    const std::string name = fileName.empty() ? "OrvantaTether-" + version + ".dmg" : fileName;
    const std::string src = makeTempDir("src");
    const std::string newApp = makeApp(src, {.version = version});
    // Runs before packing, so the change is part of the signed image. To damage an image after
    // signing, a test changes the file at the returned path.
    if (tweak) tweak(newApp);
    const std::string image = root + "/downloads/orvanta-tether/" + name;
    std::filesystem::create_directories(root + "/downloads/orvanta-tether");
    EXPECT_TRUE(packApp(newApp, key, image));
    imageUrl = "https://" + site->host() + "/downloads/orvanta-tether/" + name;
    // Written over at each call, so the latest call decides what is offered, while images with
    // other names stay in place.
    writeText(root + "/orvanta-tether/update-feed",
              R"({"version": ")" + version + R"(", "url": ")" + imageUrl + R"(", "notes_url": "https://)" +
                  site->host() + R"(/notes"})");
    return image;
  }

  // Requests for `path` (a pattern such as "/downloads/*") get no answer.
  void stall(const std::string& path) {
    orvanta::test::UpdateSiteRule rule;
    rule.path = path;
    rule.stall = true;
    site->addRule(rule);
  }

  // Runs the Qt loop and the manual clock's due tasks until `done`.
  bool until(const std::function<bool()>& done, int ms = 30000) {
    // Work posted to the main executor waits until runReady is called, so waiting with the Qt loop
    // alone could run into the time limit.
    return runLoopUntil(done, ms, [this] { clock.runReady(); });
  }
  std::string fieldLog() {
    // Lines may still be waiting to be written, so they are flushed before the file is read.
    orvanta_field_log_flush();
    return readText(orvanta_field_log_path());
  }
  std::string versionAt(const std::string& p) {
    auto info = orvanta::bundle::readPlistStrings(p + "/Contents/Info.plist");
    return info ? (*info)["CFBundleShortVersionString"] : "(none)";
  }
  OrvantaPreferences& prefs() { return OrvantaPreferences::standard(); }
  int downloadRequests() const {
    int n = 0;
    // The test for position 0 makes this a prefix match: /downloads/orvanta-tether/a.dmg counts,
    // requests for the feed do not.
    for (const auto& r : site->requests()) n += r.path.rfind("/downloads/", 0) == 0;
    return n;
  }

  orvanta::ManualExecutor clock;
  OrvantaNotificationCenter center;
  std::unique_ptr<UpdateSiteDouble> site;
  // Declared after the clock, center and site it works with. The recording members below would be
  // destroyed before it, which is one more reason why TearDown resets it by hand.
  std::unique_ptr<OrvantaSelfUpdate> facet;
  orvanta::update::SigningKey key;
  std::string base, apps, app, root, imageUrl;

  std::vector<UpdateSheet> sheets, alerts;
  QStringList answers, statuses, revealed, opened, trashed, notes;
  std::vector<int> settingsOpened;
  std::vector<std::vector<std::string>> relaunches;
  OrvantaSelfUpdate::ButtonLook button{};
  OrvantaUpdateTint noteTint = OrvantaUpdateTint::Help;
  int buttonStyles = 0, gridSaves = 0, pathSaves = 0, terminations = 0;
  bool screenBusy = false, settingsBuilt = true, importActive = false, splitActive = false, relaunchFails = false;
  std::size_t renameQueued = 0;
};

}  // namespace orvanta::test
