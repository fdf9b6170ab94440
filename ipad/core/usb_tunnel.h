#pragma once
// iPads on a USB cable reach the share through usbmuxd: for every iPad
// attached by USB a few spare connections to the viewer's port on the iPad
// are kept open, each joined to a fresh TCP connection to the share on
// 127.0.0.1. Everything runs on detached threads of its own, which share the
// state and end by generation checks and socket shutdowns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ipad/core/time.h"

struct OrvantaUSBDevice {
  int id = 0;
  std::atomic<bool> active{true};
  std::atomic<int> idle{0};  // tunnels the iPad has not used yet
  std::atomic<bool> linked{false};
};

struct OrvantaUSBState {
  std::string mux_path;
  uint16_t device_port = 47816;
  int spare = 3;
  std::shared_ptr<orvanta::ipad::Time> time;
  std::atomic<uint16_t> local_port{0};
  std::atomic<int> generation{0};
  std::atomic<int> open_count{0};
  std::atomic<int> threads{0};  // threads still running, for a clean end in tests
  std::mutex lock;
  std::map<int, std::shared_ptr<OrvantaUSBDevice>> devices;
  std::set<int> tracked;
  int listen_fd = -1;
  std::atomic<bool> reported_unreadable{false};  // the first unreadable message was logged
  std::function<void()> on_change;  // posts `changed` to the main queue; never takes `lock`

  void track(int fd);
  void untrack(int fd);
};

class OrvantaIPadUSB : public std::enable_shared_from_this<OrvantaIPadUSB> {
 public:
  using Deliver = std::function<void(std::function<void()>)>;
  // `main` runs work on the main thread (the application's main queue).
  static std::shared_ptr<OrvantaIPadUSB> create(const std::string& muxSocket, uint16_t devicePort, uint64_t spare,
                                                Deliver main,
                                                std::shared_ptr<orvanta::ipad::Time> time = nullptr);
  ~OrvantaIPadUSB();

  // Port 0 stops. While running only the port changes.
  void relayToLocalPort(uint16_t port);
  void stop();
  uint64_t linkedCount() const;
  uint64_t openConnections() const;
  // Main thread: reports a changed linked count to the log and `onChange`.
  void changed();
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  const std::function<void()>& onChange() const { return onChange_; }

  // For tests: the shared state (threads still running, devices).
  const std::shared_ptr<OrvantaUSBState>& state() const { return _s; }

 private:
  OrvantaIPadUSB() = default;
  std::shared_ptr<OrvantaUSBState> _s;
  uint64_t _linkedShown = 0;
  std::function<void()> onChange_;
};
