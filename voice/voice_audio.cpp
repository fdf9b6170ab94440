// When the station's audio runs and on which devices: the start with the
// echo-cancellation rule, the fall-back to the defaults, the restart after a
// device change, the stop, the main-thread watchdog and the pickers' choices.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/field_log.h"
#include "base/linux_words.h"
#include "base/qt/qt_text.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "voice/core/watchdog.h"
#include "voice/voice_controller.h"

namespace {

const QString kInputKey = QStringLiteral("OrvantaVoiceInputDevice");
const QString kOutputKey = QStringLiteral("OrvantaVoiceOutputDevice");

}  // namespace

// Chooses between no audio, speakers alone and speakers with microphone. Muted with the speakers
// off stops the device; muted alone keeps it playing without a microphone. Otherwise permission
// decides: 0 asks first and starts from the answer, 1 opens the microphone, and other values give
// the speakers alone.
void OrvantaVoiceController::startDevice() {
  if (_muted) {
    if (_speakersOff) return stopAudio();
    return startDeviceWithMicrophone(false);
  }
  const int permission = _deps.micPermission();
  if (permission == 0) {
    const int64_t gen = _generation;
    std::weak_ptr<int> alive = _alive;
    auto toMainFn = _deps.toMain;
    _deps.requestMicAccess([this, alive, gen, toMainFn](bool granted) {
      toMainFn([this, alive, gen, granted] {
        // The answer can come much later, so it is dropped if the controller is gone, the
        // generation has moved on or the state has left 6.
        if (alive.expired() || gen != _generation || _state != 6) return;
        startDeviceWithMicrophone(granted);
      });
    });
    return;
  }
  startDeviceWithMicrophone(permission == 1);
}

void OrvantaVoiceController::startDeviceWithMicrophone(bool microphone) {
  if (!microphone) {
    _mutedWhileOpenAt = 0;
    // Going without a microphone counts as denied only when the user is not muted; a muted start
    // never asked for one.
    _micDenied = !_muted;
  } else {
    _micDenied = false;
  }
  _micRunning = microphone;
  // A later start reuses the device with its callbacks and passes it the new settings.
  if (!_device) {
    // The send path reads the live transport on the capture thread.
    std::weak_ptr<int> alive = _alive;
    auto live = _live;
    _device = std::make_shared<OrvantaVoiceDevice>(
        _pipeline,
        [live](const std::string& message) {
          // The lock covers only the copying of the pointer. The copy keeps the transport alive
          // through sendData, which runs outside the lock, so a slow send does not hold up whoever
          // swaps the transport.
          std::shared_ptr<OrvantaVoiceTransport> t;
          {
            std::lock_guard<std::mutex> l(live->mu);
            t = live->transport;
          }
          if (t) t->sendData(message);
        },
        *_audio);
    _device->setSpeakersOff(_speakersOffFlag);
    // A raw pointer, because a shared one inside the device's own callback would keep the device
    // alive for ever. It serves only as the notification's sender.
    OrvantaVoiceDevice* raw = _device.get();
    auto toMainFn = _deps.toMain;
    OrvantaNotificationCenter* c = &center();
    _device->setConfigurationChanged([alive, raw, toMainFn, c] {
      toMainFn([alive, raw, c] {
        if (!alive.expired()) c->post(kOrvantaVoiceDeviceChanged, {}, raw);
      });
    });
  }
  const std::string inUid = prefs().stringForKey(kInputKey).toStdString();
  const std::string outUid = prefs().stringForKey(kOutputKey).toStdString();
  // Stamped at each attempt, successful or not; audioConfigurationChanged spaces its restarts from
  // it.
  _lastAudioStart = now();
  watchMainThread();
  // The queued job works on copies taken here and uses the controller only after returning to the
  // main thread, where `alive` is checked first.
  const int64_t gen = _generation;
  auto device = _device;
  auto audio = _audio;
  std::weak_ptr<int> alive = _alive;
  auto toMainFn = _deps.toMain;
  _audioQueue->async([this, alive, gen, device, audio, inUid, outUid, microphone, toMainFn] {
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t input = orvanta_voice::voice_device_for_uid(*audio, inUid, true);
    uint32_t output = orvanta_voice::voice_device_for_uid(*audio, outUid, false);
    const uint32_t defIn = audio->default_input(), defOut = audio->default_output();
    // Echo cancellation only on the system defaults: a chosen headset needs none.
    const bool voiceProcessing = !((input != 0 && input != defIn) || (output != 0 && output != defOut));
    // 0 stands for the default, so choosing the device that is already the default changes
    // nothing. With defaults 4 and 5, a choice of 4 and 5 starts as 0 and 0 with echo
    // cancellation; 4 and 7 starts as 0 and 7 without it.
    if (input == defIn) input = 0;
    if (output == defOut) output = 0;
    std::string reason;
    bool started = device->startWithMicrophone(microphone, input, output, voiceProcessing, &reason);
    bool fellBack = false;
    // Only a start on chosen devices is retried. With voiceProcessing true both ids are already 0,
    // so the retry would repeat the very same call.
    if (!started && !voiceProcessing) {
      orvanta_field_log(fmt::format(
          fmt::runtime(orvanta_linux_words(
              "[Orvanta][VOICE] the chosen device would not start ({}) — using the Mac's default microphone and speakers")),
          reason.empty() ? "?" : reason));
      reason.clear();
      started = device->startWithMicrophone(microphone, 0, 0, true, &reason);
      fellBack = started;
    }
    // On the defaults echo cancellation is asked for; the line says whether
    // the sound system gave it.
    const bool defaults = voiceProcessing || fellBack;
    if (microphone)
      orvanta_field_log(orvanta_linux_words(
          fmt::format("[Orvanta][VOICE] audio on {} — echo cancellation {}",
                      defaults ? "the Mac's default microphone and speakers" : "the chosen devices",
                      started && device->echoCancelling() ? "on" : "off")));
    // The device can also report a fall-back of its own from a start that succeeded.
    fellBack = fellBack || (started && device->fellBackToDefault());
    const bool capturing = device->capturing();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    toMainFn([this, alive, gen, device, started, fellBack, capturing, took, reason, microphone] {
      // A result from an earlier generation or a replaced device must not overwrite the current
      // note.
      if (alive.expired() || gen != _generation || _device != device) return;
      if (took > 0.25) orvanta_field_logf("[Orvanta][VOICE] audio started in {:.2f} s (off the main thread)", took);
      // Tested first, so a fall-back is reported whether or not a microphone was asked for.
      if (started && fellBack) {
        _deviceNote = orvantaLinuxWords(QStringLiteral(
            "The chosen microphone or speakers could not be used, so the Mac's default is in use. Choose another in "
            "Settings ▸ Voice."));
      } else if (started && microphone) {
        // A start can succeed with the speakers alone, so the note depends on capturing and not on
        // what was asked for.
        _deviceNote = capturing ? std::nullopt
                                : std::optional<QString>(QStringLiteral("No microphone was found, so you can listen but not talk."));
      } else if (started) {
        _deviceNote = _muted ? std::nullopt
                             : std::optional<QString>(QStringLiteral(
                                   "Microphone access is off for Orvanta Tether, so you can listen but not talk. Turn it on "
                                   "in System Settings ▸ Privacy & Security ▸ Microphone."));
      } else {
        _deviceNote = QString::fromStdString(
            fmt::format("The audio device would not start ({}).", reason.empty() ? "unknown" : reason));
        orvanta_field_logf("[Orvanta][VOICE] {}", _deviceNote->toStdString());
      }
      refreshPane();
    });
  });
}

void OrvantaVoiceController::stopAudio() {
  // Empties _device at once, so start results and restart checks still on their way for this
  // device fail their comparison and are dropped.
  auto device = std::move(_device);
  _device.reset();
  _micRunning = false;
  _mutedWhileOpenAt = 0;
  ++_micCloseToken;
  if (!device) return;
  // The queued stop holds the last reference, so the device goes there.
  if (_audioQueue) {
    _audioQueue->async([device]() mutable {
      device->stop();
      device.reset();
    });
  } else {
    // Without an audio queue the stop still runs off the calling thread.
    orvanta::globalAsync(orvanta::QoS::Utility, [device]() mutable {
      device->stop();
      device.reset();
    });
  }
}

void OrvantaVoiceController::audioConfigurationChanged() {
  // A burst of change notices leads to one check; those arriving while it is pending are absorbed.
  if (_restartPending) return;
  _restartPending = true;
  const double since = now() - _lastAudioStart;
  // Puts the check at least 3 s after the last start: 1 s after it the wait is 2 s, 10 s after it
  // just 0.3 s.
  const double wait = since < 3 ? 3 - since : 0.3;
  const int64_t gen = _generation;
  auto device = _device;
  std::weak_ptr<int> alive = _alive;
  auto toMainFn = _deps.toMain;
  // The wait runs on the main thread's timer; the check itself on the audio queue.
  executor().postAfter(wait, [this, alive, gen, device, toMainFn] {
    if (alive.expired() || !_audioQueue) return;
    _audioQueue->async([this, alive, gen, device, toMainFn] {
      const bool running = device && device->running();
      toMainFn([this, alive, gen, device, running] {
        if (alive.expired()) return;
        // Cleared before the tests below, so a check that ends without a restart still lets the
        // next change book one.
        _restartPending = false;
        if (gen != _generation || _device != device || _state != 6 || running) return;
        ++_audioRestarts;
        orvanta_field_logf("[Orvanta][VOICE] the audio device changed — restarting it ({} this connection)", _audioRestarts);
        // Goes through startDevice, so mute, permission and the saved devices are read afresh.
        startDevice();
      });
    });
  });
}

void OrvantaVoiceController::watchMainThread() {
  // exchange returns the old value, so repeated starts share the loop already running.
  if (_stallWatch->exchange(true)) return;
  orvanta_voice::MainWatch w;
  w.running = _stallWatch;
  w.ping = _mainPing;
  w.post_to_main = _deps.toMain;
  // A steady clock, since a change of the wall clock would otherwise look like a hold-up.
  w.now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  w.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  w.log = [](double ms) {
    orvanta_field_logf("[Orvanta][UI] the main thread was held up for {:.0f} ms while voice was on", ms);
  };
  if (_deps.startMainWatch) _deps.startMainWatch(w);
  else orvanta::globalAsync(orvanta::QoS::Utility, [w] { orvanta_voice::run_main_watch(w); });
}

std::vector<orvanta_voice::DeviceChoice> OrvantaVoiceController::deviceChoices(bool microphone) {
  return orvanta_voice::voice_device_choices(*_audio, microphone);
}

void OrvantaVoiceController::fillDevicePicker(bool microphone) {
  const std::string saved = prefs().stringForKey(microphone ? kInputKey : kOutputKey).toStdString();
  auto choices = deviceChoices(microphone);
  QString title;
  bool found = false;
  for (const auto& c : choices)
    if (c.uid == saved) {
      title = QString::fromStdString(c.title);
      found = true;
      break;
    }
  // A saved device that is absent stays in the list under its own uid, so the picker shows the
  // choice and the preference is left as it was.
  if (!found) {
    choices.push_back({"(not connected — using the system default)", saved});
    title = QStringLiteral("(not connected — using the system default)");
  }
  _deviceChoicesShown[microphone ? 1 : 0] = choices;
  _deviceTitleShown[microphone ? 1 : 0] = title;
  styleDevicePicker(microphone);
}

void OrvantaVoiceController::pickDeviceUID(const QString& uid, const QString& title, bool microphone) {
  const QString key = microphone ? kInputKey : kOutputKey;
  // An empty uid means no particular device, so the key is removed instead of storing an empty
  // string.
  if (uid.isEmpty()) prefs().removeObjectForKey(key);
  else prefs().setString(key, uid);
  orvanta_field_logf("[Orvanta][VOICE] {} set to {}", microphone ? "microphone" : "speakers", title.toStdString());
  // Must follow the write above, because the picker finds its selection by reading the preference
  // back.
  fillDevicePicker(microphone);
  // Applies the choice to running audio at once; in other states the next start reads it from the
  // preferences.
  if (_state == 6) startDevice();
}
