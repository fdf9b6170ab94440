#pragma once
// Whether this computer can reach the network, heard as it changes.
#include <functional>
#include <memory>

namespace orvanta::netpath {

// Main thread only.
class NetworkPath {
 public:
  virtual ~NetworkPath() = default;
  // Starts listening; `changed` runs on the main thread, first with the
  // state at start, then after changes (a report may repeat the last state).
  virtual void start(std::function<void(bool usable)> changed) = 0;
};

// NetworkManager's state on the system bus (usable: connected globally);
// where NetworkManager is absent, the kernel's routing table over rtnetlink
// (usable: a default route whose interface has an address). Without a system
// bus nothing is reported, so the path counts as usable.
std::unique_ptr<NetworkPath> systemNetworkPath();

// A path a test moves by hand: `report` passes a state on once started.
class ManualNetworkPath : public NetworkPath {
 public:
  void start(std::function<void(bool usable)> changed) override { changed_ = std::move(changed); }
  void report(bool usable) {
    if (changed_) changed_(usable);
  }
  bool started() const { return static_cast<bool>(changed_); }

 private:
  std::function<void(bool)> changed_;
};

}  // namespace orvanta::netpath
