// The service's word on this version: whether it may still upload, whether a
// newer one exists and where it is, and which optional services it offers.
#include <QUrl>
#include <cctype>

#include "kit/alerts.h"
#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/account/online_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "base/qt/qt_text.h"

namespace {

// True for a JSON true, a non-zero number, or a text that reads as yes.
bool truthy(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  // Null, arrays and objects count as no.
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  // Skips blanks, one sign and leading zeros, then lets a single character decide. " +007" comes
  // to '7' and is true, "000" runs out and is false, "no" stops at 'n' and is false.
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The member with its value written compactly as true.
bool saysTrue(const std::string& body, const char* member) {
  // A plain text search: it finds the member at any depth, but not when a blank stands between the
  // colon and true.
  return body.find(std::string("\"") + member + "\":true") != std::string::npos;
}

}  // namespace

// Takes the first place where the key is directly followed by a colon and an opening quote,
// without parsing the body. A missing key, a value that is no string and an empty string all give
// an empty result, so callers can't tell them apart.
std::string OrvantaOnlineController::stringFromJson(const std::string& body, const std::string& key) {
  const std::string opener = "\"" + key + "\":\"";
  const std::size_t at = body.find(opener);
  if (at == std::string::npos) return {};
  std::size_t i = at + opener.size();
  std::string raw;
  while (i < body.size() && body[i] != '"') {
    // An escaped pair is copied whole, so that an escaped quote doesn't end the value early.
    if (body[i] == '\\' && i + 1 < body.size()) {
      raw += body[i];
      raw += body[i + 1];
      i += 2;
      continue;
    }
    raw += body[i++];
  }
  std::string value;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '\\' && k + 1 < raw.size() && raw[k + 1] == '/') continue;
    value += raw[k];
  }
  return orvanta::online::is_valid_utf8(value) ? value : std::string();
}

void OrvantaOnlineController::checkReleaseGate() {
  // Stamped before the checks, so an ask that is skipped or fails still counts as the latest one.
  _releaseGateAskedAt = orvanta::mainExecutor().now();
  // An environment whose addresses do not hold together is never asked.
  if (!orvanta::online::validate_env(_env).ok) return;
  // The last parameter is the clock in whole minutes: 125 seconds gives 2. Asks within the same
  // minute therefore share one address.
  const std::string url = _env.api_base_url + "/app/version?platform=macos&version=" + _deps.shortVersion() +
                          "&m=" + std::to_string(int64_t(wallNow()) / 60);
  std::weak_ptr<int> alive = _alive;
  runInBackground(orvanta::QoS::Utility, [this, alive, url] {
    int status = 0;
    std::string body;
    const bool answered = orvanta::online::authed_get(url, "", &status, &body);
    // Without a proper answer everything learned earlier stays in force, a required update as well
    // as the offered services.
    if (!answered || status != 200) return;
    orvanta::mainAsync([this, alive, body] {
      if (alive.expired()) return;
      if (applyReleaseGateBody(body)) presentUpdateRequiredAlert();
      refresh();
    });
  });
}

// Capabilities come from the parsed object, the update members from a search of the raw text, so
// the latter are still seen when the body doesn't parse. Returns true only when an update is
// required, which is the caller's cue for the alert.
bool OrvantaOnlineController::applyReleaseGateBody(const std::string& body) {
  const auto object = orvanta::online::parse_object(body);
  // Points into object, so it is good only while object lives.
  const nlohmann::json* caps = nullptr;
  if (object && object->contains("capabilities") && (*object)["capabilities"].is_object())
    caps = &(*object)["capabilities"];
  auto offered = [caps](const char* key) { return caps && caps->contains(key) && truthy((*caps)[key]); };
  // A body that parses but names no capabilities switches both services off; one that doesn't
  // parse leaves both flags as they were.
  if (object) _voiceOffered.exchange(offered("voice") ? 1 : 0);
  if (offered("upload_batch")) {
    // The exchange hands back the former value, so the log gets a line on a change and not on
    // every answer.
    if (_batchOffered.exchange(1) != 1)
      orvanta_field_log("[Orvanta][SYNC] server offers batch presign/finalize — using them");
  } else if (object) {
    if (_batchOffered.exchange(0) == 1)
      orvanta_field_log("[Orvanta][SYNC] server no longer offers batch presign/finalize — per-photo calls");
  }
  const std::string download = stringFromJson(body, "download_url");
  if (!download.empty()) _updateDownloadURL = QString::fromStdString(download);
  // A required update returns early, so update_available isn't looked at and _updateAvailable
  // keeps its former value.
  if (saysTrue(body, "update_required")) {
    const std::string message = stringFromJson(body, "message");
    _updateBlocked = true;
    QString text = QStringLiteral("Update required. ");
    if (!message.empty()) text += QString::fromStdString(message) + QLatin1Char(' ');
    if (!download.empty()) text += QStringLiteral("Download: ") + QString::fromStdString(download);
    _updateMessage = text;
    _accountLine = text;
    return true;
  }
  if (saysTrue(body, "update_available")) _updateAvailable = true;
  return false;
}

void OrvantaOnlineController::presentUpdateRequiredAlert() {
  if (_updateAlertShown) return;
  // Set before the alert runs, so a second answer arriving while it is open can't stack another.
  // The alert comes up once in the life of the controller.
  _updateAlertShown = true;
  const QString extra =
      _updateMessage && !_updateMessage->isEmpty() ? QStringLiteral("\n\n") + *_updateMessage : QString();
  OrvantaAlertRequest r;
  r.message = QStringLiteral("Update Orvanta Tether to keep uploading");
  r.informative =
      orvantaLinuxWords(
          QStringLiteral(
              "This version can no longer send photos to Orvanta Media.%1\n\nCapture and backup keep working "
              "on this Mac, so a shoot in progress is not interrupted — but nothing will upload until you "
              "install the update."))
          .arg(extra);
  r.buttons = {QStringLiteral("Download Update"), QStringLiteral("Not Now")};
  if (OrvantaAlerts::run(r) != 1000) return;
  if (!_updateDownloadURL || _updateDownloadURL->isEmpty()) return;
  const QUrl url(*_updateDownloadURL, QUrl::StrictMode);
  // The address comes from the service's answer, so only web addresses are handed on to be opened;
  // a file address, for one, is dropped.
  if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) return;
  _deps.openURL(*_updateDownloadURL);
}
