#pragma once
// The whole application with its online side against the Orvanta Media double
// program, its tokens in a real Secret Service on a private bus.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_delegate.h"
#include "kit/alerts.h"
#include "media_program.h"
#include "online/account/core/env_config.h"
#include "online/account/core/http.h"
#include "online/account/core/tokens.h"
#include "online/account/online_controller.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "private_secret_service.h"
#include "qt_loop.h"
#include "sandbox_home.h"
#include "tests/app/shell/launched_app.h"
#include "tests/tether/connection/tether_fakes.h"

namespace orvanta::test {

class OnlineAppFixture : public ::testing::Test {
 protected:
  // Skips the test where gnome-keyring is missing: a derived SetUp returns
  // first when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    if (!PrivateSecretService::available()) GTEST_SKIP() << "gnome-keyring is not installed";
    const std::string sandbox = sandboxHome();
    keyring = std::make_unique<PrivateSecretService>(sandbox + "/keyring", sandbox + "/data");
    std::string error;
    ASSERT_TRUE(keyring->start(&error)) << error;
  }
  void TearDown() override {
    quitApp();
    media.stop();
    OrvantaAlerts::setRunnerForTesting({});
    orvanta::setMainExecutorForTesting(nullptr);
  }

  // Starts the double program as media.orvanta.test and points the HTTP layer at it.
  void startMedia(const std::string& name, const std::vector<std::string>& options) {
    std::string error;
    ASSERT_TRUE(media.start(name, "media.orvanta.test", options, &error)) << error;
    orvanta::online::set_http_settings(orvanta::online::http_settings_from_environment());
  }
  // Signed in before the launch: the tokens, good for a day, lie in the Secret Service.
  void signInBeforeLaunch(const std::string& access, const std::string& refresh) {
    orvanta::online::Tokens tokens{access, refresh, 86400, int64_t(std::time(nullptr)) + 86400, "tether.upload"};
    ASSERT_TRUE(orvanta::online::make_keychain_token_store()->save(orvanta::online::current_build_env(), tokens));
  }
  // Launches the application; `answer` answers its sheets.
  void launchApp(std::function<long(const OrvantaSheetRequest&)> answer) {
    app = std::make_unique<OrvantaAppDelegate>();
    app->_processTable = &processes;
    app->_terminate = [] {};
    app->shell()._sheetPresenter = std::move(answer);
    app->applicationDidFinishLaunching();
    OrvantaNotificationCenter::defaultCenter().post(kNSApplicationDidFinishLaunchingNotification);
  }
  // Quits the application and forgets its online side, as a new launch finds it.
  void quitApp() {
    quitApplication(app, [&](auto done) { return waitUntil(done); });
    delete OrvantaOnlineController::shared();
    OrvantaOnlineController::forgetSharedForTesting();
  }
  // Real process and network I/O on the Qt loop; the station's delays stay on
  // the manual clock, whose due tasks run as they come.
  template <class Pred>
  bool waitUntil(Pred pred, int ms = 30000) {
    return runLoopUntil(pred, ms, [&] { clock.runReady(); });
  }

  orvanta::ManualExecutor clock;
  SandboxedProcessTable processes{{sandboxHome()}};
  std::unique_ptr<PrivateSecretService> keyring;
  MediaDoubleProgram media;
  std::unique_ptr<OrvantaAppDelegate> app;
  QStringList sheets, alerts;
};

}  // namespace orvanta::test
