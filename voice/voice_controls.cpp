// The station's own voice settings and the operations that change them.
#include "base/field_log.h"
#include "platform/preferences/preferences.h"
#include "voice/voice_controller.h"

// Carries out changes to the station's voice settings, from the bar, the settings pane and
// notifications. The setters skip work when the value is unchanged, update the member with any
// stored preference or pipeline copy, then restart the device, send the state or let evaluate()
// choose the next step. The click handlers only turn a click into setter calls. The live transport
// sits behind a mutex because the capture thread's send path shares it.
std::shared_ptr<OrvantaVoiceTransport> OrvantaVoiceController::liveTransport() const {
  std::lock_guard<std::mutex> l(_live->mu);
  return _live->transport;
}

void OrvantaVoiceController::setLiveTransport(std::shared_ptr<OrvantaVoiceTransport> t) {
  std::lock_guard<std::mutex> l(_live->mu);
  _live->transport = std::move(t);
}

void OrvantaVoiceController::setAvailable(bool on) {
  if (on) {
    if (!voiceAllowed()) {
      // The context may be from the last tick, so it is read again before refusing. A refusal
      // still refreshes the pane, to show the setting as it is.
      readContext();
      if (!voiceAllowed()) return refreshPane();
    }
    if (_available) return;
    _available = true;
  } else {
    if (!_available) return;
    setMuted(true);
    setEnabled(false);
    _available = false;
  }
  prefs().setBool(QStringLiteral("OrvantaVoiceTurnedOn"), _available);
  orvanta_field_logf("[Orvanta][VOICE] {} in Settings", _available ? "enabled" : "disabled");
  evaluate();
  refreshPane();
}

void OrvantaVoiceController::setEnabled(bool on) {
  if (on) {
    if (!_available || !voiceAllowed() || _enabled) return;
  } else {
    if (!_enabled) return;
    _handUp = false;
  }
  _enabled = on;
  prefs().setBool(QStringLiteral("OrvantaVoiceEnabled"), on);
  orvanta_field_logf("[Orvanta][VOICE] turned {}", on ? "on" : "off");
  // In state 7 this cancels the waiting reconnect, so evaluate() can ask the account now instead
  // of after a delay of up to 30 seconds.
  if (_state != 3 && _state != 5 && _state != 6 && _state != 9) settle(0);
  evaluate();
  refreshPane();
}

void OrvantaVoiceController::setMuted(bool on) {
  if (on == _muted) return;
  _muted = on;
  prefs().setBool(QStringLiteral("OrvantaVoiceMuted"), on);
  _pipeline->muted.exchange(on);
  if (!on) {
    _handUp = false;
    if (_state == 6) {
      // The microphone is still open from the hold, so raising the token cancels its closing and
      // no device restart is needed.
      if (_micRunning && _mutedWhileOpenAt > 0) {
        _mutedWhileOpenAt = 0;
        ++_micCloseToken;
      } else {
        startDevice();
      }
    }
  } else if (_state == 6) {
    // With speakers on, a running microphone stays open for _micHoldSeconds, so a quick unmute is
    // immediate.
    if (!_micRunning || _speakersOff) {
      startDevice();
    } else {
      _mutedWhileOpenAt = now();
      ++_micCloseToken;
      closeMicAfter(_micHoldSeconds, _micCloseToken);
    }
  }
  sendState();
  refreshPane();
}

// Mute at 0 s, unmute at 10 and mute at 20: the token goes 1, 2, 3, so the task due at 30 gives up
// and the one due at 50 acts.
void OrvantaVoiceController::closeMicAfter(double seconds, int64_t token) {
  const int64_t gen = _generation;
  std::weak_ptr<int> alive = _alive;
  executor().postAfter(seconds, [this, alive, token, gen] {
    if (alive.expired() || token != _micCloseToken || gen != _generation || !_muted || _mutedWhileOpenAt <= 0 ||
        _state != 6)
      return;
    // Put off 3 seconds at a time, under the same token, while others talk.
    if (othersTalkingNow()) return closeMicAfter(3, token);
    _mutedWhileOpenAt = 0;
    startDevice();
  });
}

void OrvantaVoiceController::setHandUp(bool on) {
  if (on == _handUp) return;
  _handUp = on;
  if (on && !_enabled) setEnabled(true);
  sendState();
  refreshPane();
}

void OrvantaVoiceController::setSpeakersOff(bool on) {
  if (on == _speakersOff) return;
  _speakersOff = on;
  _speakersOffFlag->store(on);
  prefs().setBool(QStringLiteral("OrvantaVoiceSpeakersOff"), on);
  if (_state == 6 && _muted) startDevice();
  refreshPane();
}

void OrvantaVoiceController::setToAll(bool on) {
  if (on == _toAll) return;
  _toAll = on;
  prefs().setBool(QStringLiteral("OrvantaVoiceToAll"), on);
  _pipeline->to_all.exchange(on);
  sendState();
  refreshPane();
}

void OrvantaVoiceController::setTeamName(const QString& text) {
  QString cleaned = QString::fromStdString(orvanta_voice::clean_name(text.toStdString(), 60));
  if (cleaned.isEmpty()) cleaned = QStringLiteral("Team A");
  if (cleaned != _teamName) {
    _teamName = cleaned;
    prefs().setString(QStringLiteral("OrvantaVoiceTeamName"), cleaned);
    evaluate();
  }
  refreshPane();
}

void OrvantaVoiceController::onOffClicked(int tag) { setAvailable(tag == 0); }
void OrvantaVoiceController::barOnlineClicked() { setEnabled(!_enabled); }

void OrvantaVoiceController::barMuteClicked() {
  if (_enabled) return setMuted(!_muted);
  // Unmuted first, so _muted is already false when setEnabled(true) begins connecting.
  setMuted(false);
  setEnabled(true);
}

void OrvantaVoiceController::barSpeakersClicked() { setSpeakersOff(!_speakersOff); }
void OrvantaVoiceController::barHandClicked() { setHandUp(!_handUp); }
void OrvantaVoiceController::barScopeClicked() { setToAll(!_toAll); }

void OrvantaVoiceController::muteKeyPressed() {
  if (_available && _enabled) setMuted(!_muted);
}
