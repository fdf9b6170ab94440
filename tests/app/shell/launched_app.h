#pragma once
// The whole application in a test: launched past its first-run questions,
// quit with its worker waited for.
#include <memory>

#include "app/eula/resources.h"
#include "app/shell/app_delegate.h"
#include "platform/preferences/preferences.h"
#include "tether/connection/tether.h"

namespace orvanta::test {

// The licence accepted and the tour seen: a launch goes straight to the window.
inline void skipFirstRun() {
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool("OrvantaEulaAccepted", true);
  prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
  prefs.setBool("OrvantaOnboardingShown", true);
}

// Quits the application and waits until its worker has gone; `waitUntil`
// runs the loop (and the test's clock) until a condition holds.
template <class Wait>
void quitApplication(std::unique_ptr<OrvantaAppDelegate>& app, Wait waitUntil) {
  if (!app) return;
  app->applicationWillTerminate();
  waitUntil([&] { return !app->connection().workerRunning(); });
  app.reset();
}

}  // namespace orvanta::test
