#pragma once
// Sleep and wake of this computer, and holding off idle sleep.
#include <functional>
#include <memory>
#include <string>

namespace orvanta::power {

// Main thread only.
class SleepWatch {
 public:
  virtual ~SleepWatch() = default;
  // Starts listening; both run on the main thread.
  virtual void start(std::function<void()> willSleep, std::function<void()> woke) = 0;
};

// While an AwakeHold lives the system does not go to sleep on its own (the
// display may); dropping it lets it sleep again.
class AwakeHold {
 public:
  virtual ~AwakeHold() = default;
  // Whether the system has granted it (it may answer later, or never).
  virtual bool holding() const { return false; }
};

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Always gives a hold, also when the system cannot be asked; `why` is
  // shown by the system's power tools.
  virtual std::unique_ptr<AwakeHold> hold(const std::string& why) = 0;
};

// logind on the system bus: PrepareForSleep, and an "idle:sleep" block
// inhibitor whose descriptor the hold keeps. Without a system bus both do
// nothing.
std::unique_ptr<SleepWatch> systemSleepWatch();
std::shared_ptr<KeepAwake> systemKeepAwake();

// Test stand-ins.
class ManualSleepWatch : public SleepWatch {
 public:
  void start(std::function<void()> willSleep, std::function<void()> woke) override {
    willSleep_ = std::move(willSleep);
    woke_ = std::move(woke);
  }
  void goToSleep() {
    if (willSleep_) willSleep_();
  }
  void wake() {
    if (woke_) woke_();
  }

 private:
  std::function<void()> willSleep_, woke_;
};

// Counts the holds alive and the reasons given.
class CountingKeepAwake : public KeepAwake {
 public:
  std::unique_ptr<AwakeHold> hold(const std::string& why) override {
    lastWhy = why;
    ++begun;
    return std::make_unique<Hold>(held);
  }
  std::shared_ptr<int> held = std::make_shared<int>(0);
  int begun = 0;
  std::string lastWhy;

 private:
  struct Hold : AwakeHold {
    explicit Hold(std::shared_ptr<int> n) : n_(std::move(n)) { ++*n_; }
    ~Hold() override { --*n_; }
    std::shared_ptr<int> n_;
  };
};

}  // namespace orvanta::power
