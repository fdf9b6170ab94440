#pragma once
#include <QString>
#include <cstdint>
#include <functional>

// The tethering-session probe that experiments 3 and 4 put in front of the
// connect. This system has no ImageCaptureCore, so the probe finds no camera
// and hands over at once; the connect goes out as it would after a probe
// that saw nothing.
class OrvantaIccProbe {
 public:
  explicit OrvantaIccProbe(std::function<void(const QString&)> log);

  long mode = 0;
  std::function<void()> onReady;  // main thread, once

  void startWithTimeout(double seconds);
  void fire(const QString& reason);
  void finish();
  bool fired() const { return _fired; }

 private:
  double secondsSinceStart() const;

  std::function<void(const QString&)> _log;
  double _t0 = 0;
  bool _fired = false;
  bool _sessionOpen = false;
  uint64_t _itemsSeen = 0;
};
