// Renewing the access token before it runs out or after a refusal, taking
// over a newer sign-in another copy of the application stored, and the lapse
// of a sign-in the service no longer renews.
#include <cmath>

#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/account/online_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"

using orvanta::online::Tokens;

namespace {

// A number's integer part or the integer a string of digits spells; 0 else.
int64_t json_seconds(const orvanta::online::JsonObject& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    // Eighteen digits always fit in 64 bits, whose largest value has nineteen, so stoll below
    // can't overflow and throw. A sign or a blank makes the text count as 0.
    if (s.empty() || s.size() > 18) return 0;
    for (char c : s)
      if (c < '0' || c > '9') return 0;
    return std::stoll(s);
  }
  return 0;
}

std::string nonEmptyText(const orvanta::online::JsonObject& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Tries the cheap way first: a newer sign-in in the store, then a renewal over the network. The
// flag _refreshInFlight lets one renewal run at a time, and its answer is handled on the main
// queue.
void OrvantaOnlineController::handleAuthExpired() {
  if (!_signedIn || _refreshInFlight) return;
  if (adoptNewerStoredTokens()) {
    // An adopted token spares the request only with ten minutes or more left. With 599 seconds
    // left the code goes on and renews, now using the adopted refresh token.
    if (_tokenExpiresAt && *_tokenExpiresAt - wallNow() >= 600) {
      restartStageSocket(QStringLiteral("token renewed by another copy"));
      refresh();
      return;
    }
  }
  if (_tokens.refresh_token.empty()) {
    sessionLapsed();
    return;
  }
  _refreshInFlight = true;
  const std::string url = _env.token_url;
  // Kept to compare with when the answer arrives, since _tokens may have been replaced by then.
  const std::string refreshToken = _tokens.refresh_token;
  const orvanta::online::FormFields fields{
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", _env.oauth_client_id}};
  std::weak_ptr<int> alive = _alive;
  orvanta::globalAsync(orvanta::QoS::UserInitiated, [=, this] {
    int status = 0;
    std::string body;
    const bool answered = orvanta::online::authed_post_fields(url, "", fields, &status, &body, nullptr, 60);
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      // Cleared before any of the returns below; otherwise an answer that is ignored would block
      // every later renewal.
      _refreshInFlight = false;
      // Overtaken by a sign-out, a new sign-in or an adoption, or no answer.
      if (!_signedIn || _tokens.refresh_token != refreshToken || !answered) return;
      const auto o = orvanta::online::parse_object(body);
      if (status == 200) {
        const std::string access = o ? nonEmptyText(*o, "access_token") : std::string();
        // A success without a usable access token, or with a body that doesn't parse, ends the
        // sign-in just like having no refresh token.
        if (access.empty()) {
          sessionLapsed();
          return;
        }
        Tokens renewed;
        renewed.access_token = access;
        const std::string newRefresh = nonEmptyText(*o, "refresh_token");
        // The answer may leave out the refresh token and the scope; the held ones then stay valid
        // and are carried over.
        renewed.refresh_token = newRefresh.empty() ? _tokens.refresh_token : newRefresh;
        renewed.expires_in = json_seconds(*o, "expires_in");
        const std::string scope = nonEmptyText(*o, "scope");
        renewed.scope = scope.empty() ? _tokens.scope : scope;
        renewed.expires_at = 0;
        _store->save(_env, renewed);
        _tokens = renewed;
        // With 3600 seconds granted at clock 1000 the token runs out at 4600. A missing or zero
        // lifetime leaves the expiry unknown instead of already past.
        if (renewed.expires_in >= 1)
          _tokenExpiresAt = wallNow() + double(renewed.expires_in);
        else
          _tokenExpiresAt.reset();
        orvanta_field_log("[Orvanta][AUTH] the Orvanta Media sign-in was renewed");
        restartStageSocket(QStringLiteral("token refreshed"));
        refresh();
        return;
      }
      if (status == 400 || status == 401) {
        // Another copy may have renewed with the same refresh token first, so the store is asked
        // before the sign-in is given up. Unlike above, an adopted token is used here however
        // little time it has left.
        if (adoptNewerStoredTokens()) {
          orvanta_field_log(
              "[Orvanta][AUTH] Orvanta Media refused the renewal, but the token store holds a newer sign-in; using it");
          restartStageSocket(QStringLiteral("token renewed by another copy"));
          refresh();
          return;
        }
        if (o && o->contains("reason") && (*o)["reason"].is_string() && (*o)["reason"] == "revoked") {
          accessRevoked();
          return;
        }
        sessionLapsedWithMessage(
            QStringLiteral("Your Orvanta Media sign-in has ended — sign in again to resume uploads."));
      }
      // Any other status: the held tokens stay; the next trigger asks again.
    });
  });
}

void OrvantaOnlineController::sessionLapsed() { sessionLapsedWithMessage(QString()); }

// Forgets the sign-in in memory and, unless the store holds a newer one, on disk too. The engine
// gets its new snapshot only after the fields are cleared.
void OrvantaOnlineController::sessionLapsedWithMessage(const QString& message) {
  _signedIn = false;
  _tokens = Tokens{};
  // Must come before _tokenExpiresAt is reset: the old expiry is what the stored one is measured
  // against. A stored sign-in that runs out later was saved by another copy and is left for it.
  if (_store && !storedTokensAreNewer()) _store->clear(_env);
  _tokenExpiresAt.reset();
  _accountName.reset();
  _accountLine = message.isEmpty() ? QStringLiteral("Session expired — sign in again to resume uploads.") : message;
  orvanta_field_log("[Orvanta][AUTH] the Orvanta Media sign-in lapsed");
  publishEngineSnapshot();
  refresh();
}

// Newer means different tokens and a later expiry. The caller's out is filled only when the result
// is true, and may be null.
bool OrvantaOnlineController::storedTokensAreNewer(Tokens* out) {
  if (!_store) return false;
  Tokens stored;
  if (!_store->load(_env, stored)) return false;
  if (stored.access_token == _tokens.access_token && stored.refresh_token == _tokens.refresh_token) return false;
  // Stored expiries are whole seconds, so the held one is rounded down: 1000.7 becomes 1000, and a
  // stored 1001 is newer while 1000 is not. With no held expiry any positive stored one wins.
  const int64_t held = _tokenExpiresAt ? static_cast<int64_t>(std::floor(*_tokenExpiresAt)) : 0;
  if (stored.expires_at > 0 && stored.expires_at > held) {
    if (out) *out = stored;
    return true;
  }
  return false;
}

// Replaces tokens, signed-in flag and expiry together before the engine's snapshot is published,
// so the engine isn't given a mix of old and new. On false nothing has changed.
bool OrvantaOnlineController::adoptNewerStoredTokens() {
  Tokens stored;
  if (!storedTokensAreNewer(&stored)) return false;
  _tokens = stored;
  _signedIn = true;
  keepAccountForSignIn();
  _tokenExpiresAt = double(stored.expires_at);
  publishEngineSnapshot();
  orvanta_field_log("[Orvanta][AUTH] using the newer sign-in another copy of Orvanta Tether saved");
  return true;
}
