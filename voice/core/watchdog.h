#pragma once
// The main-thread watchdog while voice audio runs: every pass posts a block
// to the main thread, waits 250 ms, then in steps of 20 ms until the block
// ran, and logs a hold-up above 0.33 s (at most one line per 2 s). It only
// reports. Time, sleeping and the post are given, so a test can run it.
#include <atomic>
#include <functional>
#include <memory>

namespace orvanta_voice {

struct MainWatch {
  std::shared_ptr<std::atomic<bool>> running;  // the loop ends at its next pass once false
  std::shared_ptr<std::atomic<double>> ping;
  std::function<void(std::function<void()>)> post_to_main;
  std::function<double()> now;             // seconds, steady
  std::function<void(double)> sleep;       // seconds
  std::function<void(double held_ms)> log;
};

void run_main_watch(const MainWatch& w);

}  // namespace orvanta_voice
