// The account, its albums and the album's storage, the 30-second handshake,
// and signing out.
#include <QVariantMap>
#include <cmath>
#include <limits>

#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/account/online_controller.h"
#include "online/account/pane_kit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

using orvanta::online::JsonObject;

namespace {

// Holds the remembered album's id: applyAlbumsResponse restores the selection from it, and signOut
// removes it.
const QString kAlbumIdKey = QStringLiteral("OrvantaMediaAlbumId");

// The leading digits of an album id as a 64-bit number (0 for none).
int64_t album_number(const QString& id) {
  int64_t n = 0;
  for (QChar c : id) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    // Stops before n * 10 + 9 could overflow, so an overlong id gives 0, which the storage
    // requests treat as no album. "12ab" gives 12 and "ab" gives 0.
    if (n > (std::numeric_limits<int64_t>::max() - 9) / 10) return 0;
    n = n * 10 + (c.unicode() - '0');
  }
  return n;
}

// A missing member, null or a string counts as false; a number is true unless it is zero.
bool json_truthy(const JsonObject& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

// A member's text when it is present and not null ("%@" of a JSON value).
std::optional<std::string> present_text(const JsonObject& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (auto t = orvanta::online::json_text(*it)) return t;
  // A value that json_text gives no text for is returned in its JSON form, so a present member
  // still yields something.
  return it->dump();
}

}  // namespace

// ---------------------------------------------------------------- the remembered account

QString OrvantaOnlineController::accountDefaultsKey() const {
  // The environment's id is part of the key, so each environment remembers its own account.
  return QStringLiteral("OrvantaMediaAccount.%1").arg(QString::fromStdString(_env.env_id));
}

// The key has three states: absent (no account remembered), empty (signed in, account not yet
// identified) and "user:" with an id or email. Absent and empty compare as different here, so
// going from one to the other is written to the preferences.
void OrvantaOnlineController::setAccountKey(const std::optional<QString>& key) {
  if (key == _accountKey) return;
  _accountKey = key;
  if (key)
    prefs().setString(accountDefaultsKey(), *key);
  else
    prefs().removeObjectForKey(accountDefaultsKey());
}

// The empty key stands in until applyAccountResponse learns who the account is. A key already
// there is kept, since it may name the account.
void OrvantaOnlineController::keepAccountForSignIn() {
  _signedOutWhy.reset();
  if (!_accountKey) setAccountKey(QString(""));
}

// A remembered key without a sign-in means the session ended by itself; signOut and accessRevoked
// drop the key, so neither leaves a lapsed state.
bool OrvantaOnlineController::signInLapsed() const { return !_signedIn && _accountKey.has_value(); }

void OrvantaOnlineController::forgetSignInBecause(const QString& reason) {
  _signedOutWhy = reason;
  if (_accountKey) setAccountKey(std::nullopt);
}

void OrvantaOnlineController::accessRevoked() {
  orvanta_field_log("[Orvanta][AUTH] Orvanta Media refused this device code (revoked)");
  // The key goes first, so signInLapsed() is already false for a signed-out controller when the
  // session is ended below.
  forgetSignInBecause(QStringLiteral("revoked"));
  sessionLapsedWithMessage(
      QStringLiteral("Orvanta Media no longer accepts this sign-in. Sign in again to resume uploads."));
}

QVariantMap OrvantaOnlineController::voiceContext() const {
  const auto album = selectedAlbum();
  const QVariant name = album ? album->value(QStringLiteral("name")) : QVariant();
  // Read once so that both entries below agree: 1 gives offered and known, 0 gives known but not
  // offered, and a negative value gives neither.
  const int32_t offered = _voiceOffered.load();
  return {{QStringLiteral("signedIn"), _signedIn},
          {QStringLiteral("token"), _signedIn ? QString::fromStdString(_tokens.access_token) : QString("")},
          {QStringLiteral("apiBase"), QString::fromStdString(_env.api_base_url)},
          {QStringLiteral("albumId"), stageAlbumId().value_or(QString(""))},
          {QStringLiteral("albumName"), name.typeId() == QMetaType::QString ? name.toString() : QString("")},
          {QStringLiteral("accountName"), _accountName.value_or(QString(""))},
          {QStringLiteral("offered"), offered == 1},
          {QStringLiteral("offerKnown"), offered >= 0},
          {QStringLiteral("account"), _accountKey.value_or(QString(""))},
          {QStringLiteral("lapsed"), signInLapsed()},
          {QStringLiteral("signedOutWhy"), _signedOutWhy.value_or(QString(""))},
          {QStringLiteral("installId"), QString::fromStdString(orvanta_install_id(prefs()))}};
}

// ---------------------------------------------------------------- account and albums

void OrvantaOnlineController::fetchAccountAndAlbumsAllowingFirstPick(bool allowFirstPick,
                                                                      std::function<void()> completion) {
  // The completion runs at once here, before this call returns and without a new answer, so a
  // caller must check the state itself and not take the completion as proof of fresh data.
  if (!_signedIn || _accountFetchInFlight) {
    if (completion) completion();
    return;
  }
  _accountFetchInFlight = true;
  const std::string token = _tokens.access_token;
  const std::string accountURL = _env.media_base_url + "/api/user";
  const std::string albumsURL = _env.api_base_url + "/albums?env=" + _env.env_id;
  // The tasks capture a bare `this`. The background part works on copies alone, and the main-queue
  // part must test `alive` before it touches a member, because the controller may be gone by then.
  std::weak_ptr<int> alive = _alive;
  orvanta::globalAsync(orvanta::QoS::UserInitiated, [=, this] {
    int accountStatus = 0, albumsStatus = 0;
    std::string accountBody, albumsBody;
    const bool accountAnswered = orvanta::online::authed_get(accountURL, token, &accountStatus, &accountBody);
    bool albumsAnswered = false;
    // A 401 for the account means the token is refused, so the albums are not asked for with it.
    if (!(accountAnswered && accountStatus == 401))
      albumsAnswered = orvanta::online::authed_get(albumsURL, token, &albumsStatus, &albumsBody, nullptr,
                                                   orvanta::online::kListAnswerLimit);
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      // Cleared before the token check: an answer to an outdated token must still let the next
      // fetch start.
      _accountFetchInFlight = false;
      // An answer for a token that has since been replaced is dropped, so one sign-in's account
      // and albums never land in another's. The completion still runs.
      if (_tokens.access_token == token && applyAccountResponse(accountAnswered, accountStatus, accountBody)) {
        if (albumsAnswered) applyAlbumsResponse(albumsStatus, albumsBody, allowFirstPick);
        if (_signInButton) _signInButton->setEnabled(true);
        fetchStorageForSelectedAlbumAsync();
        refresh();
      }
      if (completion) completion();
    });
  });
}

void OrvantaOnlineController::fetchAccountAndAlbums() {
  fetchAccountAndAlbumsAllowingFirstPick(false, [this] {
    // Asked only after the answer is applied, since applyAlbumsResponse may have restored the
    // remembered album and made the question needless.
    if (_signedIn && _albums && !_albums->isEmpty() && _selectedAlbumId.isEmpty()) askWhichAlbumThen({});
  });
}

void OrvantaOnlineController::refreshRemoteAlbums() { fetchAccountAndAlbumsAllowingFirstPick(false, {}); }

// Returns false when signed out or on a 401, and the caller then skips albums and storage. Other
// failures return true: the sign-in stands and only the account line reports the trouble.
bool OrvantaOnlineController::applyAccountResponse(bool answered, int status, const std::string& body) {
  if (!_signedIn) return false;
  if (!answered || status != 200) {
    if (answered && status == 401) {
      handleAuthExpired();
      return false;
    }
    _accountName.reset();
    // A status of 500 is shown with its number; 0 means no HTTP answer came, so the text speaks of
    // the connection.
    _accountLine = status > 0 ? QStringLiteral("Signed in — account check failed (HTTP %1)").arg(status)
                              : QStringLiteral("Signed in — can't reach Orvanta Media right now.");
    return true;
  }
  const auto o = orvanta::online::parse_object(body);
  std::optional<std::string> name;
  if (o) {
    name = present_text(*o, "name");
    if (!name) name = present_text(*o, "email");
  }
  const QString accountName = name ? QString::fromStdString(*name) : QStringLiteral("(account)");
  _accountName = accountName;
  if (o) {
    // The id is preferred to the email, so 42 gives "user:42". With neither, the key stays as it
    // was, possibly empty.
    std::optional<std::string> who = present_text(*o, "id");
    if (!who) who = present_text(*o, "email");
    if (who) setAccountKey(QStringLiteral("user:%1").arg(QString::fromStdString(*who)));
  }
  _accountLine = QStringLiteral("Signed in ✓  %1").arg(accountName);
  return true;
}

void OrvantaOnlineController::applyAlbumsResponse(int status, const std::string& body, bool) {
  if (!_signedIn) return;
  if (status == 200) {
    _albumsBlockedReason.reset();
    const auto o = orvanta_json_object_variant(body);
    // A 200 whose body is not an object, or has no list of albums, leaves the albums already held
    // in place.
    if (!o) return;
    const QVariant albums = o->value(QStringLiteral("albums"));
    if (albums.typeId() != QMetaType::QVariantList) return;
    _albums = albums.toList();
    // Taken after _albums is replaced and before the remembered id is tried, so the steps below
    // can tell a selection that this answer brought about from one that already stood.
    const bool hadSelection = selectedAlbum().has_value();
    if (!hadSelection) {
      // The remembered id is used only if the new list still contains it; otherwise
      // _selectedAlbumId is left as it is.
      const QString remembered = prefs().stringForKey(kAlbumIdKey);
      if (!remembered.isEmpty()) {
        for (const QVariant& a : *_albums) {
          if (orvanta_album_id_text(a.toMap().value(QStringLiteral("id"))) == remembered) {
            _selectedAlbumId = remembered;
            _engineQueue->async([this] { _galleryIds.clear(); });
            break;
          }
        }
      }
    }
    if (!hadSelection && selectedAlbum()) {
      _eventDataOfferAlbum = _selectedAlbumId;
      _eventDataOfferEntry.reset();
    }
    updateAlbumButton();
    // The handshake brings this answer about every 30 seconds, so lineups are loaded only for a
    // newly restored selection or when the kept ones are stale.
    if (!_selectedAlbumId.isEmpty() && selectedAlbum() && !_refreshSkipsAutoPreload) {
      if (!hadSelection || keptLineupsStaleForAlbum(_selectedAlbumId)) preloadLineupsForSelectedAlbum();
    }
    rebuildAlbumRows();
    // Comes after the selection is settled, so the snapshot read by fetchStorageForSelectedAlbum
    // carries the restored album.
    publishEngineSnapshot();
    return;
  }
  // The albums held are kept on a 403; only the reason changes, taken from the server's message if
  // it is non-empty text. Statuses other than 200 and 403 change nothing here.
  if (status == 403) {
    const auto o = orvanta_json_object_variant(body);
    const QVariant message = o ? o->value(QStringLiteral("message")) : QVariant();
    _albumsBlockedReason = message.typeId() == QMetaType::QString && !message.toString().isEmpty()
                               ? message.toString()
                               : QStringLiteral("This account isn't enabled for Orvanta Tether.");
    updateAlbumButton();
    refresh();
  }
}

// ---------------------------------------------------------------- storage

void OrvantaOnlineController::fetchStorageForSelectedAlbum() {
  // This variant blocks for the request and reads the sign-in from a snapshot instead of the live
  // members. The lock covers only the copy, so publishing a snapshot never waits for the network.
  EngineSnapshot s;
  {
    std::lock_guard<std::mutex> l(_snapshotMu);
    s = _snapshot;
  }
  const int64_t id = album_number(s.albumId);
  if (!s.signedIn || id <= 0) return;
  const std::string url = _env.api_base_url + "/albums/" + std::to_string(id) + "/storage?env=" + _env.env_id;
  int status = 0;
  std::string body;
  const bool answered = orvanta::online::authed_get(url, s.token, &status, &body);
  applyStorageResponse(answered, status, body);
}

// The main-thread variant: it reads the live members before leaving the thread and returns to it
// to store the answer and refresh.
void OrvantaOnlineController::fetchStorageForSelectedAlbumAsync() {
  const int64_t id = album_number(_selectedAlbumId);
  if (!_signedIn || id <= 0) return;
  const std::string token = _tokens.access_token;
  const std::string url = _env.api_base_url + "/albums/" + std::to_string(id) + "/storage?env=" + _env.env_id;
  std::weak_ptr<int> alive = _alive;
  orvanta::globalAsync(orvanta::QoS::Utility, [=, this] {
    int status = 0;
    std::string body;
    const bool answered = orvanta::online::authed_get(url, token, &status, &body);
    orvanta::mainAsync([=, this] {
      if (alive.expired() || !_signedIn) return;
      applyStorageResponse(answered, status, body);
      refresh();
    });
  });
}

void OrvantaOnlineController::applyStorageResponse(bool answered, int status, const std::string& body) {
  const auto o = answered && status == 200 ? orvanta::online::parse_object(body) : std::nullopt;
  if (!o) {
    // -1 marks the free space as unknown. The percentage and the full flag keep their last values.
    _storageRemainingBytes.store(-1);
    return;
  }
  if (json_truthy(*o, "unlimited")) {
    // The largest number stands for no limit, so a comparison with the remaining bytes needs no
    // special case.
    _storageRemainingBytes.store(std::numeric_limits<int64_t>::max());
    _storagePercentUsed.store(0);
    _storageFull.store(false);
    return;
  }
  int64_t remaining = -1;
  if (auto it = o->find("remaining_bytes"); it != o->end() && it->is_number()) {
    // A number written with a fraction or exponent arrives as floating point: 1048576.7 becomes
    // 1048576. A missing or non-numeric member leaves -1, unknown.
    if (it->is_number_float()) {
      const double d = it->get<double>();
      remaining = std::isfinite(d) ? static_cast<int64_t>(d) : -1;
    } else {
      remaining = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
    }
  }
  _storageRemainingBytes.store(remaining);
  _storagePercentUsed.store(orvanta::online::dict_int(*o, "percent_used", 0));
  _storageFull.store(json_truthy(*o, "full"));
}

// ---------------------------------------------------------------- the handshake

void OrvantaOnlineController::handshakeTick() {
  // Only the timer's path respects the hold; a direct call of handshakeThen sends its request
  // regardless.
  if (orvanta::mainExecutor().now() < _handshakeHoldUntil) return;
  handshakeThen({});
}

void OrvantaOnlineController::handshakeThen(std::function<void()> completion) {
  // Unlike the account fetch, this returns without running the completion when signed out or when
  // a handshake is already under way.
  if (!_signedIn || _handshakeInFlight) return;
  _handshakeInFlight = true;
  const std::string token = _tokens.access_token;
  const std::string url = _env.api_base_url + "/albums?env=" + _env.env_id;
  orvanta::Clock* clock = _deps.wallClock;
  std::weak_ptr<int> alive = _alive;
  orvanta::globalAsync(orvanta::QoS::Utility, [=, this] {
    int status = 0;
    std::string body, retryAfter;
    const bool answered =
        orvanta::online::authed_get(url, token, &status, &body, &retryAfter, orvanta::online::kListAnswerLimit);
    const int64_t seconds =
        answered ? orvanta::online::retry_after_seconds(retryAfter, static_cast<int64_t>(clock->wallNow())) : -1;
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      _handshakeInFlight = false;
      // A 429 holds for 30 to 120 seconds: no Retry-After or 5 gives 30, 600 gives 120. A 503
      // holds only if it names a time, so 45 gives 45, while without one the normal rhythm goes
      // on.
      double hold = 0;
      if (answered && status == 429)
        hold = seconds < 0 ? 30 : std::clamp<double>(double(seconds), 30, 120);
      else if (answered && status == 503 && seconds >= 0)
        hold = std::clamp<double>(double(seconds), 30, 120);
      if (hold > 0) {
        _handshakeHoldUntil = orvanta::mainExecutor().now() + hold;
        // The one-shot ends the hold with a handshake and then starts the 30-second repeat again.
        // That handshake's answer comes back later through the main queue, so a new hold it asks
        // for is set after the repeat has started.
        _handshakeTimer.startOnce(hold, [this, alive] {
          if (alive.expired()) return;
          handshakeTick();
          _handshakeTimer.startRepeating(30, [this, alive] {
            if (!alive.expired()) handshakeTick();
          });
        });
        orvanta_field_logf("[Orvanta][AUTH] handshake: Orvanta Media is limiting requests (HTTP {}): next in {:.0f} s",
                           status, hold);
      } else {
        _handshakeHoldUntil = 0;
      }
      // Checked after the hold is set, because a limit on requests matters whichever token was
      // used, while the rest of the answer belongs to the old sign-in.
      if (_tokens.access_token != token) {
        if (completion) completion();
        return;
      }
      // Any HTTP status counts as online, even 429 or 500; those leave the albums and the sign-in
      // untouched.
      _offline = !answered || status == 0;
      if (answered && status != 0) {
        if (status == 200 || status == 403)
          applyAlbumsResponse(status, body, false);
        else if (status == 401)
          handleAuthExpired();
      } else {
        refresh();
      }
      if (completion) completion();
    });
  });
}

// ---------------------------------------------------------------- signing out

void OrvantaOnlineController::signOut() {
  if (_signedIn && !_tokens.access_token.empty()) {
    // Copied before _tokens is reset below. The task uses no member, so it can outlive the
    // controller, and its result is ignored: signing out here does not wait for the server.
    const std::string token = _tokens.access_token;
    const std::string url = _env.api_base_url + "/device/revoke";
    const orvanta::online::FormFields fields{{"client_id", _env.oauth_client_id}};
    orvanta::globalAsync(orvanta::QoS::Utility, [=] {
      orvanta::online::authed_post_fields(url, token, fields, nullptr, nullptr, nullptr, 60);
    });
  }
  // Dropping the key keeps signInLapsed() false once _signedIn is cleared, so a sign-out by choice
  // does not look like a lapsed session.
  forgetSignInBecause(QStringLiteral("user"));
  if (_auth) {
    // The stored item goes at once; the client forgets its codes on the
    // queue its requests run on, so no request of it runs meanwhile.
    if (_store) _store->clear(_env);
    orvanta::online::DeviceAuthClient* auth = _auth.get();
    _signInQueue->async([auth] { auth->sign_out(); });
  }
  _signedIn = false;
  _tokens = orvanta::online::Tokens{};
  _albums.reset();
  _selectedAlbumId.clear();
  closeStageSocket();
  // Otherwise applyAlbumsResponse could select this album again after the next sign-in.
  prefs().removeObjectForKey(kAlbumIdKey);
  _accountName.reset();
  _accountLine = QStringLiteral("Signed out.");
  _albumsBlockedReason.reset();
  _lastUploadNote.clear();
  _announcedCatchUp = false;
  _waitingScanAt = 0;
  if (_signInButton) {
    _signInButton->setEnabled(true);
    orvanta_theme_style_pill(_signInButton, QStringLiteral("Sign in to Orvanta Media"), orvanta_theme_brand(), true);
  }
  // Published after the fields are cleared, so work that reads the snapshot sees the signed-out
  // state and fetchStorageForSelectedAlbum returns without a request.
  publishEngineSnapshot();
  updateAlbumButton();
  refresh();
}

void OrvantaOnlineController::accountButtonClicked() {
  if (_signedIn)
    signOut();
  else
    signIn();
}
