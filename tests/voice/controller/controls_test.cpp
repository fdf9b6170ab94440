// The voice controls and the audio's start and stop: the microphone hold,
// the echo-cancellation rule, device changes, permission, and setters that
// change nothing.
#include <gtest/gtest.h>

#include "voice_rig.h"

namespace {

using orvanta::audio::Device;
using orvanta::test::json;
using orvanta::test::VoiceRig;

// The uid is "fake:" plus the name, so a saved choice such as "fake:Headset" matches the device
// named Headset. The channel counts make the kind: 1 in and 0 out is a microphone, 0 and 2 are
// speakers, 1 and 2 a headset that can serve as either.
Device device(uint32_t id, const char* name, int in, int out, const char* transport = "builtin") {
  Device d;
  d.id = id;
  d.uid = std::string("fake:") + name;
  d.name = name;
  d.input_channels = in;
  d.output_channels = out;
  d.transport = transport;
  return d;
}

// ---------------------------------------------------------------- audio start and stop

TEST(VoiceAudio, EchoCancellationOnlyOnTheSystemDefaults) {
  // voiceProcessing is what the choice of devices alone calls for. soundSystemHasIt is applied to
  // it later, so the last row expects true here and still ends with cancellation off. An empty
  // chosenOut means that no choice is saved.
  struct Case {
    const char* what;
    uint32_t defaultOut;
    QString chosenOut;
    uint32_t output;  // what the engine was asked for (0: the default)
    bool voiceProcessing;
    bool soundSystemHasIt = true;  // the sound system can cancel echo
  } cases[] = {
      {"both on System default", 2, "", 0, true},
      {"a USB headset chosen as speakers", 2, "fake:Headset", 3, false},
      {"the headset chosen and the default", 3, "fake:Headset", 0, true},
      {"the defaults on a sound system without it", 2, "", 0, true, false},
  };
  for (const auto& c : cases) {
    // Built with false, so that the devices, the sound system's ability and the saved choice are
    // in place before make(). A new rig for each case keeps one case's devices and choice out of
    // the next.
    VoiceRig r(false);
    r.audio->set_devices({device(1, "Microphone", 1, 0), device(2, "Speakers", 0, 2), device(3, "Headset", 1, 2, "usb")},
                         1, c.defaultOut);
    r.audio->set_voice_processing(c.soundSystemHasIt);
    if (!c.chosenOut.isEmpty()) r.prefs->setString(QStringLiteral("OrvantaVoiceOutputDevice"), c.chosenOut);
    r.make();
    const std::size_t before = r.log().size();  // one log for every case
    r.goLiveUnmuted();
    // The first case logs "echo cancellation on", so a search of the whole log could let a later
    // case pass or fail on a line that is not its own.
    const std::string log = r.log().substr(before);
    ASSERT_TRUE(r.audio->running_engine()) << c.what;
    EXPECT_TRUE(r.audio->running_engine()->microphone) << c.what;
    // In the third case the chosen headset, id 3, is also the default output, so the engine is
    // asked for 0 and echo cancellation stays on. In the second the default is id 2, so the
    // headset is asked for as 3 and cancellation goes off.
    EXPECT_EQ(r.audio->running_engine()->output, c.output) << c.what;
    EXPECT_EQ(r.audio->running_engine()->voice_processing, c.voiceProcessing && c.soundSystemHasIt) << c.what;
    const std::string line = !c.voiceProcessing ? "audio on the chosen devices — echo cancellation off"
                             : c.soundSystemHasIt
                                 ? "audio on the computer's default microphone and speakers — echo cancellation on"
                                 : "audio on the computer's default microphone and speakers — echo cancellation off";
    EXPECT_NE(log.find("[Orvanta][VOICE] " + line), std::string::npos) << c.what << "\n" << log;
    // The log never says echo cancellation is both unavailable and on.
    if (log.find("voice processing unavailable") != std::string::npos)
      EXPECT_EQ(log.find("echo cancellation on"), std::string::npos) << c.what << "\n" << log;
  }
}

// A saved uid that matches no device counts as no choice: the engine gets input 0 and no note is
// shown. A device that is present but will not start is treated differently and does leave a note.
TEST(VoiceAudio, AnUnpluggedSavedMicrophoneMeansTheDefaultWithoutANote) {
  VoiceRig r(false);
  r.prefs->setString(QStringLiteral("OrvantaVoiceInputDevice"), QStringLiteral("fake:Gone"));
  r.make();
  r.goLiveUnmuted();
  ASSERT_TRUE(r.audio->running_engine());
  EXPECT_EQ(r.audio->running_engine()->input, 0u);
  EXPECT_FALSE(r.voice->deviceNote());
  const auto choices = r.voice->deviceChoices(true);
  // The two rows are the default and the rig's own microphone; the missing one is not offered as a
  // third.
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].title, "System default");
  EXPECT_EQ(choices[1].title, "Fake Microphone");
}

TEST(VoiceAudio, AChosenDeviceThatWillNotStartFallsBackWithANote) {
  VoiceRig r(false);
  r.audio->set_devices({device(1, "Microphone", 1, 0), device(2, "Speakers", 0, 2), device(3, "Headset", 1, 2, "usb")},
                       1, 2);
  r.prefs->setString(QStringLiteral("OrvantaVoiceOutputDevice"), QStringLiteral("fake:Headset"));
  r.make();
  r.restOffline();
  // Going online while still muted starts playout first. The failure is set up after that start,
  // so it falls on the start that unmuting causes, where the fallback is then tried.
  r.voice->setEnabled(true);
  r.settle();
  r.audio->fail_starts(1, "the headset is busy");
  r.voice->setMuted(false);
  r.settle();
  ASSERT_TRUE(r.audio->running_engine());
  EXPECT_EQ(r.audio->running_engine()->output, 0u);
  EXPECT_NE(r.log().find("the chosen device would not start (the headset is busy) — using the computer's default "
                         "microphone and speakers"),
            std::string::npos);
  EXPECT_EQ(r.voice->deviceNote(), QStringLiteral("The chosen microphone or speakers could not be used, so the "
                                                  "computer's default is in use. Choose another in Settings ▸ Voice."));

  VoiceRig dead;
  // Five failures are enough for the playout start and the unmuting to fail as well, so no later
  // try hides the error and the note gives the reason itself.
  dead.audio->fail_starts(5, "no sound card");
  dead.goLiveUnmuted();
  EXPECT_EQ(dead.voice->deviceNote(), QStringLiteral("The audio device would not start (no sound card)."));
  EXPECT_EQ(dead.voice->state(), 6) << "the connection stays up";
}

TEST(VoiceAudio, DeviceChangesAreCheckedOnceThreeSecondsAfterTheStart) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.advance(1);
  // Both changes come 1 s after the start and share one check. The next advance reaches 2.9 s,
  // where nothing has happened yet, and the one after it 3.1 s, just past the check. The argument
  // true stops the engine; false, further down, leaves it running.
  r.audio->change_configuration(true);
  r.audio->change_configuration(true);
  r.settle();
  r.advance(1.9);
  EXPECT_EQ(r.voice->audioRestarts(), 0);
  r.advance(0.2);
  EXPECT_EQ(r.voice->audioRestarts(), 1) << "one check, 3 s after the start, found the engine stopped";
  EXPECT_NE(r.log().find("[Orvanta][VOICE] the audio device changed — restarting it (1 this connection)"),
            std::string::npos);
  ASSERT_TRUE(r.audio->running_engine());
  // A change the running engine survives causes nothing.
  r.advance(5);
  r.audio->change_configuration(false);
  r.advance(1);
  EXPECT_EQ(r.voice->audioRestarts(), 1);
}

TEST(VoiceAudio, MicrophonePermissionAsked) {
  VoiceRig r;
  // With permission at 0, unmuting has to ask first. The rig keeps the question as a callback in
  // pendingPermission, so the test decides when the answer comes, even after the connection is
  // gone.
  r.permission = 0;
  r.restOffline();
  r.voice->setEnabled(true);
  r.settle();
  r.voice->setMuted(false);
  r.settle();
  ASSERT_TRUE(r.pendingPermission) << "asked";
  EXPECT_TRUE(r.audio->running_engine()) << "the muted start's playout still runs";
  EXPECT_FALSE(r.audio->running_engine()->microphone) << "nothing new starts until the answer";
  // A yes finishes the unmuting by itself: setMuted is not called again.
  r.pendingPermission(true);
  r.settle();
  EXPECT_TRUE(r.audio->running_engine()->microphone);

  // An answer after the connection dropped is ignored.
  r.voice->setMuted(true);
  r.settle();
  // These 31 s outlast the 30 s for which a muted microphone stays open. Any sooner, unmuting
  // could go on with the open microphone and there would be no question to answer late.
  r.advance(31);
  r.voice->setMuted(false);
  r.settle();
  // The callback is copied before going offline, so that it can still be run afterwards. Even a
  // yes must not start audio for a connection that has ended.
  auto late = r.pendingPermission;
  r.voice->setEnabled(false);
  r.settle();
  late(true);
  r.settle();
  EXPECT_FALSE(r.audio->running_engine());
}

// ---------------------------------------------------------------- controls

TEST(VoiceControls, TheMicrophoneHoldAfterMuting) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.transport().text({{"t", "join"}, {"peer", {{"id", 9}, {"name", "Bea"}, {"muted", false}}}});
  ASSERT_TRUE(r.audio->running_engine()->microphone);
  // The count of starts shows whether muting touched the engine. It must not: the pipeline's muted
  // flag stops the sending, and a quick unmute finds the microphone still open.
  const int starts = r.audio->starts();
  r.voice->setMuted(true);
  r.settle();
  EXPECT_GT(r.voice->mutedWhileOpenAt(), 0);
  EXPECT_EQ(r.audio->starts(), starts) << "the microphone stays open";
  EXPECT_TRUE(r.voice->pipeline()->muted.load()) << "nothing is sent";
  // From here the advances add up to 36 s: the 30 s hold and two further waits of 3 s. Audio from
  // peer 9 arrives shortly before the first two tries and puts them off; before the third there is
  // none, so the microphone closes.
  r.advance(29.8);
  // Somebody talks when the hold ends: tried again every 3 s.
  r.transport().audio(VoiceRig::audioFrom(9));
  r.advance(0.3);
  EXPECT_GT(r.voice->mutedWhileOpenAt(), 0);
  r.advance(2.5);
  r.transport().audio(VoiceRig::audioFrom(9));
  r.advance(0.3);
  EXPECT_GT(r.voice->mutedWhileOpenAt(), 0) << "still talking at 33 s";
  r.advance(2.9);
  EXPECT_GT(r.voice->mutedWhileOpenAt(), 0);
  r.advance(0.2);
  EXPECT_EQ(r.voice->mutedWhileOpenAt(), 0);
  ASSERT_TRUE(r.audio->running_engine());
  EXPECT_FALSE(r.audio->running_engine()->microphone) << "restarted for playout only";

  // Mute, unmute, mute: only the last hold's close acts.
  r.voice->setMuted(false);
  r.settle();
  ASSERT_TRUE(r.audio->running_engine()->microphone);
  // Taking this mute as 0 s, the second comes at 20 s. The check at 30.5 s is past the first
  // hold's end, but that hold was cancelled by the unmute at 10 s. The second hold ends at 50 s,
  // and the last check is at 50.5 s.
  r.voice->setMuted(true);
  r.advance(10);
  r.voice->setMuted(false);
  r.advance(10);
  r.voice->setMuted(true);
  r.advance(10.5);
  EXPECT_TRUE(r.audio->running_engine()->microphone) << "the first close found a stale token";
  r.advance(20);
  EXPECT_FALSE(r.audio->running_engine()->microphone);
}

TEST(VoiceControls, SpeakersOffWhileMutedStopsAllAudio) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.voice->setMuted(true);
  // With the speakers off and the microphone muted the engine has nothing left to do, so it stops
  // at once and the 30 s hold does not keep it open.
  r.voice->setSpeakersOff(true);
  r.settle();
  EXPECT_FALSE(r.audio->running_engine());
  EXPECT_TRUE(r.prefs->boolForKey(QStringLiteral("OrvantaVoiceSpeakersOff")));
  r.voice->setMuted(false);
  r.settle();
  ASSERT_TRUE(r.audio->running_engine());
  // Speakers off does not block the microphone: unmuting starts the engine again while the setting
  // stays on.
  EXPECT_TRUE(r.audio->running_engine()->microphone);
}

TEST(VoiceControls, TheBarsButtonsTheMKeyAndTheHand) {
  VoiceRig r;
  r.restOffline();
  // The M key does nothing while offline.
  r.center.post(QStringLiteral("OrvantaVoiceToggleMute"));
  EXPECT_TRUE(r.voice->muted());
  // The bar's microphone while offline: unmuted and online in one click.
  r.voice->barMuteClicked();
  r.settle();
  EXPECT_FALSE(r.voice->muted());
  EXPECT_TRUE(r.voice->enabled());
  EXPECT_EQ(r.voice->state(), 6);
  // The same post that did nothing offline now mutes, because the station is online.
  r.center.post(QStringLiteral("OrvantaVoiceToggleMute"));
  r.settle();
  EXPECT_TRUE(r.voice->muted());
  // The hand: unmuting lowers it, going offline lowers it.
  r.voice->barHandClicked();
  EXPECT_TRUE(r.voice->handUp());
  EXPECT_EQ(r.transport().sentOfType("state").back()["hand"], true);
  r.voice->setMuted(false);
  EXPECT_FALSE(r.voice->handUp());
  // The hand is raised again while unmuted, so that going offline, and not the unmuting above, is
  // what lowers it.
  r.voice->setHandUp(true);
  r.voice->barOnlineClicked();
  r.settle();
  EXPECT_FALSE(r.voice->enabled());
  EXPECT_FALSE(r.voice->handUp());
  // Raising the hand offline takes the station online.
  r.advance(0.1);
  // Going offline leads to a new connection that rests without being live. It needs its welcome
  // before the hand is raised on it.
  r.welcome();
  r.voice->barHandClicked();
  r.settle();
  EXPECT_TRUE(r.voice->enabled());
  EXPECT_EQ(r.voice->state(), 6);
  // The hand went up before the station was online, so it travels in the hello and needs no state
  // message afterwards.
  EXPECT_EQ(r.transport().sentOfType("hello").back()["hand"], true);
  // The scope.
  r.voice->barScopeClicked();
  // One click has to reach three places: the controller, the pipeline's own copy of the flag and
  // the state message to the other side.
  EXPECT_FALSE(r.voice->toAll());
  EXPECT_FALSE(r.voice->pipeline()->to_all.load());
  EXPECT_EQ(r.transport().sentOfType("state").back()["scope"], "team");
}

TEST(VoiceControls, SettersThatChangeNothingDoNothing) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.voice->setTeamName(QStringLiteral("Crew"));
  // Settling first lets the rename's own messages and status posts go out, so they are part of the
  // counts taken next and not mistaken for the work of the setters below.
  r.settle();
  const std::size_t sent = r.transport().sent.size();
  const std::size_t posts = r.statuses.size();
  const int starts = r.audio->starts();
  r.voice->setMuted(false);
  r.voice->setSpeakersOff(false);
  r.voice->setToAll(true);
  r.voice->setHandUp(false);
  r.voice->setEnabled(true);
  r.voice->setAvailable(true);
  r.voice->setTeamName(QStringLiteral("  Crew  "));  // cleans to the name it has
  r.settle();
  EXPECT_EQ(r.transport().sent.size(), sent);
  EXPECT_EQ(r.statuses.size(), posts);
  EXPECT_EQ(r.audio->starts(), starts);
}

TEST(VoiceControls, TurningVoiceOnAndOffInSettings) {
  VoiceRig r(false);
  // This is set before make(), so the controller finds voice not allowed from the start. The
  // refusal must also leave the preference unwritten, or voice would count as turned on later.
  r.context[QStringLiteral("offered")] = false;
  r.make();
  r.voice->setAvailable(true);
  EXPECT_FALSE(r.voice->available()) << "refused while voice is not allowed";
  EXPECT_FALSE(r.prefs->boolForKey(QStringLiteral("OrvantaVoiceTurnedOn")));

  VoiceRig on;
  on.goLiveUnmuted();
  on.voice->setAvailable(false);
  on.settle();
  EXPECT_TRUE(on.voice->muted());
  EXPECT_FALSE(on.voice->enabled());
  EXPECT_EQ(on.voice->state(), 0);
  EXPECT_FALSE(on.prefs->boolForKey(QStringLiteral("OrvantaVoiceTurnedOn")));
  EXPECT_NE(on.log().find("[Orvanta][VOICE] disabled in Settings"), std::string::npos);
}

TEST(VoiceControls, GoingOnlineFromAWaitOrATakeOverStartsAfresh) {
  VoiceRig r;
  r.restOffline();
  r.transport().text({{"t", "bye"}, {"code", "replaced"}});
  ASSERT_EQ(r.voice->state(), 8);
  // Exactly one more session call must follow. None would mean that the station stayed in state 8,
  // two that going online asked twice. It ends in state 5 because the test sends no welcome.
  const std::size_t calls = r.sessionCalls.size();
  r.voice->setEnabled(true);
  r.settle();
  EXPECT_EQ(r.sessionCalls.size(), calls + 1) << "settled to 0, then asked again";
  EXPECT_EQ(r.voice->state(), 5);
}

TEST(VoiceStatus, PostsOnlyWhatChangedAndNeverLiveWhileMuted) {
  VoiceRig r;
  r.restOffline();
  // This first post sets what the next ones are compared with. postStatus and refreshPane both go
  // through that comparison, so neither adds a status.
  r.voice->postStatus();
  const std::size_t posts = r.statuses.size();
  r.voice->postStatus();
  r.voice->refreshPane();
  EXPECT_EQ(r.statuses.size(), posts) << "two refreshes with no change post once";
  const QVariantMap s = r.statuses.back();
  EXPECT_EQ(s.value("text").toString(),
            "You are offline. Nobody else is on voice right now. Turn your microphone on to go online.");
  EXPECT_EQ(s.value("icon").toString(), "off");
  EXPECT_EQ(s.value("hearsMe").toString(), "every team on this account");
  r.voice->setHandUp(true);
  r.settle();
  r.voice->setEnabled(false);
  r.voice->setHandUp(true);
  EXPECT_EQ(r.statuses.back().value("hands").toULongLong(), 1u) << "the own hand counts while offline";
  VoiceRig live;
  live.goLiveUnmuted();
  EXPECT_TRUE(live.statuses.back().value("live").toBool());
  live.voice->setMuted(true);
  // There is no settle() before this check, so setMuted itself must have posted the new status. It
  // says not live even though the microphone is still held open after muting.
  EXPECT_FALSE(live.statuses.back().value("live").toBool());
  EXPECT_EQ(live.statuses.back().value("text").toString(), "Connected to Studio — nobody else is on yet.");
}

}  // namespace
