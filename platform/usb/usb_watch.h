#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// Canon devices arriving on and leaving the USB bus, heard at once.
namespace orvanta::usb {

inline constexpr const char* kCanonVendorId = "04a9";

// One wake-up of a source: what it saw, in order, runs of one kind folded
// into one batch ("two Canon devices arrived" is one arrival).
enum class UsbChange { Arrived, Left };
using UsbChanges = std::vector<UsbChange>;

// Folds a wake-up's single changes into batches: consecutive changes of one
// kind become one.
UsbChanges foldUsbChanges(const std::vector<UsbChange>& changes);

// A place Canon devices are seen. Main thread only.
class UsbCameraSource {
 public:
  virtual ~UsbCameraSource() = default;
  // Starts listening; the handler runs on the main thread once per wake-up
  // with at least one change. False with a reason when it cannot listen.
  virtual bool arm(std::function<void(const UsbChanges&)> onChanges, std::string* error) = 0;
  // The Canon devices present now; -1 when they cannot be counted.
  virtual int canonDevicesNow() = 0;
};

// The system's USB devices through libudev: a monitor on the "usb"
// subsystem (devtype "usb_device") read through a socket notifier, and an
// enumeration by vendor id for the count.
class UdevUsbCameraSource : public UsbCameraSource {
 public:
  UdevUsbCameraSource();
  ~UdevUsbCameraSource() override;
  bool arm(std::function<void(const UsbChanges&)> onChanges, std::string* error) override;
  int canonDevicesNow() override;

 private:
  void drain();
  udev* _udev = nullptr;
  udev_monitor* _monitor = nullptr;
  std::unique_ptr<QSocketNotifier> _notifier;
  std::function<void(const UsbChanges&)> _onChanges;
};

// The simulated camera's plug: its control folder holds a file "usb" while
// the camera is attached, so removing and writing it again are an unplug and
// a replug. Follows the folder (or, until it exists, its parent).
class SimulatedCameraUsbSource : public UsbCameraSource {
 public:
  explicit SimulatedCameraUsbSource(std::string controlDir);
  ~SimulatedCameraUsbSource() override;
  bool arm(std::function<void(const UsbChanges&)> onChanges, std::string* error) override;
  int canonDevicesNow() override;

 private:
  void look();
  void watchPaths();
  std::string _dir;
  bool _present = false;
  std::unique_ptr<QFileSystemWatcher> _watcher;
  std::function<void(const UsbChanges&)> _onChanges;
};

// Every source together: arrivals and removals from any of them, and the sum
// of their counts.
class UsbCameraWatch {
 public:
  explicit UsbCameraWatch(std::vector<std::unique_ptr<UsbCameraSource>> sources);
  // Arms every source. True when at least one listens; the reasons of those
  // that could not are in `failures` either way.
  bool arm(std::function<void()> appeared, std::function<void()> vanished, std::vector<std::string>* failures);
  // Canon devices present now over the listening sources; -1 when none of
  // them could count.
  int canonDevicesNow();
  std::size_t sourceCount() const { return _sources.size(); }

 private:
  std::vector<std::unique_ptr<UsbCameraSource>> _sources;
  std::vector<UsbCameraSource*> _armed;
};

}  // namespace orvanta::usb
