#pragma once
// The application-wide watches the controller installs at launch: a window
// becoming key releases an empty search field.
#include <QObject>
#include <QMetaObject>

class OrvantaAppDelegate;

class OrvantaEventMonitors : public QObject {
 public:
  explicit OrvantaEventMonitors(OrvantaAppDelegate& app);
  ~OrvantaEventMonitors() override;

  // Observes windows becoming key and schedules one release of an empty
  // search field on the main queue.
  void install();
  // Removes what install() set up (quit).
  void remove();
  bool installed() const { return _installed; }

  // What a window becoming key does: a release, later, on the main queue.
  void windowBecameKey();

 private:
  OrvantaAppDelegate& _app;
  QMetaObject::Connection _becameKey;
  bool _installed = false;
};
