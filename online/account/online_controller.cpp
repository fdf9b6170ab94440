/*
 * Creates the application's one online controller, starts it and takes it down, and turns JSON
 * values, ids and paths into the forms the online code compares and stores. registerForLaunch()
 * waits for the end of the launch, builds the controller and calls start(), unless another station
 * has the profile. start() restores the preferences, registers the observers, opens the database
 * on the engine queue, loads the stored tokens and sets the timers going. State shared with the
 * engine passes through a locked snapshot, and callbacks hold a weak copy of _alive so that they
 * do nothing once the controller is gone.
 */
#include "online/account/online_controller.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>
#include <QMenu>
#include <QWidget>
#include <cmath>

#include "base/field_log.h"
#include "kit/sheets.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/db/db.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

using orvanta::online::Tokens;

namespace {

// Null until the launch has finished, and still null afterwards when the station lock was refused.
// Its address also serves as the observer's identity in registerForLaunch().
OrvantaOnlineController* g_shared = nullptr;
// Built on first use, so a factory can be set before any other static of this file is needed.
OrvantaOnlineEngineFactory& engineFactory() {
  static OrvantaOnlineEngineFactory f;
  return f;
}
// Empty unless a test sets it; the launch then makes a plain controller.
std::function<OrvantaOnlineController*()>& launchFactory() {
  static std::function<OrvantaOnlineController*()> f;
  return f;
}

// Opens an address with the desktop's opener, the address its one argument.
bool openWithDesktop(const QString& url) {
  // No shell reads the address on its way, so characters such as & or ; in it stay part of the one
  // argument. True means that the opener started, not that a page was shown.
  return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{url});
}

// Signed and unsigned integers keep their full 64 bits instead of passing through a double, which
// would round large ids. Arrays and objects are converted all the way down.
QVariant json_to_variant(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string: return QString::fromStdString(j.get<std::string>());
    case nlohmann::json::value_t::boolean: return j.get<bool>();
    case nlohmann::json::value_t::number_integer: return QVariant::fromValue<qlonglong>(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return QVariant::fromValue<qulonglong>(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return j.get<double>();
    case nlohmann::json::value_t::array: {
      QVariantList l;
      for (const auto& e : j) l << json_to_variant(e);
      return l;
    }
    case nlohmann::json::value_t::object: {
      QVariantMap m;
      for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), json_to_variant(*it));
      return m;
    }
    // A JSON null ends here: inside an object its key stays in the map, with an invalid value.
    default: return QVariant();
  }
}

}  // namespace

// ---------------------------------------------------------------- free functions

QVariant orvanta_json_variant(const nlohmann::json& value) { return json_to_variant(value); }

// No value means that the body did not parse as an object; an empty map means that it did and had
// no entries, as with "{}".
std::optional<QVariantMap> orvanta_json_object_variant(const std::string& body) {
  const auto o = orvanta::online::parse_object(body);
  if (!o) return std::nullopt;
  return json_to_variant(*o).toMap();
}

// Gives one text for an id however it was stored: 7, "7" and 7.0 all become "7", so ids from the
// service, the preferences and a notification can be compared. An unlisted type gives an empty
// text.
QString orvanta_album_id_text(const QVariant& id) {
  switch (id.typeId()) {
    case QMetaType::QString: return id.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long: return QString::number(id.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong: return QString::number(id.toULongLong());
    case QMetaType::Double: {
      const double d = id.toDouble();
      // Whole numbers below 1e15 are exact in a double and are printed as integers. Others keep 17
      // significant digits, enough to tell any two doubles apart: 12.5 stays "12.5".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qlonglong(d));
      return QString::number(d, 'g', 17);
    }
    case QMetaType::Bool: return id.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default: return {};
  }
}

// Gives the bytes that Qt uses for the name on disk, or UTF-8 if that encoding yields nothing. A
// value that is no string, or an empty one, gives an empty path.
std::string orvanta_disk_path(const QVariant& text) {
  if (text.typeId() != QMetaType::QString) return {};
  const QString s = text.toString();
  if (s.isEmpty()) return {};
  const QByteArray encoded = QFile::encodeName(s);
  if (!encoded.isEmpty()) return encoded.toStdString();
  return s.toUtf8().toStdString();
}

// Made on the first call and stored, so later calls with the same preferences return the same id.
// Removing the key leads to a new one.
std::string orvanta_install_id(OrvantaPreferences& prefs) {
  const QString key = QStringLiteral("OrvantaOnlineInstallId");
  QString id = prefs.stringForKey(key);
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    prefs.setString(key, id);
  }
  return id.toStdString();
}

std::string orvanta_install_id() { return orvanta_install_id(OrvantaPreferences::standard()); }

// ---------------------------------------------------------------- creation

OrvantaOnlineController::OrvantaOnlineController(OrvantaOnlineDeps deps) : _deps(std::move(deps)) {
  // Only what the caller left empty is filled in, so a test's own store, clock or transport stays
  // in use.
  if (!_deps.secrets) _deps.secrets = orvanta::online::make_secret_service_store();
  if (!_deps.makeTransport) _deps.makeTransport = [] { return orvanta::online::make_foundation_transport(); };
  if (!_deps.openURL) _deps.openURL = openWithDesktop;
  if (!_deps.runSheet)
    _deps.runSheet = [](const QString& title, const QString& message, const QStringList& buttons, long destructive) {
      return OrvantaSheets::runSheetWithTitle(title, message, buttons, destructive);
    };
  if (!_deps.modifiers) _deps.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (!_deps.wallClock) _deps.wallClock = &orvanta::systemClock();
  if (!_deps.shortVersion) _deps.shortVersion = [] { return orvanta::bundle::shortVersion(); };
  // Sign-in has a serial queue of its own, so it does not wait behind engine work. It exists from
  // here on, while the engine queue is made in start().
  _signInQueue = std::make_unique<orvanta::SerialQueue>("com.orvanta.tether.online.signin");
  if (!_deps.makeEngine) _deps.makeEngine = engineFactory();
  if (!_deps.makeNetworkPath) _deps.makeNetworkPath = orvanta::netpath::systemNetworkPath;
  if (!_deps.makeSleepWatch) _deps.makeSleepWatch = orvanta::power::systemSleepWatch;
  if (!_deps.keepAwake) _deps.keepAwake = orvanta::power::systemKeepAwake();
  if (!_deps.randomFraction) _deps.randomFraction = [] { return QRandomGenerator::global()->generateDouble(); };
  // Made last, so the engine is handed a controller whose dependencies are complete; the database
  // is not open yet. With no factory set _engine stays null, which is why it is tested before use.
  if (_deps.makeEngine) _engine = _deps.makeEngine(*this);
}

// Counts only for controllers built afterwards, and only where their dependencies bring no
// makeEngine.
void OrvantaOnlineController::setEngineFactory(OrvantaOnlineEngineFactory factory) {
  engineFactory() = std::move(factory);
}

OrvantaOnlineController::~OrvantaOnlineController() {
  // Only tests end a controller; the application's lives until the process ends.
  // Its requests still under way finish first (each is bounded).
  _backgroundWork->waitFor(120);
  // Veriz Arad's relay and hubs end with it; a cancelled stream's thread ends soon after.
  if (_started) {
    closeStageSocket();
    stopHubBrowsing();
    orvanta::online::event_streams_idle_within(5);
  }
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  // From here on callbacks holding the weak copy find it expired and return, before the windows
  // and members they would use are taken apart.
  _alive.reset();
  if (_loginWindow) delete _loginWindow.data();
  if (_albumWindow) delete _albumWindow.data();
  delete _onlineMenu.data();
  _signInQueue.reset();
  // The engine's transfers end first; then its queued work runs out.
  if (_engine) _engine->shutdown();
  // The queue goes before the engine because its jobs hold a plain pointer to the controller and
  // may still use _engine.
  _engineQueue.reset();
  _engine.reset();
}

// Must run before the launch-finished notification is posted, or no controller is made. Further
// calls do nothing, so the observer is added once.
void OrvantaOnlineController::registerForLaunch() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // libcurl and OpenSSL are set up here, on the main thread before any other:
  // set up on a pool thread, OpenSSL's state stays with that thread.
  orvanta::online::http_global_init();
  OrvantaNotificationCenter::defaultCenter().addObserver(
      kNSApplicationDidFinishLaunchingNotification, &g_shared, [](const OrvantaNotification& n) {
        if (g_shared) return;
        const QString lock = n.userInfo.value(kOrvantaLaunchStationLock).toString();
        // A second station quits at once: it must not upload beside the first.
        if (lock == QLatin1String("refused")) {
          orvanta_field_log("[Orvanta][UPLOAD] another station runs on this profile — the online side stays off");
          return;
        }
        g_shared = launchFactory() ? launchFactory()() : new OrvantaOnlineController();
        // Set before start(), which reads it while opening the database. Only "held" allows old
        // leases to be freed; with a missing or other value the controller starts but leaves them
        // alone.
        g_shared->_launchHoldsStationLock = lock == QLatin1String("held");
        g_shared->start();
      });
}

// May be null, before the launch is finished or after a refused lock, so callers have to test it.
OrvantaOnlineController* OrvantaOnlineController::shared() { return g_shared; }

void OrvantaOnlineController::setLaunchFactoryForTesting(std::function<OrvantaOnlineController*()> factory) {
  launchFactory() = std::move(factory);
}

// Drops the pointer without deleting the controller; that stays with whoever owns it.
void OrvantaOnlineController::forgetSharedForTesting() { g_shared = nullptr; }

OrvantaPreferences& OrvantaOnlineController::prefs() const {
  return _deps.preferences ? *_deps.preferences : OrvantaPreferences::standard();
}

double OrvantaOnlineController::wallNow() const { return _deps.wallClock->wallNow(); }

// The observer is registered under this controller, so the destructor's single
// removeObservers(this) takes them all away. The weak copy covers a call that still arrives after
// _alive is reset.
void OrvantaOnlineController::registerObserver(const QString& name, std::function<void(const QVariantMap&)> handler) {
  std::weak_ptr<int> alive = _alive;
  OrvantaNotificationCenter::defaultCenter().addObserver(name, this, [alive, handler](const OrvantaNotification& n) {
    if (!alive.expired()) handler(n.userInfo);
  });
}

// The three values are copied under one lock, so a reader holding it never sees a new token beside
// an old album. It has to be called again after any of them changes, or the snapshot keeps the old
// ones.
void OrvantaOnlineController::publishEngineSnapshot() {
  std::lock_guard<std::mutex> l(_snapshotMu);
  _snapshot.signedIn = _signedIn;
  _snapshot.albumId = _selectedAlbumId;
  _snapshot.token = _tokens.access_token;
}

// ---------------------------------------------------------------- start

void OrvantaOnlineController::start() {
  // A second start would replace the queue and the database while they are in use.
  if (_started) return;
  _started = true;
  OrvantaPreferences& p = prefs();

  _stageVersion = _stageContentVersion = _stageRelayVersion = _stageSeenLineup = -1;
  stageScheduleIn(2);
  stageConnectIn(3);
  _stageTurnedOn = p.boolForKey(QStringLiteral("OrvantaStageCallTurnedOn"));

  registerObserver(kOrvantaStageCallSetTurnedOn, [this](const QVariantMap& info) {
    setStageCallTurnedOn(info.value(QStringLiteral("on")).toBool());
  });

  _env = orvanta::online::current_build_env();
  _voiceOffered.store(-1);
  {
    const QString stored = p.stringForKey(accountDefaultsKey());
    // A null string means no account key, while an empty one that is not null is kept as a key.
    _accountKey = stored.isNull() ? std::nullopt : std::optional<QString>(stored);
  }
  _signedIn = false;
  _dbOk = false;
  _engineBusy = false;
  _sessionId.store(0);
  _ingestedTotal = _uploadedTotal = _queuedCount = 0;
  _accountLine.clear();
  _accountName.reset();
  _lastUploadNote.clear();
  _storageRemainingBytes.store(-1);
  _storagePercentUsed.store(0);
  _storageFull.store(false);
  _galleryIds.clear();

  setUpControlPlane();

  // Sync is on until someone chooses otherwise. The stored value is asked for first because a
  // plain bool cannot tell "never set" from "off".
  _syncEnabled = p.hasStoredValue(QStringLiteral("OrvantaMediaSyncEnabled"))
                     ? p.boolForKey(QStringLiteral("OrvantaMediaSyncEnabled"))
                     : true;
  _uploadsPaused = p.boolForKey(QStringLiteral("OrvantaMediaUploadsPaused"));

  // The application's requests, in the order of the interface's table.
  registerApplicationObservers();

  _engineQueue = std::make_unique<orvanta::SerialQueue>("com.orvanta.tether.online.engine");

  // With an environment that does not validate no database is made and _dbOk stays false; the rest
  // of the start still runs.
  if (orvanta::online::validate_env(_env).ok) {
    const std::string folder = orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline";
    orvanta::folders::makePath(folder);
    orvanta::Clock* wall = _deps.wallClock;
    // The database counts time in whole millionths of the clock's unit: 1.5 becomes 1500000. The
    // lambda holds the clock itself, which must outlive the database.
    _db = std::make_unique<orvanta::online::Db>(
        [wall] { return static_cast<int64_t>(wall->wallNow() * 1e6); });
    const std::string path = folder + "/online-" + _env.env_id + ".db";
    bool opened = false;
    // Waits for the job, so the locals may be captured by reference and the result is settled
    // before the lines below rely on it.
    _engineQueue->sync([this, &path, &opened] {
      opened = _db->open(path);
      // Set inside the job too, so it is already right when adoptRememberedSession() runs at its
      // end.
      _dbOk = opened;
      // One station runs per profile: with its lock held, every lease left
      // is a killed run's, and its uploads need not wait for it to run out.
      if (opened && _launchHoldsStationLock) {
        const int32_t freed = _db->release_leases_of_ended_runs(_env.env_id);
        if (freed > 0)
          orvanta_field_logf("[Orvanta][UPLOAD] {} upload{} an earlier run had in hand {} free again", freed,
                             freed == 1 ? "" : "s", freed == 1 ? "is" : "are");
      }
      adoptRememberedSession();
    });
    _dbOk = opened;
  }
  if (_dbOk) _engineQueue->async([this] { refreshQueueCountsThen({}); });

  _transport = _deps.makeTransport();
  orvanta::Clock* clock = _deps.wallClock;
  _store = std::make_unique<orvanta::online::KeychainTokenStore>(
      _deps.secrets, orvanta::bundle::bundleIdentifier(), [clock] { return clock->wallNow(); });
  // The client is given plain pointers to the transport and the store, so both are made first and
  // must outlive it.
  _auth = std::make_unique<orvanta::online::DeviceAuthClient>(_env, _transport.get(), _store.get(),
                                                             _env.oauth_client_id);

  installMenu();
  reinstallMenuSoon();
  checkReleaseGate();

  Tokens loaded;
  // A failed load or an empty access token leaves the controller signed out, as set above.
  if (_store->load(_env, loaded) && !loaded.access_token.empty()) {
    _tokens = loaded;
    _signedIn = true;
    keepAccountForSignIn();
    // A token stored without an expiry time counts as running out now, rather than as lasting for
    // ever.
    _tokenExpiresAt = loaded.expires_at > 0 ? double(loaded.expires_at) : wallNow();
    // Comes after the token is set and before the fetch, so the engine's copy is current when that
    // work begins.
    publishEngineSnapshot();
    fetchAccountAndAlbums();
  }

  startNetworkWatch();

  std::weak_ptr<int> alive = _alive;
  // The timers start last, once the queue, the database and the sign-in state that their ticks
  // work with are in place.
  _ingestTimer.startRepeating(6, [this, alive] {
    if (!alive.expired()) engineTick();
  });
  _handshakeTimer.startRepeating(30, [this, alive] {
    if (!alive.expired()) handshakeTick();
  });

  refresh();
}


