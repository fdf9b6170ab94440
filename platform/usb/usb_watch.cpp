/*
 * Reports Canon devices coming and going from two kinds of source, udev events and the simulated
 * camera's folder, and counts those present. Each source is armed once with a handler and is then
 * driven by Qt notifications, so it needs a running event loop. The udev source translates events
 * as they come, while the simulated one compares the file's presence with what it last saw.
 * UsbCameraWatch passes both on to one pair of callbacks and uses only the sources that armed.
 */
#include "platform/usb/usb_watch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <libudev.h>
#include <sys/stat.h>

namespace orvanta::usb {

// Order is kept and only neighbours merge: Arrived, Arrived, Left, Arrived becomes Arrived, Left,
// Arrived. An unplug between two arrivals is therefore not hidden.
UsbChanges foldUsbChanges(const std::vector<UsbChange>& changes) {
  UsbChanges out;
  for (UsbChange c : changes)
    if (out.empty() || out.back() != c) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------- libudev

namespace {

// The event's property is asked first because on removal the device's sysfs attributes may already
// be gone. A device with neither value does not count as Canon.
bool isCanon(udev_device* d) {
  const char* vendor = udev_device_get_property_value(d, "ID_VENDOR_ID");
  if (!vendor) vendor = udev_device_get_sysattr_value(d, "idVendor");
  return vendor && ::strcasecmp(vendor, kCanonVendorId) == 0;
}

}  // namespace

UdevUsbCameraSource::UdevUsbCameraSource() = default;

// The notifier goes first because it watches the monitor's descriptor, which the last unref
// closes.
UdevUsbCameraSource::~UdevUsbCameraSource() {
  _notifier.reset();
  if (_monitor) udev_monitor_unref(_monitor);
  if (_udev) udev_unref(_udev);
}

bool UdevUsbCameraSource::arm(std::function<void(const UsbChanges&)> onChanges, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  };
  // Cleared so that fail does not add the text of an error left by some earlier call.
  errno = 0;
  if (!_udev && !(_udev = udev_new())) return fail("udev_new failed");
  if (!_monitor) {
    _monitor = udev_monitor_new_from_netlink(_udev, "udev");
    if (!_monitor) return fail("udev monitor could not be made");
    // The filter is set before receiving starts, so events of other subsystems are not queued. On
    // failure the monitor is dropped, and a later arm makes a new one instead of using one that
    // does not listen.
    if (udev_monitor_filter_add_match_subsystem_devtype(_monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(_monitor) < 0) {
      udev_monitor_unref(_monitor);
      _monitor = nullptr;
      return fail("udev monitor could not listen");
    }
  }
  const int fd = udev_monitor_get_fd(_monitor);
  if (fd < 0) return fail("udev monitor has no descriptor");
  _onChanges = std::move(onChanges);
  _notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
  return true;
}

void UdevUsbCameraSource::drain() {
  std::vector<UsbChange> seen;
  // The monitor's socket does not block: read everything this wake-up has.
  while (udev_device* d = udev_monitor_receive_device(_monitor)) {
    const char* action = udev_device_get_action(d);
    if (action && isCanon(d)) {
      if (std::strcmp(action, "add") == 0) seen.push_back(UsbChange::Arrived);
      if (std::strcmp(action, "remove") == 0) seen.push_back(UsbChange::Left);
    }
    // Each received device is a reference owned here, so it is released for ignored events too.
    udev_device_unref(d);
  }
  const UsbChanges batches = foldUsbChanges(seen);
  if (!batches.empty() && _onChanges) _onChanges(batches);
}

int UdevUsbCameraSource::canonDevicesNow() {
  if (!_udev && !(_udev = udev_new())) return -1;
  udev_enumerate* e = udev_enumerate_new(_udev);
  if (!e) return -1;
  // Stays -1 unless every filter and the scan succeed, which keeps "could not count" apart from a
  // count of 0. The DEVTYPE filter leaves out a device's interfaces, so one camera counts once.
  int n = -1;
  if (udev_enumerate_add_match_subsystem(e, "usb") >= 0 &&
      udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device") >= 0 &&
      udev_enumerate_add_match_sysattr(e, "idVendor", kCanonVendorId) >= 0 && udev_enumerate_scan_devices(e) >= 0) {
    n = 0;
    for (udev_list_entry* it = udev_enumerate_get_list_entry(e); it; it = udev_list_entry_get_next(it)) ++n;
  }
  udev_enumerate_unref(e);
  return n;
}

// ---------------------------------------------------------------- simulated camera

SimulatedCameraUsbSource::SimulatedCameraUsbSource(std::string controlDir) : _dir(std::move(controlDir)) {}

SimulatedCameraUsbSource::~SimulatedCameraUsbSource() = default;

bool SimulatedCameraUsbSource::arm(std::function<void(const UsbChanges&)> onChanges, std::string* error) {
  if (_dir.empty()) {
    if (error) *error = "no control folder";
    return false;
  }
  _onChanges = std::move(onChanges);
  // Taken before watching starts: a camera already attached at this point is the baseline and is
  // not reported as an arrival.
  _present = canonDevicesNow() > 0;
  _watcher = std::make_unique<QFileSystemWatcher>();
  QObject::connect(_watcher.get(), &QFileSystemWatcher::directoryChanged, [this](const QString&) { look(); });
  watchPaths();
  return true;
}

void SimulatedCameraUsbSource::watchPaths() {
  // The folder itself once it exists; its parent until then, to see it made.
  const QString dir = QString::fromStdString(_dir);
  const QString parent = QFileInfo(dir).absolutePath();
  // The parent stays watched even when the folder exists, so a folder that is deleted and made
  // again is noticed and watched anew.
  const QStringList wanted = QFileInfo(dir).isDir() ? QStringList{dir, parent} : QStringList{parent};
  for (const QString& p : wanted)
    if (!_watcher->directories().contains(p) && QFileInfo(p).isDir()) _watcher->addPath(p);
}

void SimulatedCameraUsbSource::look() {
  // Comes before the file check: in a folder just made, a "usb" file written before the watch is
  // found by the check, and one written after it triggers another look.
  watchPaths();
  const bool present = canonDevicesNow() > 0;
  if (present == _present) return;
  _present = present;
  if (_onChanges) _onChanges({present ? UsbChange::Arrived : UsbChange::Left});
}

int SimulatedCameraUsbSource::canonDevicesNow() {
  struct stat st {};
  return ::stat((_dir + "/usb").c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// ---------------------------------------------------------------- together

UsbCameraWatch::UsbCameraWatch(std::vector<std::unique_ptr<UsbCameraSource>> sources) : _sources(std::move(sources)) {}

bool UsbCameraWatch::arm(std::function<void()> appeared, std::function<void()> vanished,
                         std::vector<std::string>* failures) {
  auto onChanges = [appeared, vanished](const UsbChanges& changes) {
    for (UsbChange c : changes) {
      if (c == UsbChange::Arrived && appeared) appeared();
      if (c == UsbChange::Left && vanished) vanished();
    }
  };
  for (auto& s : _sources) {
    std::string why;
    if (s->arm(onChanges, &why))
      _armed.push_back(s.get());
    else if (failures)
      failures->push_back(why);
  }
  return !_armed.empty();
}

int UsbCameraWatch::canonDevicesNow() {
  int total = 0;
  bool counted = false;
  // A source that cannot count is left out of the sum: -1 and 1 give 1, while -1 alone gives -1.
  // Before arm the list is empty and the result is -1.
  for (UsbCameraSource* s : _armed) {
    const int n = s->canonDevicesNow();
    if (n < 0) continue;
    counted = true;
    total += n;
  }
  return counted ? total : -1;
}

}  // namespace orvanta::usb
