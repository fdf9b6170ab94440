#include "app/shell/event_monitors.h"

#include <QGuiApplication>
#include <QWindow>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "platform/mainloop/main_queue.h"

OrvantaEventMonitors::OrvantaEventMonitors(OrvantaAppDelegate& app) : _app(app) {}

OrvantaEventMonitors::~OrvantaEventMonitors() { remove(); }

void OrvantaEventMonitors::install() {
  if (_installed) return;
  _installed = true;
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    _becameKey = QObject::connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
      if (w) windowBecameKey();
    });
  windowBecameKey();
}

void OrvantaEventMonitors::remove() {
  if (!_installed) return;
  _installed = false;
  QObject::disconnect(_becameKey);
}

void OrvantaEventMonitors::windowBecameKey() {
  OrvantaAppDelegate* app = &_app;
  QPointer<OrvantaEventMonitors> self(this);
  orvanta::mainAsync([self, app] {
    if (!self) return;
    if (OrvantaMainWindow* w = app->shell().mainWindow()) w->releaseSearchBoxIfEmpty();
  });
}
