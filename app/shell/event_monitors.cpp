/*
 * Turns application-wide notifications and raw key and mouse events into calls on a table of hooks
 * that other subsystems bind. The observers are registered once and stay until destruction, while
 * install() and remove() put in and take out the event filter and the focus-window connection. An
 * event passes through eventFilter, which drops the repeats made by propagation to parents, and a
 * key then goes to routeKey, where the first rule that applies decides. The hooks are called
 * without a test for empty, which holds because the constructor gives each one a default.
 */
#include "app/shell/event_monitors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "base/qt/qt_values.h"
#include "base/text.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_sections.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

// The walk begins one step away and skips hidden sections. With 5 sections, current 1, step 1 and
// section 2 hidden, it passes 2 and returns 3; from 0 with step -1 the loop never runs and the
// answer is empty. An empty predicate means that nothing is hidden.
std::optional<long> orvantaSettingsArrowTarget(long current, long step, long count,
                                               const std::function<bool(long)>& hidden) {
  for (long i = current + step; i >= 0 && i < count; i += step)
    if (!hidden || !hidden(i)) return i == current ? std::nullopt : std::optional<long>(i);
  return std::nullopt;
}

QString orvantaCharactersIgnoringModifiers(int key, Qt::KeyboardModifiers modifiers) {
  if (key <= 0 || key >= 0x01000000) return {};  // function, arrow and modifier keys have no characters here
  const QString c = QString(QChar(char16_t(key)));
  // Qt gives a letter key the same code whatever Shift does, so the case is rebuilt from the
  // modifiers: Key_A gives "a", and "A" with Shift. Digits and signs are returned as their code
  // says.
  if (c.at(0).isLetter()) return modifiers & Qt::ShiftModifier ? c.toUpper() : c.toLower();
  return c;
}

// Only empty entries are filled, so hooks bound earlier are kept. A new hook needs a line here, or
// its first call while unbound throws std::bad_function_call.
void OrvantaMonitorHooks::fillDefaults() {
  auto orNothing = [](auto& f, auto fallback) {
    if (!f) f = fallback;
  };
  orNothing(startNewShoot, [] {});
  orNothing(requestAlbumSwitchTo, [](const QString&, const QString&) {});
  orNothing(resumePreviousShoot, [] {});
  orNothing(listPulled, [](const QVariantMap&) {});
  orNothing(mediaRefreshDone, [](const QVariantMap&) {});
  orNothing(applyLineupRefresh, [](const QVariantList&) {});
  orNothing(stageOnNowAnnounced, [](const QVariantMap&) {});
  orNothing(stageCallStateChanged, [](const QVariantMap&) {});
  orNothing(stageStatusReceived, [](const QVariantMap&) {});
  orNothing(refreshStageChip, [] {});
  orNothing(beginSplitForModelRow, [](long) {});
  orNothing(noteFavoriteModifierKey, [](quint32, bool, Qt::KeyboardModifiers, double, bool, bool) {});
  orNothing(noteKeyPressForFavoriteModifier, [] {});
  orNothing(favoriteKeyFiresForCharacters, [](const QString&, Qt::KeyboardModifiers, bool, bool) { return false; });
  orNothing(saveFavoriteImage, [] {});
  orNothing(handlePreviewKeyCode, [](int, const QString&, Qt::KeyboardModifiers, bool) { return false; });
  // A null window makes routeKey skip its Settings branch, so the section hooks are not asked
  // until there is a window.
  orNothing(settingsWindow, []() -> QWidget* { return nullptr; });
  orNothing(settingsSection, [] { return 0L; });
  orNothing(showSettingsSection, [](long) {});
  orNothing(showAlert, [](const QString&, const QString&) {});
}

namespace {

// A null widget, as when nothing has the focus, gives false, because qobject_cast passes null
// through.
bool isTextWidget(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

OrvantaEventMonitors::OrvantaEventMonitors(OrvantaAppDelegate& app) : _app(app) { _hooks.fillDefaults(); }

// The filter and the observers both refer to this object, so both are withdrawn before its members
// go.
OrvantaEventMonitors::~OrvantaEventMonitors() {
  remove();
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

void OrvantaEventMonitors::observe(const char* name, std::function<void(const QVariantMap&)> handler) {
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(name), this, [handler = std::move(handler)](const OrvantaNotification& n) { handler(n.userInfo); });
}

// The guard prevents a second set of observers. The handlers look up _hooks when a notification
// arrives, so a hook may be bound after this call.
void OrvantaEventMonitors::registerNotificationObservers() {
  if (_observing) return;
  _observing = true;
  observe("OrvantaOnlineStartNewShootRequested", [this](const QVariantMap&) { _hooks.startNewShoot(); });
  observe("OrvantaAlbumSwitchRequested", [this](const QVariantMap& p) {
    const auto id = orvanta_variant_text(p.value(QStringLiteral("id")));
    if (!id) return;
    // A request without an id is dropped above; one without a name uses the id as the name.
    _hooks.requestAlbumSwitchTo(*id, orvanta_variant_text(p.value(QStringLiteral("name"))).value_or(*id));
  });
  observe("OrvantaShootResumeRequested", [this](const QVariantMap&) { _hooks.resumePreviousShoot(); });
  observe("OrvantaOnlineListOnScreenRequest", [this](const QVariantMap& p) {
    const OrvantaAnswer answer = orvanta_answer_from(p);
    if (!answer) return;
    QStringList names;
    for (const auto& row : _app.list()._listData._rows) {
      // Rows with an empty first cell are left out, but a cell that is not valid UTF-8 adds an
      // empty string. First cells "Ann", "" and a malformed one give two entries: "Ann" and "".
      if (row.empty() || row[0].empty()) continue;
      names << (orvanta_is_valid_utf8(row[0]) ? QString::fromStdString(row[0]) : QString(QLatin1String("")));
    }
    answer->insert(QStringLiteral("names"), names);
  });
  observe("OrvantaOnlineListPulled", [this](const QVariantMap& p) { _hooks.listPulled(p); });
  observe("OrvantaOnlineRefreshDone", [this](const QVariantMap& p) { _hooks.mediaRefreshDone(p); });
  observe("OrvantaOnlineLineupRefreshed", [this](const QVariantMap& p) {
    const QVariant rows = p.value(QStringLiteral("rows"));
    // The type is tested first because toList() on an unsuitable value gives an empty list, which
    // would reach the merge as a line-up with no rows.
    if (rows.typeId() == QMetaType::QVariantList || rows.typeId() == QMetaType::QStringList)
      _hooks.applyLineupRefresh(rows.toList());
  });
  observe("OrvantaVoiceStatus", [this](const QVariantMap& p) {
    const QVariant allowed = p.value(QStringLiteral("allowed"));
    // A missing or non-boolean value leaves the last answer standing; toBool() on it would wrongly
    // report false.
    if (allowed.typeId() == QMetaType::Bool) _voiceAllowed = allowed.toBool();
  });
  observe("OrvantaStageCallOnNow", [this](const QVariantMap& p) { _hooks.stageOnNowAnnounced(p); });
  observe("OrvantaStageCallState", [this](const QVariantMap& p) { _hooks.stageCallStateChanged(p); });
  observe("OrvantaStageCallStatus", [this](const QVariantMap& p) { _hooks.stageStatusReceived(p); });
  observe("OrvantaSplitFolderRequested", [this](const QVariantMap&) {
    const long row = _app.list()._selectedRow;
    // The selection is checked against the current rows: with 10 rows, -1 and 10 both lead to the
    // alert.
    if (row < 0 || row >= long(_app.list()._listData._rows.size())) {
      _hooks.showAlert(QStringLiteral("Which folder?"),
                       QString::fromUtf8("Select the name whose folder holds two performances, then choose Split a "
                                         "Folder… again. You can also right-click the name in the list."));
      return;
    }
    _hooks.beginSplitForModelRow(row);
  });
}

void OrvantaEventMonitors::install() {
  if (_installed) return;
  _installed = true;
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    _becameKey = QObject::connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
      // The signal also comes with null when no window of the application has the focus; that is
      // not a window becoming key.
      if (w) windowBecameKey();
    });
    gui->installEventFilter(this);
  }
  // The signal reports only later changes, so the window already in front is handled here.
  windowBecameKey();
}

void OrvantaEventMonitors::remove() {
  if (!_installed) return;
  _installed = false;
  QObject::disconnect(_becameKey);
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void OrvantaEventMonitors::windowBecameKey() {
  OrvantaAppDelegate* app = &_app;
  QPointer<OrvantaEventMonitors> self(this);
  // The work runs later, when this object may be gone; the guarded pointer is tested before the
  // delegate is used.
  orvanta::mainAsync([self, app] {
    if (!self) return;
    if (OrvantaMainWindow* w = app->shell().mainWindow()) w->releaseSearchBoxIfEmpty();
  });
}

bool OrvantaEventMonitors::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseButtonPress) return false;
  // The window's own delivery is followed by the widget's; act on that one,
  // and once: an ignored event travels on to the parents.
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target) return false;
  // A key press ignored by a line edit comes back with the same event for its parent, an ancestor
  // of the last target, and is not routed twice. _lastEvent is only compared, never dereferenced,
  // since that event may no longer exist.
  if (event == _lastEvent && _lastTarget && target != _lastTarget && type == _lastType &&
      target->isAncestorOf(_lastTarget))
    return false;
  _lastEvent = event;
  _lastTarget = target;
  _lastType = type;
  if (type == QEvent::MouseButtonPress) {
    clickedAt(target, static_cast<QMouseEvent*>(event));
    return false;
  }
  return routeKey(target, static_cast<QKeyEvent*>(event));
}

void OrvantaEventMonitors::clickedAt(QWidget* target, QMouseEvent* e) {
  OrvantaMainWindow* w = _app.shell().mainWindow();
  if (e->button() != Qt::LeftButton || !w || !w->_window || target->window() != w->_window) return;
  if (!w->searchBoxHasFocus()) return;
  QLineEdit* field = w->_searchField;
  if (target == field || field->isAncestorOf(target)) return;
  OrvantaAppDelegate* app = &_app;
  orvanta::mainAsync([app] {
    OrvantaMainWindow* w = app->shell().mainWindow();
    // The focus is asked for again because the click itself may have moved it in the meantime.
    if (w && w->searchBoxHasFocus()) w->releaseSearchBox();
  });
}

// True keeps the key from its target. The order of the rules matters: Up and Down move the grid
// selection even during text editing, while Space does so only outside text fields and with no
// modal window.
bool OrvantaEventMonitors::routeKey(QWidget* target, QKeyEvent* e) {
  const bool editing = isTextWidget(QApplication::focusWidget());
  const bool modalUp = QApplication::activeModalWidget() != nullptr;
  const int key = e->key();
  if (isModifierKey(key)) {
    // Both press and release are reported, with the time in seconds: a timestamp of 1500
    // milliseconds is passed on as 1.5.
    _hooks.noteFavoriteModifierKey(e->nativeVirtualKey(), e->type() == QEvent::KeyPress, e->modifiers(),
                                   double(e->timestamp()) / 1000.0, editing, modalUp);
    return false;
  }
  if (e->type() != QEvent::KeyPress) return false;
  _hooks.noteKeyPressForFavoriteModifier();

  // Without this, a keypad arrow would fail the NoModifier test below.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (QWidget* settings = _hooks.settingsWindow(); settings && settings->isActiveWindow()) {
    if (target->window() != settings) return false;
    if (!editing && mods == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      const long current = _hooks.settingsSection();
      if (auto next = orvantaSettingsArrowTarget(current, key == Qt::Key_Down ? 1 : -1,
                                                 long(settingsSectionTitles().size()), settingsSectionHidden))
        _hooks.showSettingsSection(*next);
      // At either end of the list no section is shown, but the arrow is still consumed.
      return true;
    }
    return false;
  }
  OrvantaMainWindow* w = _app.shell().mainWindow();
  QWidget* window = target->window();
  if (window && (!w || window != w->_window)) return false;

  if (w && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    w->moveGridSelectionBy(key == Qt::Key_Up ? -1 : 1);
    return true;
  }
  bool toFavourite = false;
  // Escape is consumed only when it releases the search field. Otherwise it goes on to the hooks
  // below, with empty characters, so they must know it by its key code or by that empty string.
  if (key == Qt::Key_Escape) {
    if (w && w->searchBoxHasFocus()) {
      w->releaseSearchBox();
      return true;
    }
    toFavourite = true;
  }
  if (!toFavourite && key == Qt::Key_Space && !editing && !modalUp && w) {
    w->moveGridSelectionBy(1);
    return true;
  }
  const QString chars = orvantaCharactersIgnoringModifiers(key, mods);
  if (_hooks.favoriteKeyFiresForCharacters(chars, mods, editing, modalUp)) {
    _hooks.saveFavoriteImage();
    return true;
  }
  const Qt::KeyboardModifiers commandOptionControl = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  if (chars.toLower() == QLatin1String("m") && !editing && !modalUp && w && w->_voiceAvailable &&
      !(mods & commandOptionControl)) {
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaVoiceToggleMute"));
    return true;
  }
  if (editing) return false;
  return _hooks.handlePreviewKeyCode(key, chars, mods, modalUp);
}
