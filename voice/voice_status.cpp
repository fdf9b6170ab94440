// Teams and the shown people, the status texts, the talk icon and the
// status notification.
#include <QVariantMap>

#include "base/linux_words.h"
#include "base/qt/qt_text.h"
#include "platform/notifications/notification_center.h"
#include "voice/voice_controller.h"

using nlohmann::json;

// ---------------------------------------------------------------- teams and people

std::string OrvantaVoiceController::teamKey() const {
  // The prefix marks the key as an album's: album 42 gives "album:42". The key is compared with
  // each member's team_key, so both must be built the same way.
  if (teamIsAlbum()) return "album:" + _albumId.toStdString();
  return orvanta_voice::team_key_for_name(_teamName.toStdString());
}

QString OrvantaVoiceController::teamDisplayName() const {
  // An album without a name is shown by its id, such as "Album 42".
  if (teamIsAlbum()) return _albumName.isEmpty() ? QStringLiteral("Album ") + _albumId : _albumName;
  const QString cleaned = QString::fromStdString(orvanta_voice::clean_name(_teamName.toStdString(), 60));
  // A typed name that is empty after cleaning becomes "Team A", and teamPayload sends this same
  // text to the server.
  return cleaned.isEmpty() ? QStringLiteral("Team A") : cleaned;
}

json OrvantaVoiceController::teamPayload() const {
  if (teamIsAlbum()) return {{"kind", "album"}, {"id", _albumId.toStdString()}};
  return {{"kind", "name"}, {"name", teamDisplayName().toStdString()}};
}

QString OrvantaVoiceController::stationLabel() const {
  const QString name = _deps.computerName();
  return name.isEmpty() ? QString::fromStdString(orvanta_linux_words("Mac")) : name;
}

bool OrvantaVoiceController::mayShowMember(const orvanta_voice::Member& m) const {
  return mayShowMember(m, teamKey());
}

// The team key is made once for a walk over every member.
bool OrvantaVoiceController::mayShowMember(const orvanta_voice::Member& m, const std::string& ownTeamKey) const {
  // A station of another team is shown while it speaks to all or has its hand up; it disappears
  // from the list when both end. The own station passes whatever its team.
  return m.id == _myId || m.to_all || m.hand || m.team_key == ownTeamKey;
}

unsigned long OrvantaVoiceController::visibleOthers() const {
  unsigned long n = 0;
  const std::string key = teamKey();
  // The own station is left out, so with three stations of this team in the table, this one among
  // them, the result is 2.
  _members.for_each([&](const orvanta_voice::Member& m) { n += m.id != _myId && mayShowMember(m, key) ? 1 : 0; });
  return n;
}

unsigned long OrvantaVoiceController::visibleHands() const {
  unsigned long n = 0;
  // No team test is needed: mayShowMember lets a raised hand through from any team. The own hand
  // is left out here and added by postStatus.
  _members.for_each([&](const orvanta_voice::Member& m) { n += m.id != _myId && m.hand ? 1 : 0; });
  return n;
}

std::vector<orvanta_voice::Member> OrvantaVoiceController::shownMembers() const {
  std::vector<orvanta_voice::Member> out;
  const std::string key = teamKey();
  for (const orvanta_voice::Member* member : _members.in_id_order()) {
    if (!mayShowMember(*member, key)) continue;
    // A copy, because the fields changed below are for display and must not reach the member
    // table.
    orvanta_voice::Member m = *member;
    m.me = m.id == _myId;
    // The own row is filled from local state, so a change of mute, scope or hand shows at once and
    // does not wait for the server to send it back.
    if (m.me) {
      m.team_key = teamKey();
      m.team_name = teamDisplayName().toStdString();
      m.muted = _muted;
      m.to_all = _toAll;
      m.hand = _handUp;
    }
    // Mute comes first: audio heard just before a station muted itself would otherwise still show
    // it as talking. The own station is judged by its microphone, the others by what was received
    // from them.
    if (m.muted) m.talking = false;
    else if (m.me) m.talking = _pipeline && _pipeline->talking.load();
    else m.talking = _pipeline && _pipeline->heard_recently(m.id, 400);
    out.push_back(std::move(m));
  }
  return out;
}

QString OrvantaVoiceController::shortNameOf(const orvanta_voice::Member& m) const {
  return QString::fromStdString(m.label.empty() ? orvanta_voice::display_name(m) : m.label);
}

// ---------------------------------------------------------------- texts

QString OrvantaVoiceController::statusText() const {
  const unsigned long n = visibleOthers();
  switch (_state) {
    case 0:
      // State 0 has several causes, told apart here: allowed and available means just offline;
      // allowed but not available means the chat icon is hidden; not allowed depends on whether
      // the station is signed in.
      if (voiceAllowed())
        return _available ? QStringLiteral("Voice is off. Click the chat icon on the main window to go online.")
                          : QStringLiteral(
                                "Voda Zozur is off: the chat icon is hidden and this station is never online. Click "
                                "Enabled to show the chat icon on the main window.");
      return _signedIn ? QStringLiteral("Voda Zozur is not available on this Orvanta Media server yet.")
                       : orvantaLinuxWords(QStringLiteral("Sign in to Orvanta Media (the Orvanta Media tab) to use voice."));
    case 1:
      return orvantaLinuxWords(QStringLiteral(
          "This Orvanta Media sign-in expired. Voda Zozur is still allowed: sign in again (the Orvanta Media tab) and "
          "it reconnects."));
    case 3: return QStringLiteral("Checking this Orvanta Media account…");
    case 5: return QStringLiteral("Connecting…");
    case 6: {
      const QString to = _accountName.isEmpty() ? QString() : QStringLiteral(" to ") + _accountName;
      const QString others = n == 0 ? QStringLiteral("nobody else is on yet")
                                    : QStringLiteral("%1 other station%2 on").arg(n).arg(n == 1 ? "" : "s");
      // Both values go in with one arg call, so a "%2" inside an account name is not taken for a
      // place to fill.
      QString text = QStringLiteral("Connected%1 — %2.").arg(to, others);
      // One addition at most: a device note comes before a connection note, and the venue hub is
      // named when neither has text.
      if (_deviceNote && !_deviceNote->isEmpty()) text += QStringLiteral(" ") + *_deviceNote;
      else if (_note && !_note->isEmpty()) text += QStringLiteral(" ") + *_note;
      else if (_onHub && _viaHubName && !_viaHubName->isEmpty())
        text += QStringLiteral(" Through the venue hub %1 on this Wi-Fi.").arg(*_viaHubName);
      return text;
    }
    // The note is the reason given to the user for the wait, such as every seat being in use;
    // without one the plain text stands in.
    case 7: return _note && !_note->isEmpty() ? *_note : QStringLiteral("Reconnecting…");
    case 8:
      return QStringLiteral(
          "This station is connected to voice from another copy of Orvanta Tether. Turn voice off and on here to take "
          "it back.");
    case 9:
      if (n > 0)
        return QStringLiteral("You are offline. %1 other station%2 on voice. Turn your microphone on to join.")
            .arg(n)
            .arg(n == 1 ? " is" : "s are");
      return QStringLiteral("You are offline. Nobody else is on voice right now. Turn your microphone on to go online.");
    default: return QString();
  }
}

QString OrvantaVoiceController::barStatusText() const {
  const unsigned long n = visibleOthers();
  switch (_state) {
    case 0: return QStringLiteral("You are offline: you cannot hear or be heard, and the others see you as offline.");
    case 1: return QStringLiteral("Sign in to Orvanta Media to use voice.");
    case 3: return QStringLiteral("Checking this Orvanta Media account…");
    case 5: return QStringLiteral("Connecting…");
    case 7: return _note && !_note->isEmpty() ? *_note : QStringLiteral("Reconnecting…");
    case 8: return QStringLiteral("This station is connected to voice from another copy of Orvanta Tether.");
    case 9:
      if (n > 0)
        return QStringLiteral("You are offline. %1 other station%2 on. Turn your microphone on to join.")
            .arg(n)
            .arg(n == 1 ? " is" : "s are");
      return QStringLiteral("You are offline. Nobody else is on voice right now.");
    // State 6 ends here as well: while connected the bar has no status text.
    default: return QString();
  }
}

// ---------------------------------------------------------------- talking

bool OrvantaVoiceController::meTalkingNow() const {
  return _state == 6 && !_muted && _pipeline && _pipeline->talking.load();
}

bool OrvantaVoiceController::othersTalkingNow() const {
  if (_state != 6 || !_pipeline) return false;
  bool heard = false;
  _members.for_each([&](const orvanta_voice::Member& m) {
    // for_each visits the whole table, so heard spares the remaining members the pipeline query
    // once one voice is found.
    if (!heard && m.id != _myId && !m.muted && _pipeline->heard_recently(m.id, 400)) heard = true;
  });
  return heard;
}

int OrvantaVoiceController::talkIconNow() {
  if (_state != 6) {
    // Forgets earlier talk when the connection is not live, so that a reconnect within the hold
    // time does not bring back an old talk icon. The value -1e300 stands for "not seen".
    _talkHold.me_seen_ = _talkHold.others_seen_ = -1e300;
    return 0;
  }
  const double t = now();
  if (meTalkingNow()) _talkHold.me_seen_ = t;
  if (othersTalkingNow()) _talkHold.others_seen_ = t;
  // The icon outlasts the speech by hold_s, so short pauses do not make it flicker. With a hold of
  // 0.5 and speech last seen at 10.0, it still shows at 10.5 and is gone at 10.6. The tiny margin
  // absorbs rounding at the limit. Own speech wins over that of others.
  if (_talkHold.me_seen_ != -1e300 && _talkHold.hold_s + 1e-9 >= t - _talkHold.me_seen_) return 2;
  if (_talkHold.others_seen_ != -1e300 && _talkHold.hold_s + 1e-9 >= t - _talkHold.others_seen_) return 3;
  return 1;
}

void OrvantaVoiceController::postStatus() {
  const bool online = _state == 6;
  const bool talking = meTalkingNow();
  const bool someone = othersTalkingNow();
  const int icon = talkIconNow();
  // The member table is counted in the two states that have a welcomed connection; in the others
  // the count is 0, whatever the table holds. The own raised hand is added in any state.
  const bool counted = _state == 6 || _state == 9;
  const unsigned long others = counted ? visibleOthers() : 0;
  const unsigned long hands = (counted ? visibleHands() : 0) + (_handUp ? 1 : 0);
  const bool live = online && !_muted && !_micDenied;
  const bool available = _available && voiceAllowed();
  const QString text = statusText();
  // The bar between the two counts keeps 1 and 12 apart from 11 and 2, which would otherwise both
  // read 112.
  const QString fingerprint = QString::asprintf("%d%d%d%d%d%d%lu|%lu%d%d%d", int(_enabled), int(online), int(_muted),
                                                int(talking), int(someone), icon, others, hands, int(live), int(_toAll),
                                                int(available)) +
                              QString::number(int(voiceAllowed())) +
                              text;
  // Noted before the early return, so it matches the latest computed icon even when nothing is
  // posted.
  _talkIconPosted = icon;
  // An unchanged fingerprint posts nothing, so this can be called often without flooding the
  // observers.
  if (fingerprint == _statusPosted) return;
  _statusPosted = fingerprint;
  // The order must follow the numbers talkIconNow returns, 0 to 3, since its result is used as the
  // index.
  static const char* icons[] = {"off", "idle", "me", "others"};
  center().post(kOrvantaVoiceStatus,
                {{QStringLiteral("available"), available},
                 // Enabled can be chosen in Settings (signed in where voice is offered).
                 {QStringLiteral("allowed"), voiceAllowed()},
                 {QStringLiteral("enabled"), _enabled},
                 {QStringLiteral("online"), online},
                 {QStringLiteral("muted"), _muted},
                 {QStringLiteral("talking"), talking},
                 {QStringLiteral("someoneTalking"), someone},
                 {QStringLiteral("icon"), QString::fromLatin1(icons[icon])},
                 {QStringLiteral("others"), QVariant::fromValue<qulonglong>(others)},
                 {QStringLiteral("hands"), QVariant::fromValue<qulonglong>(hands)},
                 {QStringLiteral("live"), live},
                 {QStringLiteral("hearsMe"), _toAll ? QStringLiteral("every team on this account")
                                                    : QStringLiteral("your team (%1)").arg(teamDisplayName())},
                 {QStringLiteral("text"), text}});
}
