/*
 * Builds a folder tree under a temporary folder, fills it with a list file and preferences, and
 * returns the paths together with a complete environment for starting the program. The calling
 * process's own environment is changed only briefly, to steer where the list is written, and is
 * put back before it is copied into the result.
 */
#pragma once
// A home of its own for the real application started by a benchmark: its
// folders, its preferences (licence accepted, the target folder, the first
// row selected), its list file, and the environment that points the program
// at them, offscreen, with its own simulated camera.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "app/eula/resources.h"
#include "list/core/grid_store.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

extern char** environ;

namespace orvanta::bench {

struct AppHome {
  std::string home, target, simcam;
  std::vector<std::string> env;
  std::string output() const { return home + "/app-output.txt"; }
  std::string fieldLog() const { return home + "/state/Orvanta Photo Tether/field.log"; }
};

// `simcamDir` empty: the camera's control folder inside the home.
inline AppHome makeAppHome(const std::string& label, const std::vector<OrvantaGridRow>& rows,
                           const std::string& simcamDir = {}) {
  namespace fs = std::filesystem;
  AppHome h;
  h.home = orvanta::test::makeTempDir(label);
  for (const char* d : {"home", "config", "data", "state", "cache", "runtime", "target"}) fs::create_directories(h.home + "/" + d);
  // The XDG base directory rules ask for a runtime folder that only its owner can enter, so
  // `replace` drops whatever group and other bits the umask left.
  fs::permissions(h.home + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  h.target = h.home + "/target";
  h.simcam = simcamDir.empty() ? h.home + "/simcam" : simcamDir;
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  // gridStorePath() takes no argument, so the variable is swapped to send the list into the new
  // home, and restored before the result is even looked at. setenv acts on the whole process: call
  // this while no other thread may be reading the environment.
  setenv("XDG_DATA_HOME", (h.home + "/data").c_str(), 1);
  const bool written = writeGridToPath(gridStorePath(), rows);
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  if (!written) {
    std::fprintf(stderr, "cannot write the list of %s\n", label.c_str());
    std::exit(2);
  }
  fs::create_directories(h.home + "/config/Orvanta Tether");
  OrvantaPreferences prefs(QString::fromStdString(h.home + "/config/Orvanta Tether/preferences.json"));
  prefs.setBool(QStringLiteral("OrvantaEulaAccepted"), true);
  prefs.setString(QStringLiteral("OrvantaEulaAcceptedVersion"), OrvantaResources::standard().currentEulaVersion());
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), QString::fromStdString(h.target));
  prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), 0);

  for (char** e = environ; *e; ++e) h.env.emplace_back(*e);
  const std::pair<const char*, std::string> own[] = {
      {"HOME", h.home + "/home"},           {"XDG_CONFIG_HOME", h.home + "/config"},
      {"XDG_DATA_HOME", h.home + "/data"},  {"XDG_STATE_HOME", h.home + "/state"},
      {"XDG_CACHE_HOME", h.home + "/cache"}, {"XDG_RUNTIME_DIR", h.home + "/runtime"},
      {"ORVANTA_SIMCAM_DIR", h.simcam},     {"QT_QPA_PLATFORM", "offscreen"},
      {"ORVANTA_AUTO_ANSWER_SHEETS", "1"}};
  for (const auto& [key, value] : own) {
    const std::string prefix = std::string(key) + "=";
    // Inherited entries go first, so each of these keys ends up in the block once. The match is at
    // position 0 only: "HOME=" removes "HOME=/x" but leaves "XDG_CONFIG_HOME=/x" alone.
    std::erase_if(h.env, [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
    h.env.push_back(prefix + value);
  }
  return h;
}

}  // namespace orvanta::bench
