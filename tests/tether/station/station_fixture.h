#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mainloop/default_mode_timer.h"
#include "platform/usb/usb_watch.h"
#include "tether/filing/photo_preview.h"
#include "tether/station/station.h"
#include "tether_fixture.h"

// Writes a small file, making its folder when needed.
inline void touch(const QString& path, const QByteArray& bytes = "photo") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A failed open returns from touch only; the calling test is marked failed but runs on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A USB source the test plugs and unplugs by hand.
class FakeUsbSource : public orvanta::usb::UsbCameraSource {
 public:
  bool arm(std::function<void(const orvanta::usb::UsbChanges&)> onChanges, std::string* error) override {
    if (refuse) {
      if (error) *error = "refused";
      return false;
    }
    // Stored only when arming succeeds. Calling plug or unplug on a source that refused, or was
    // not armed yet, invokes an empty std::function, which throws.
    handler = std::move(onChanges);
    return true;
  }
  int canonDevicesNow() override { return devices; }
  void plug(int n = 1) {
    // The count moves before the handler runs, so a watch that asks canonDevicesNow inside the
    // callback gets the new number. Several devices at once still report one change.
    devices += n;
    handler({orvanta::usb::UsbChange::Arrived});
  }
  void unplug(int n = 1) {
    devices -= n;
    handler({orvanta::usb::UsbChange::Left});
  }
  std::function<void(const orvanta::usb::UsbChanges&)> handler;
  int devices = 0;
  bool refuse = false;
};

// The connection of TetherTest with the tethering facet attached: its
// arrival watch, watchdog and USB watch on the same manual clock.
class StationTest : public TetherTest {
 public:
  void SetUp() override {
    TetherTest::SetUp();
    clock.advance(1000);  // times of 0 mean "none" to the watches
    orvanta::setModalLoopProbe([this] { return modalUp; });
    makeStation();
  }
  void TearDown() override {
    // The station goes before the base teardown, and the probe is cleared because its lambda
    // captures this fixture.
    station.reset();
    orvanta::setModalLoopProbe(nullptr);
    TetherTest::TearDown();
  }

  // Tests that call make() call this again afterwards, so that the new station is attached to the
  // current connection.
  void makeStation() {
    OrvantaStationHooks h;
    h.setStatus = [this](const QString& text, const QString& kind) { statuses.push_back({text, kind}); };
    h.fieldLog = [this](const QString& m) { logs.push_back(m); };
    h.refreshCameraStatus = [this] { ++cardRefreshes; };
    h.showAlert = [this](const QString& title, const QString& message) { alerts.push_back(title + "|" + message); };
    h.runSheetWithTitle = [this](const QString& title, const QString& message, const QStringList& buttons, long d,
                                 QWidget*) {
      sheetRequests.push_back({title, message, buttons, d});
      // Up while answerSheet runs, so the modal loop probe reports a sheet for anything the answer
      // sets off.
      modalUp = true;
      const long code = answerSheet ? answerSheet() : 1001;
      modalUp = false;
      return code;
    };
    h.setAutoConnectMenuChecked = [this](bool on) { menuChecked = on; };
    h.makeUsbWatch = [this]() -> std::unique_ptr<orvanta::usb::UsbCameraWatch> {
      if (noUsbWatch) return nullptr;
      std::vector<std::unique_ptr<orvanta::usb::UsbCameraSource>> sources;
      auto a = std::make_unique<FakeUsbSource>();
      auto b = std::make_unique<FakeUsbSource>();
      // The raw pointers are taken before the unique_ptrs move into the watch, which owns the
      // sources from then on. usbA and usbB therefore stay null until the station first asks for a
      // watch.
      usbA = a.get();
      usbB = b.get();
      usbA->devices = devicesAtStart;
      usbB->refuse = secondSourceRefuses;
      sources.push_back(std::move(a));
      sources.push_back(std::move(b));
      return std::make_unique<orvanta::usb::UsbCameraWatch>(std::move(sources));
    };
    h.applyPreviewToPane = [this](const QImage&, const QString& path, const QString& counter, bool raw,
                                  const QString& format) { applied.push_back({path, counter, raw, format}); };
    h.showJumpFlash = [this](const QString& text) {
      flashes << text;
      flashUp = true;
      return true;
    };
    h.fadeJumpFlash = [this](std::function<bool()> stillCurrent) {
      if (stillCurrent()) flashUp = false;
    };
    h.decodePreview = [this](const QString& path) {
      decoded << QFileInfo(path).fileName();
      decodeThreads.push_back(std::this_thread::get_id());
      return previewImageForPath(path);
    };
    // Set holdBackground and then call makeStation again to have an effect; the held functions run
    // only when the test calls them.
    if (holdBackground) h.runInBackground = [this](std::function<void()> fn) { background.push_back(std::move(fn)); };
    h.rangeBarActive = [this] { return rangeBar; };
    h.rangeBarBusy = [this] { return rangeBarBusy; };
    h.importMarkFirst = [this] { marks << "first"; };
    h.importMarkLast = [this] { marks << "last"; };
    h.updateRangeBarControls = [this] { ++rangeBarRefreshes; };
    station = std::make_unique<OrvantaTetherStation>(h, *prefs);
    station->attachConnection(*t);
  }

  struct SheetRequest {
    QString title, message;
    QStringList buttons;
    long destructive;
  };

  std::unique_ptr<OrvantaTetherStation> station;
  FakeUsbSource* usbA = nullptr;
  FakeUsbSource* usbB = nullptr;
  int devicesAtStart = 0;
  bool noUsbWatch = false, secondSourceRefuses = false;
  bool modalUp = false;
  bool menuChecked = false;
  int cardRefreshes = 0;
  std::function<long()> answerSheet;
  // Preview.
  struct Applied {
    QString path, counter;
    bool raw;
    QString format;
  };
  std::vector<Applied> applied;
  QStringList flashes, decoded, marks;
  std::vector<std::thread::id> decodeThreads;
  bool flashUp = false;
  bool holdBackground = false;
  std::vector<std::function<void()>> background;
  bool rangeBar = false, rangeBarBusy = false;
  int rangeBarRefreshes = 0;
  std::vector<SheetRequest> sheetRequests;
};
