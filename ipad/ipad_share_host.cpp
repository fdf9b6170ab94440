/*
 * Adapts the preferences, the main queue and service discovery to what the iPad share and USB
 * tunnel expect, and builds one shared instance of each on first use. The share reads and writes
 * settings through Prefs and is advertised through Announcer, which posts its work to the main
 * thread because the advertisement lives there. The setup and the key path are gathered separately
 * and meet in the shared share's creation.
 */
#include "ipad/ipad_share_host.h"

#include <mutex>

#include "platform/bundle/bundle.h"
#include "platform/discovery/discovery.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

namespace {

class Prefs : public orvanta::ipad::Preferences {
 public:
  explicit Prefs(OrvantaPreferences& p) : p_(p) {}
  bool boolean(const std::string& key) override { return p_.boolForKey(QString::fromStdString(key)); }
  std::optional<std::string> text(const std::string& key) override {
    const QString v = p_.stringForKey(QString::fromStdString(key));
    // A null string becomes nullopt while an empty, non-null one is returned as text, so a caller
    // can tell the two apart.
    if (v.isNull()) return std::nullopt;
    return v.toStdString();
  }
  void setBoolean(const std::string& key, bool value) override { p_.setBool(QString::fromStdString(key), value); }
  void setText(const std::string& key, const std::string& value) override {
    p_.setString(QString::fromStdString(key), QString::fromStdString(value));
  }

 private:
  // Held by reference, so the preferences must outlive this adapter.
  OrvantaPreferences& p_;
};

// The advertisement lives on the main thread; the share's queue asks for it.
class Announcer : public orvanta::ipad::Announcer {
 public:
  void announce(const std::string& name, uint16_t port, const std::string& id) override {
    // The queued block holds the state weakly, so it neither extends the advertisement's life nor
    // starts one once the state is gone.
    std::weak_ptr<State> weak = state_;
    orvanta::mainAsync([weak, name, port, id] {
      auto s = weak.lock();
      if (!s) return;
      // Ends the old advertisement first. The assignment alone would create the new one while the
      // old was still running.
      s->ad.reset();
      s->ad = orvanta::discovery::advertise(
          name, "_orvanta-tether._tcp", port,
          orvanta::ipad::share_txt(id, orvanta::discovery::local_host_name(), port), {});
    });
  }
  void withdraw() override {
    std::weak_ptr<State> weak = state_;
    orvanta::mainAsync([weak] {
      if (auto s = weak.lock()) s->ad.reset();
    });
  }
  // Moving the state into the block lets it die with the block, not on whichever thread drops the
  // announcer.
  ~Announcer() override {
    // The advertisement is the main thread's to end.
    orvanta::mainAsync([s = std::move(state_)] {});
  }

 private:
  struct State {
    std::unique_ptr<orvanta::discovery::Advertisement> ad;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<orvanta::ipad::Preferences> orvanta_ipad_preferences(OrvantaPreferences& prefs) {
  return std::make_shared<Prefs>(prefs);
}

std::shared_ptr<orvanta::ipad::Announcer> orvanta_ipad_announcer() { return std::make_shared<Announcer>(); }

orvanta::ipad::ShareSetup orvanta_ipad_share_setup() {
  orvanta::ipad::ShareSetup s;
  s.main = [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); };
  s.onMainThread = [] { return orvanta::isMainThread(); };
  s.announcer = orvanta_ipad_announcer();
  s.version = orvanta::bundle::shortVersion();
  return s;
}

std::string orvanta_ipad_keys_path() {
  std::string id = orvanta::bundle::bundleIdentifier();
  // With an empty identifier the path would lose its own folder and point straight into
  // Application Support.
  if (id.empty()) id = "com.orvanta.tether";
  return orvanta::folders::applicationSupport() + "/" + id + "/ipad-pairings.txt";
}

std::shared_ptr<OrvantaIPadShare> orvanta_ipad_shared_share() {
  static std::once_flag once;
  static std::shared_ptr<OrvantaIPadShare> share;
  // Callers that arrive during the first call wait here, so none of them returns a null share from
  // a half-finished setup.
  std::call_once(once, [] {
    OrvantaPreferences& prefs = OrvantaPreferences::standard();
    // The folder is looked up whenever the share calls this function, so a changed setting is seen
    // without rebuilding the share.
    share = OrvantaIPadShare::create(
        [&prefs]() -> std::optional<std::string> {
          const QString dir = prefs.stringForKey(QStringLiteral("OrvantaLastTargetDir"));
          if (dir.isNull()) return std::nullopt;
          return dir.toStdString();
        },
        orvanta_ipad_keys_path(), orvanta_ipad_preferences(prefs), std::nullopt, orvanta_ipad_share_setup());
  });
  return share;
}

std::shared_ptr<OrvantaIPadUSB> orvanta_ipad_shared_usb() {
  static std::once_flag once;
  static std::shared_ptr<OrvantaIPadUSB> usb;
  std::call_once(once, [] {
    usb = OrvantaIPadUSB::create("/var/run/usbmuxd", 47816, 3,
                                 [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
  });
  return usb;
}
