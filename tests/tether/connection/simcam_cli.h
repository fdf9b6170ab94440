#pragma once
// Runs the simulated camera's control tool to its end, for end-to-end tests
// that drive the application's side over the Qt loop.
#include <string>
#include <utility>
#include <vector>

#include "platform/process/child_process.h"

inline const std::string& orvantaSimcamTool() {
  static const std::string tool = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam";
  return tool;
}

// True when the tool says "ok". waitUntil is the caller's own loop, so whatever
// it keeps running (the Qt loop, a manual clock) goes on while the tool works.
template <class Wait>
bool orvantaRunSimcam(std::vector<std::string> args, Wait&& waitUntil) {
  bool ended = false;
  orvanta::ChildExit exit;
  std::string error;
  auto c = orvanta::systemProcessLauncher().launch(
      {orvantaSimcamTool(), std::move(args), "", orvanta::environmentWith({})}, [](const std::string&) {},
      [&](orvanta::ChildExit e) {
        ended = true;
        exit = e;
      },
      &error);
  if (!c) return false;
  if (!waitUntil([&] { return ended; })) return false;
  return exit.exited() && exit.exitCode() == 0;
}
