#pragma once
// The whole application in a test: launched past its first-run questions or
// over a saved shoot, quit with its worker waited for.
#include <QString>
#include <memory>
#include <vector>

#include "app/eula/resources.h"
#include "app/shell/app_delegate.h"
#include "list/core/list_model.h"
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

// A station that has run before, over `target` and this saved list: the next
// entry offers to resume the shoot.
inline bool seedSavedShoot(const QString& target,
                           const std::vector<OrvantaGridRow>& rows = {{"Anna", "", "0", ""}, {"Bob", "", "0", ""}}) {
  OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", true);
  OrvantaPreferences::standard().setString("OrvantaLastTargetDir", target);
  OrvantaListModel seed;
  seed._rows = rows;
  return seed.saveGridToDisk();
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
