/*
 * Drives a worker by direct method calls and inspects what it prints. SetUp points the output sink
 * at a locked list of lines, make() builds the worker on the manual clock, and the query helpers
 * filter copies of that list; mark() before an action and an index passed afterwards isolate what
 * the action printed. Camera-side commands travel through files: command() submits one and polls
 * for its answer. pumpUntil() takes the place of the command loop and is bounded by real time,
 * since the manual clock moves only when something sleeps or advances it.
 */
#pragma once
// A CanonCppWorker inside the test process, with a manual clock and its records
// captured, driving the real simulated camera library. Waits and pumps of the
// worker take no real time, so long strategies and retries run in milliseconds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/simcam/control.h"
#include "sandbox_home.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::test {

class ManualClock final : public worker::WorkerClock {
 public:
  time_point now() override {
    std::lock_guard<std::mutex> l(m_);
    return base_ + offset_;
  }
  void sleep_ms(int ms) override {
    // Zero and negative waits are dropped, so a sleep cannot turn the time back.
    if (ms <= 0) return;
    std::lock_guard<std::mutex> l(m_);
    offset_ += std::chrono::milliseconds(ms);
    slept_ms_ += ms;
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> l(m_);
    // Not added to slept_ms_, which therefore measures only waits asked for through sleep_ms.
    offset_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  long long slept_ms() {
    std::lock_guard<std::mutex> l(m_);
    return slept_ms_;
  }

 private:
  std::mutex m_;
  time_point base_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration offset_{};
  long long slept_ms_ = 0;
};

class InProcessWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    downloads = makeTempDir("dl");
    worker::setOutputSink([this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(l);
    });
  }
  void TearDown() override {
    // The worker goes first, while the sink can still take what it prints on its way out; the sink
    // captures this fixture and must not outlive it.
    w.reset();
    worker::setOutputSink({});
  }

  worker::CanonCppWorker& make(const std::string& destination = "both", const std::string& sdk = simcamLibrary()) {
    // A second call builds the new worker before destroying the old one, and references returned
    // earlier become invalid.
    w = std::make_unique<worker::CanonCppWorker>(downloads, sdk, destination, clock);
    return *w;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can scan it without the lock while new records arrive.
    return lines_;
  }
  size_t mark() { return lines().size(); }
  std::vector<std::string> since(size_t from) {
    auto all = lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  bool has(const std::string& line, size_t from = 0) {
    for (auto& l : since(from))
      if (l == line) return true;
    return false;
  }
  bool hasPrefix(const std::string& p, size_t from = 0) {
    for (auto& l : since(from))
      if (l.rfind(p, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> withPrefix(const std::string& p, size_t from = 0) {
    std::vector<std::string> r;
    for (auto& l : since(from))
      if (l.rfind(p, 0) == 0) r.push_back(l);
    return r;
  }
  // Records without the LOG lines, keyword and fields.
  std::vector<std::string> records(size_t from = 0) {
    std::vector<std::string> r;
    for (auto& l : since(from))
      if (l.rfind("LOG|", 0) != 0) r.push_back(l);
    return r;
  }

  // Runs one control command in the camera thread of this process (or offline).
  bool command(const std::string& line) {
    std::string name = simcam::submitCommand(simcamDir(), line + "\n", "test");
    for (int i = 0; i < 1000; ++i) {
      std::string done = readText(simcamDir() + "/done/" + name);
      // An empty text means the answer is not there yet. The 1000 rounds of 5 ms give it at least
      // five seconds of real time.
      if (!done.empty()) return done.find("# result: ok") != std::string::npos;
      if (!w || !w->sdk_initialized) simcam("status");  // nobody owns it: run offline
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Pumps (as the command loop would) until the predicate holds or 5 s pass.
  template <typename F>
  bool pumpUntil(F&& done, double seconds = 5.0) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
      if (done()) return true;
      w->report_file_type_if_dirty();
      w->camera_health_tick();
      w->pump_native_once();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  std::string trace() { return readText(simcamDir() + "/trace.log"); }

  // Declared before w, so it outlives the worker built on it.
  ManualClock clock;
  std::string downloads;
  std::unique_ptr<worker::CanonCppWorker> w;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace orvanta::test
