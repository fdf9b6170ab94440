#pragma once
// The application launched as the program launches it: the online and voice
// controllers registered, services in a folder of the test's own, fake audio,
// its window shown and its Orvanta Media card asking to sign in.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <functional>

#include "app/mainwindow/main_window.h"
#include "online/account/online_controller.h"
#include "online_app_fixture.h"
#include "voice/voice_controller.h"

namespace orvanta::test {

class ProgramAppFixture : public OnlineAppFixture {
 protected:
  // Launches past the splash; `answer` answers its sheets.
  void launchProgram(std::function<long(const OrvantaSheetRequest&)> answer) {
    setenv("ORVANTA_SERVICE_DIRECTORY", makeTempDir("services").c_str(), 1);
    setenv("ORVANTA_VOICE_AUDIO", "fake", 1);
    OrvantaAppDelegate::initialize();
    OrvantaOnlineController::registerForLaunch();
    OrvantaVoiceController::registerForLaunch();
    launchApp(std::move(answer));
    clock.advance(1.15);  // the splash, then the window
    w = app->shell().mainWindow();
    ASSERT_TRUE(w);
    online = OrvantaOnlineController::shared();
    ASSERT_TRUE(online && online->started());
  }
  // The online side has started and the card asks to sign in.
  void waitForSignIn() {
    clock.advance(6);
    ASSERT_TRUE(waitUntil([&] { return cardText().startsWith("● Sign in"); })) << cardText().toStdString();
  }
  void TearDown() override {
    OrvantaVoiceController::forgetSharedForTesting();
    OnlineAppFixture::TearDown();
    unsetenv("ORVANTA_SERVICE_DIRECTORY");
    unsetenv("ORVANTA_VOICE_AUDIO");
  }
  QString cardText() const { return w && w->_cloudCardValue ? w->_cloudCardValue->text() : QString(); }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      clock.runReady();
    }
  }

  OrvantaMainWindow* w = nullptr;
  OrvantaOnlineController* online = nullptr;
};

}  // namespace orvanta::test
