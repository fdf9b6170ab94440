#pragma once
// The controller's receiving end for application-wide requests and reports
// (the notification observers) and the application-wide watches: the key
// routing, the click that releases the search field, and a window becoming
// key. Main thread.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class OrvantaAppDelegate;
class QKeyEvent;
class QMouseEvent;
class QWidget;

// The Settings window's arrow walk from the current section one step at a
// time over the hidden sections; nothing at either end of the list.
std::optional<long> orvantaSettingsArrowTarget(long current, long step, long count,
                                               const std::function<bool(long)>& hidden);

// The characters of a key press without modifiers but Shift, as the rules
// compare them.
QString orvantaCharactersIgnoringModifiers(int key, Qt::KeyboardModifiers modifiers);

// What the observers and the key routing hand to other subsystems. Every
// entry has a least form that does nothing (answers NO) until its subsystem
// binds it.
struct OrvantaMonitorHooks {
  // Shoot sessions.
  std::function<void()> startNewShoot;
  std::function<void(const QString& id, const QString& name)> requestAlbumSwitchTo;
  std::function<void()> resumePreviousShoot;
  // Online account and event data.
  std::function<void(const QVariantMap&)> listPulled;
  std::function<void(const QVariantMap&)> mediaRefreshDone;
  std::function<void(const QVariantList&)> applyLineupRefresh;
  // Veriz Arad.
  std::function<void(const QVariantMap&)> stageOnNowAnnounced;
  std::function<void(const QVariantMap&)> stageCallStateChanged;
  std::function<void(const QVariantMap&)> stageStatusReceived;
  std::function<void()> refreshStageChip;
  // Photo operations.
  std::function<void(long row)> beginSplitForModelRow;
  // Favourites and the preview.
  // A modifier key alone went down or up (its native key symbol), and any
  // other key press (a modifier held with it is then no tap).
  std::function<void(quint32 nativeKeysym, bool pressed, Qt::KeyboardModifiers, double timestamp, bool editingText,
                     bool modalUp)>
      noteFavoriteModifierKey;
  std::function<void()> noteKeyPressForFavoriteModifier;
  std::function<bool(const QString& characters, Qt::KeyboardModifiers, bool editingText, bool modalUp)>
      favoriteKeyFiresForCharacters;
  std::function<void()> saveFavoriteImage;
  std::function<bool(int key, const QString& characters, Qt::KeyboardModifiers, bool modalUp)> handlePreviewKeyCode;
  // The Settings window (none until it is built) and its sections.
  std::function<QWidget*()> settingsWindow;
  std::function<long()> settingsSection;
  std::function<void(long)> showSettingsSection;
  // An alert that returns at once.
  std::function<void(const QString& title, const QString& message)> showAlert;

  void fillDefaults();
};

class OrvantaEventMonitors : public QObject {
 public:
  explicit OrvantaEventMonitors(OrvantaAppDelegate& app);
  ~OrvantaEventMonitors() override;

  OrvantaMonitorHooks& hooks() { return _hooks; }

  // Launch step 2: the application's notification observers, for good.
  void registerNotificationObservers();
  // Launch step 7: the window-became-key observer, one release of an empty
  // search field, the key and click monitors.
  void install();
  // Quit: the monitors go (the observers stay).
  void remove();
  bool installed() const { return _installed; }

  // What a window becoming key does: a release, later, on the main queue.
  void windowBecameKey();

  // Whether Settings ▸ Voda Zozur's Enabled can be clicked, as the voice
  // controller last said (OrvantaVoiceStatus "allowed"); none until it spoke.
  // Heard from the launch on: it speaks again only when something changes.
  std::optional<bool> _voiceAllowed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True when the key press is consumed.
  bool routeKey(QWidget* target, QKeyEvent* e);
  void clickedAt(QWidget* target, QMouseEvent* e);
  void observe(const char* name, std::function<void(const QVariantMap&)> handler);

  OrvantaAppDelegate& _app;
  OrvantaMonitorHooks _hooks;
  QMetaObject::Connection _becameKey;
  bool _installed = false;
  bool _observing = false;
  const QEvent* _lastEvent = nullptr;  // propagation to parents is one event
  QPointer<QWidget> _lastTarget;
  int _lastType = 0;
};
