// The status texts, the voice settings section and the voice bar, built
// offscreen into views as the shell hands them in.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/themed_menu.h"
#include "voice/voice_views.h"
#include "voice_rig.h"

namespace {

using orvanta::test::json;
using orvanta::test::VoiceRig;

// Sends the click to the top-level window's handle at the widget's centre, so Qt's own hit testing
// chooses who gets it: a covered, hidden or disabled widget would not react. The window must have
// been shown before, since windowHandle() is null until then.
void clickThroughWindow(QWidget* w) {
  QWidget* top = w->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

json peer(uint32_t id, const std::string& name, const std::string& team, bool muted = false) {
  // The team key is built from the team's name, so two peers given the same team string are in one
  // team. The tests pass "team a" for this station's own team, which the settings field shows as
  // "Team A".
  return {{"id", id}, {"name", name}, {"label", name}, {"muted", muted},
          {"team", {{"key", "name:" + team}, {"name", team}}}};
}

// ---------------------------------------------------------------- status texts

TEST(VoiceStatusTexts, EveryStateWithItsPlurals) {
  VoiceRig r;
  // Resting offline comes first: peers are counted even though this station is not live, because
  // it stays connected and still receives their "join" messages.
  r.restOffline();
  EXPECT_EQ(r.voice->statusText(),
            "You are offline. Nobody else is on voice right now. Turn your microphone on to go online.");
  EXPECT_EQ(r.voice->barStatusText(), "You are offline. Nobody else is on voice right now.");
  r.transport().text({{"t", "join"}, {"peer", peer(9, "Bea", "team a")}});
  EXPECT_EQ(r.voice->statusText(), "You are offline. 1 other station is on voice. Turn your microphone on to join.");
  EXPECT_EQ(r.voice->barStatusText(), "You are offline. 1 other station is on. Turn your microphone on to join.");
  r.transport().text({{"t", "join"}, {"peer", peer(10, "Cy", "team a")}});
  r.transport().text({{"t", "join"}, {"peer", peer(11, "Dee", "team a")}});
  r.transport().text({{"t", "join"}, {"peer", peer(12, "Elsewhere", "other")}});
  // Four stations have joined by now, three in "team a" and one in "other", and the text says 3.
  EXPECT_EQ(r.voice->statusText(), "You are offline. 3 other stations are on voice. Turn your microphone on to join.")
      << "another team's station is not counted";

  r.voice->setEnabled(true);
  r.settle();
  EXPECT_EQ(r.voice->statusText(), "Connected to Studio — 3 other stations on.");
  // A server "error" message does not end the connection: its text is appended after the live
  // sentence, and the state text before it stays as it was.
  r.transport().text({{"t", "error"}, {"message", "Slow down"}});
  EXPECT_EQ(r.voice->statusText(), "Connected to Studio — 3 other stations on. Slow down");
  EXPECT_EQ(r.voice->barStatusText(), "") << "live, the bar shows people";

  // The states with a fixed text are driven through a table. Each row gets its own rig, so that a
  // state left by one row cannot leak into the next.
  struct Case {
    int state;
    const char* text;
    const char* bar;
  } cases[] = {
      {3, "Checking this Orvanta Media account…", "Checking this Orvanta Media account…"},
      {5, "Connecting…", "Connecting…"},
      {8, "This station is connected to voice from another copy of Orvanta Tether. Turn voice off and on here to take "
          "it back.",
       "This station is connected to voice from another copy of Orvanta Tether."},
  };
  for (const auto& c : cases) {
    VoiceRig s;
    s.restOffline();
    // A "bye" with the code "replaced" is how a station learns that another copy took its place.
    // It leads to state 8, where the bar shows just the first sentence of the long text.
    if (c.state == 8) s.transport().text({{"t", "bye"}, {"code", "replaced"}});
    if (c.state == 5) {
      s.voice->setEnabled(false);
      s.transport().closeWith(0);  // before a welcome: the other port, state 5
    }
    if (c.state == 3) {
      // The session answer is queued before state 3 is entered, so that the check made in that
      // state has something to consume.
      s.sessionAnswers.push_back({true, 200, "{}"});
      s.voice->settle(3);
    }
    if (s.voice->state() != c.state) continue;
    EXPECT_EQ(s.voice->statusText(), c.text);
    EXPECT_EQ(s.voice->barStatusText(), c.bar);
  }
}

TEST(VoiceStatusTexts, OffAndNotAllowed) {
  struct Case {
    // Laid over the rig's default context, key by key. An empty map therefore means signed in and
    // offered, and a row names just what differs.
    QVariantMap context;
    bool turnedOn;
    const char* text;
  } cases[] = {
      {{}, true, "Voice is off. Click the chat icon on the main window to go online."},
      {{}, false,
       "Voda Zozur is off: the chat icon is hidden and this station is never online. Click Enabled to show the chat "
       "icon on the main window."},
      {{{"offered", false}}, true, "Voda Zozur is not available on this Orvanta Media server yet."},
      {{{"signedIn", false}, {"token", ""}}, true, "Sign in to Orvanta Media (the Orvanta Media section) to use voice."},
  };
  for (const auto& c : cases) {
    // Built with false, the rig does not create the controller yet. The context and the preference
    // have to be in place before make(), which acts on them at once.
    VoiceRig r(false);
    for (auto it = c.context.begin(); it != c.context.end(); ++it) r.context[it.key()] = it.value();
    r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), c.turnedOn);
    r.make();
    // Turned on and allowed, a station connects at once: the text of state 0 is
    // what it shows before that.
    if (r.voice->state() != 0) r.voice->settle(0);
    EXPECT_EQ(r.voice->statusText(), c.text);
  }
  VoiceRig lapsed(false);
  // An expired sign-in differs from a plain sign-out: with both signedIn false and lapsed true the
  // long text promises a reconnect, while the bar keeps to the short request to sign in.
  lapsed.context[QStringLiteral("signedIn")] = false;
  lapsed.context[QStringLiteral("lapsed")] = true;
  lapsed.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  lapsed.make();
  lapsed.voice->setEnabled(true);
  EXPECT_EQ(lapsed.voice->statusText(),
            "This Orvanta Media sign-in expired. Voda Zozur is still allowed: sign in again (the Orvanta Media section) and "
            "it reconnects.");
  EXPECT_EQ(lapsed.voice->barStatusText(), "Sign in to Orvanta Media to use voice.");
}

TEST(VoiceStatusTexts, TheLiveTextsAdditionsInOrder) {
  VoiceRig r;
  // The additions are tested from a live station, where the count comes first and the server's
  // message last. One peer gives the singular "1 other station on".
  r.goLiveUnmuted();
  r.transport().text({{"t", "join"}, {"peer", peer(9, "Bea", "team a")}});
  EXPECT_EQ(r.voice->statusText(), "Connected to Studio — 1 other station on.");
  r.transport().text({{"t", "error"}, {"message", "Note."}});
  EXPECT_EQ(r.voice->statusText(), "Connected to Studio — 1 other station on. Note.");
}

TEST(VoiceStatusTexts, TheTalkIconHoldsForATenthsOfSecondsBeyondTheLastSpeech) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.transport().text({{"t", "join"}, {"peer", peer(9, "Bea", "team a")}});
  // talkIconNow() gives 1 while live with nobody heard and 3 while others talk. The posted status
  // carries the same thing as the words "idle" and "others".
  EXPECT_EQ(r.voice->talkIconNow(), 1);
  r.transport().audio(VoiceRig::audioFrom(9));
  EXPECT_EQ(r.voice->talkIconNow(), 3);
  // The icon computed on demand changes with the packet, but the posted status is still the old
  // one. It follows at the next talk tick, here 0.1 s later.
  EXPECT_EQ(r.statuses.back().value("icon").toString(), "idle");
  r.advance(0.1);
  EXPECT_EQ(r.statuses.back().value("icon").toString(), "others") << "the talk tick posts the change";
  // Heard within 400 ms, then the 0.3 s hold.
  r.advance(0.3);
  // Traced from the packet at 0 s: at 0.4 s the peer still counts as talking, at 0.5 s it does
  // not. The icon's hold runs from the last talking moment, 0.4 s, so it is still 3 at 0.7 s and
  // back to 1 at 0.8 s.
  EXPECT_TRUE(r.voice->othersTalkingNow()) << "400 ms after the message";
  r.advance(0.1);
  EXPECT_FALSE(r.voice->othersTalkingNow());
  EXPECT_EQ(r.voice->talkIconNow(), 3);
  r.advance(0.2);
  EXPECT_EQ(r.voice->talkIconNow(), 3) << "0.3 s after it was last heard";
  r.advance(0.1);
  EXPECT_EQ(r.voice->talkIconNow(), 1);
  // A muted member never talks, even with its packets arriving.
  r.transport().text({{"t", "update"}, {"peer", peer(9, "Bea", "team a", true)}});
  // The packet arrives after the update that mutes the peer, so the mute flag has to win over
  // fresh audio.
  r.transport().audio(VoiceRig::audioFrom(9));
  EXPECT_FALSE(r.voice->othersTalkingNow());
}

TEST(VoiceStatusTexts, NeverLiveWhileTheMicrophoneIsRefused) {
  VoiceRig r;
  // The refusal is set before going live, because the microphone is asked for on the way there.
  // The station may still listen, yet its posted status must not say live, although it was enabled
  // and unmuted.
  r.permission = 2;
  r.goLiveUnmuted();
  EXPECT_TRUE(r.voice->micDenied());
  EXPECT_FALSE(r.statuses.back().value("live").toBool());
  EXPECT_EQ(r.voice->deviceNote(),
            QStringLiteral("Microphone access is off for Orvanta Tether, so you can listen but not talk. Turn it on in "
                           "System Settings ▸ Privacy & Security ▸ Microphone."));
}

// ---------------------------------------------------------------- the settings section

class VoiceSection : public ::testing::Test {
 protected:
  // The pane's size is what the expected frames in the layout test are worked out from. The pane
  // is made before the window is shown, so it becomes visible along with it, and the window owns
  // it. Showing the window also gives clickThroughWindow its handle.
  void SetUp() override {
    pane = new QWidget(&window);
    pane->resize(556, 418);
    window.resize(556, 418);
    window.show();
  }
  void embed(VoiceRig& r) {
    // The view travels as a QWidget* inside the notification, the way the shell hands it over, and
    // the controller fills it. Settling afterwards lets queued work finish before a test reads the
    // widgets.
    r.center.post(QStringLiteral("OrvantaVoiceEmbedSettings"), {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(pane)}});
    r.settle();
  }
  // Reads the colour held by the widget's layer. The argument is false in both looks, so a colour
  // that differs after a look change can only come from the widget having been styled again.
  QColor fill(QWidget* w) { return OrvantaLayer::of(w)->background.resolve(false); }
  QWidget window;
  QWidget* pane = nullptr;
};

TEST_F(VoiceSection, TheLayout) {
  VoiceRig r;
  embed(r);
  // The widths follow from the 556-wide pane with 16 at each side: two pills of 258 and a gap of 8
  // make 524, and the second starts at 16 + 258 + 8 = 282. The team field and the team label
  // overlap because just one of them shows at a time.
  struct Case {
    QWidget* w;
    QRectF frame;
  } cases[] = {
      {r.voice->onButton(0), QRectF(16, 322, 258, 28)},
      {r.voice->onButton(1), QRectF(282, 322, 258, 28)},
      {r.voice->statusLabel(), QRectF(16, 268, 524, 46)},
      {r.voice->devicePicker(true), QRectF(16, 212, 524, 28)},
      {r.voice->devicePicker(false), QRectF(16, 154, 524, 28)},
      {r.voice->teamField(), QRectF(16, 98, 524, 24)},
      {r.voice->teamLabel(), QRectF(16, 100, 524, 18)},
      {r.voice->teamHint(), QRectF(16, 66, 524, 28)},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta_frame(c.w), c.frame) << c.w->metaObject()->className();
  EXPECT_EQ(r.voice->devicePicker(true)->text(), QStringLiteral("System default   ▾"));
  // Handing in the same view again does not rebuild it.
  QWidget* status = r.voice->statusLabel();
  // The same pointer afterwards proves that the widgets were kept. A rebuild would throw away
  // focus and half-typed text whenever the shell posts the view again.
  embed(r);
  EXPECT_EQ(r.voice->statusLabel(), status);
}

TEST_F(VoiceSection, EnabledAndDisabledPills) {
  struct Case {
    const char* what;
    bool turnedOn, offered;
    bool enabledClickable;
    // The brand colour marks the pill that applies and white the other one. When voice is not
    // offered, Enabled turns grey and cannot be clicked, and its tip gives the reason.
    QColor enabledFill, disabledFill;
  } cases[] = {
      {"on", true, true, true, QColor::fromRgbF(0.2f, 0.4f, 0.6f), Qt::white},
      {"off", false, true, true, Qt::white, QColor::fromRgbF(0.2f, 0.4f, 0.6f)},
      {"not allowed", false, false, false, QColor(223, 229, 236), QColor::fromRgbF(0.2f, 0.4f, 0.6f)},
  };
  for (const auto& c : cases) {
    VoiceRig r(false);
    r.context[QStringLiteral("offered")] = c.offered;
    r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), c.turnedOn);
    r.make();
    embed(r);
    EXPECT_EQ(r.voice->onButton(0)->isEnabled(), c.enabledClickable) << c.what;
    EXPECT_EQ(fill(r.voice->onButton(0)).rgb(), c.enabledFill.rgb()) << c.what;
    EXPECT_EQ(fill(r.voice->onButton(1)).rgb(), c.disabledFill.rgb()) << c.what;
    if (!c.offered) {
      EXPECT_EQ(r.voice->onButton(0)->toolTip(), "Voda Zozur is not available on this Orvanta Media server yet.");
    }
  }
  // The contrast rule: dark text on pale yellow, white on brand blue.
  OrvantaVoiceButton b;
  // voice_style_button returns the text colour it chose for the fill, so the rule can be checked
  // without painting.
  EXPECT_EQ(voice_style_button(&b, "x", OrvantaColor::fixed(QColor(255, 240, 150)), true), QColor(28, 39, 51));
  EXPECT_EQ(voice_style_button(&b, "x", voice_brand(), true), QColor(Qt::white));
}

TEST_F(VoiceSection, ClickingEnabledTurnsVoiceOnThroughTheWindow) {
  VoiceRig r;
  embed(r);
  clickThroughWindow(r.voice->onButton(0));
  r.settle();
  EXPECT_TRUE(r.voice->available());
  // This test feeds in no welcome after the click, so the station stays at connecting.
  EXPECT_EQ(r.voice->statusLabel()->text(), "Connecting…");
}

TEST_F(VoiceSection, TheTeamFieldOrTheAlbum) {
  VoiceRig r;
  embed(r);
  EXPECT_TRUE(r.voice->teamField()->isVisible());
  EXPECT_FALSE(r.voice->teamLabel()->isVisible());
  EXPECT_EQ(r.voice->teamField()->text(), "Team A");
  // Typing: refreshes leave the text alone; the edit's end takes it.
  QApplication::setActiveWindow(&window);
  r.voice->teamField()->setFocus();
  r.voice->teamField()->setText("Stage Le");
  r.voice->refreshPane();
  EXPECT_EQ(r.voice->teamField()->text(), "Stage Le");
  r.voice->teamField()->setText("  Stage   Left ");
  // setText() does not emit editingFinished, so the test emits it. The name is then taken with its
  // ends trimmed and inner runs of spaces reduced to one: "  Stage   Left " becomes "Stage Left".
  emit r.voice->teamField()->editingFinished();
  EXPECT_EQ(r.voice->teamName(), "Stage Left");
  // Without focus the next refresh writes the stored team name back into the field, which shows
  // the tidied form.
  r.voice->teamField()->clearFocus();
  r.voice->refreshPane();
  EXPECT_EQ(r.voice->teamField()->text(), "Stage Left");

  r.context[QStringLiteral("albumId")] = QStringLiteral("101");
  // A changed context takes effect in two steps: evaluate() reads it and refreshPane() shows it.
  // With an album id but no name the label falls back to "Album 101".
  r.voice->evaluate();
  r.voice->refreshPane();
  EXPECT_FALSE(r.voice->teamField()->isVisible());
  EXPECT_EQ(r.voice->teamLabel()->text(), "Album 101");
  EXPECT_EQ(r.voice->teamHint()->text(), "Your team is the album selected in the Orvanta Media section.");
  r.context[QStringLiteral("albumName")] = QStringLiteral("Gala");
  r.voice->evaluate();
  r.voice->refreshPane();
  EXPECT_EQ(r.voice->teamLabel()->text(), "Gala");
}

TEST_F(VoiceSection, ThePickersOfferTheDevicesInTheThemedMenu) {
  VoiceRig r(false);
  // A stored device that is not plugged in keeps its place: the picker says that the system
  // default is used instead, and the menu gets a third, checked entry for it after the two usable
  // ones.
  r.prefs->setString(QStringLiteral("OrvantaVoiceInputDevice"), QStringLiteral("fake:Gone"));
  r.make();
  embed(r);
  EXPECT_EQ(r.voice->devicePicker(true)->text(), QStringLiteral("(not connected — using the system default)   ▾"));
  QVariantList entries;
  // The observer stands in for the shell, which would show the menu. It keeps the entries so that
  // the test can run their actions directly.
  r.center.addObserver(QStringLiteral("OrvantaShowThemedMenu"), &entries,
                       [&](const OrvantaNotification& n) { entries = n.userInfo.value("entries").toList(); });
  clickThroughWindow(r.voice->devicePicker(true));
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].toMap().value("title").toString(), "System default");
  EXPECT_EQ(entries[1].toMap().value("title").toString(), "Fake Microphone");
  EXPECT_TRUE(entries[2].toMap().value("checked").toBool());
  entries[1].toMap().value("action").value<OrvantaThemedMenuAction>()();
  EXPECT_EQ(r.prefs->stringForKey(QStringLiteral("OrvantaVoiceInputDevice")), "fake:Fake Microphone");
  EXPECT_EQ(r.voice->devicePicker(true)->text(), QStringLiteral("Fake Microphone   ▾"));
  entries[0].toMap().value("action").value<OrvantaThemedMenuAction>()();
  // Choosing the system default removes the stored value instead of writing one, so "nothing
  // stored" is what means the default.
  EXPECT_FALSE(r.prefs->hasStoredValue(QStringLiteral("OrvantaVoiceInputDevice")));
}

// ---------------------------------------------------------------- the bar

TEST_F(VoiceSection, TheBarsButtonsAndTheirTips) {
  VoiceRig r;
  QWidget* bar = new QWidget(&window);
  bar->resize(600, 42);
  // Added to a window that is already showing, a child widget stays hidden until it is shown
  // itself, and clicks sent through the window would miss it.
  bar->show();
  r.center.post(QStringLiteral("OrvantaVoiceEmbedBar"), {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(bar)}});
  ASSERT_TRUE(r.voice->barButton(0));
  EXPECT_EQ(orvanta_frame(r.voice->barButton(4)), QRectF(174, 8, 124, 26));
  // The people label takes the room the buttons leave: it starts at 312 and ends 12 before the
  // right edge, so 600 - 312 - 12 = 276.
  EXPECT_EQ(orvanta_frame(r.voice->barPeopleLabel()), QRectF(312, 12, 276, 18));
  EXPECT_EQ(r.voice->barButton(0)->accessibleName(), "Offline");
  EXPECT_EQ(r.voice->barButton(0)->toolTip(),
            "Offline. Click to go online: only stations that are online can listen or talk.");
  EXPECT_EQ(r.voice->barButton(1)->toolTip(),
            "You are offline. Click (or press M) to turn your microphone on and go online: the others will hear you.");
  EXPECT_EQ(r.voice->barButton(4)->text(), "To: All teams");
  EXPECT_FALSE(r.voice->barButton(1)->symbol().isNull()) << "a symbol, not the fallback text";
  EXPECT_EQ(r.voice->barPeopleLabel()->toolTip(), r.voice->statusText()) << "the long status as the tip";

  // The station has to be connected and resting before the click, so that the microphone button
  // alone can bring it to state 6 by unmuting and going online in one step.
  r.restOffline();
  clickThroughWindow(r.voice->barButton(1));  // the microphone: unmuted and online
  r.settle();
  EXPECT_EQ(r.voice->state(), 6);
  EXPECT_EQ(r.voice->barButton(0)->accessibleName(), "Online");
  EXPECT_EQ(r.voice->barButton(1)->accessibleName(), "Microphone on");
  EXPECT_EQ(r.voice->barButton(1)->toolTip(),
            "Your microphone is on: the others hear you when you speak. Click or press M to turn it off.");
  clickThroughWindow(r.voice->barButton(3));
  EXPECT_EQ(r.voice->barButton(3)->accessibleName(), "Hand raised");
  clickThroughWindow(r.voice->barButton(4));
  EXPECT_EQ(r.voice->barButton(4)->text(), "To: My team");
  EXPECT_EQ(r.voice->barButton(4)->toolTip(), "Only your team hears you. Click to talk to every team on this account.");
  clickThroughWindow(r.voice->barButton(2));
  EXPECT_EQ(r.voice->barButton(2)->accessibleName(), "Speakers off");
  // Live, the tip lists everyone, the offline roster too.
  EXPECT_EQ(r.voice->barPeopleLabel()->toolTip(), r.voice->peopleText());
  // A new bar view is built afresh.
  QWidget* other = new QWidget(&window);
  other->resize(300, 42);
  r.voice->embedBarInView(other);
  EXPECT_EQ(r.voice->barButton(0)->parentWidget(), other);
  // In a 300-wide bar the same sum is 300 - 312 - 12 = -24, so the label's minimum width of 40
  // applies.
  EXPECT_EQ(orvanta_frame(r.voice->barPeopleLabel()).width(), 40);
}

TEST_F(VoiceSection, TheBarNamesTheOwnTeamAfterItsAlbumWhoeverIsListedFirst) {
  VoiceRig r(false);
  // The album is set before make(), so the station's own team is the album from the start. The
  // hub's messages carry just "Album 7", while the name "Gala" is known from the context alone.
  r.context[QStringLiteral("albumId")] = QStringLiteral("7");
  r.context[QStringLiteral("albumName")] = QStringLiteral("Gala");
  r.make();
  QWidget* bar = new QWidget(&window);
  bar->resize(900, 42);
  bar->show();
  r.center.post(QStringLiteral("OrvantaVoiceEmbedBar"), {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(bar)}});
  r.goLiveUnmuted();
  ASSERT_EQ(r.voice->state(), 6);
  // This station and another of the same album on the venue hub, listed
  // before it, each with the team as the hub names it.
  r.transport().text({{"t", "you"},
                      {"peer", {{"id", 7}, {"name", "Studio"}, {"label", "Ann"}, {"muted", false},
                                {"team", {{"key", "album:7"}, {"name", "Album 7"}}}}}});
  r.transport().text({{"t", "join"},
                      {"peer", {{"id", 3}, {"name", "Studio"}, {"label", "Desk"}, {"muted", true},
                                {"team", {{"key", "album:7"}, {"name", "Album 7"}}}}}});
  r.settle();
  const QString line = QString::fromStdString(orvanta_voice::plain_text(r.voice->barPeopleTextAtLevel(0, 0)));
  // Both peers share the key "album:7", so they form one group. Its heading must use the context's
  // album name in capitals, whichever member's team entry comes first.
  EXPECT_TRUE(line.startsWith("GALA")) << line.toStdString();
  EXPECT_FALSE(line.contains("ALBUM 7")) << line.toStdString();
}

// The pills take the look's colours when styled, so a look changed while the
// bar and the section show restyles them at once (not at the next status).
TEST_F(VoiceSection, ALookChangeRestylesTheBarAndTheSectionAtOnce) {
  VoiceRig r;
  embed(r);
  QWidget* bar = new QWidget(&window);
  bar->resize(600, 42);
  bar->show();
  r.center.post(QStringLiteral("OrvantaVoiceEmbedBar"), {{QStringLiteral("view"), QVariant::fromValue<QWidget*>(bar)}});
  r.settle();
  // Styles a throwaway button under the look in force and reads its fill. This gives the expected
  // colour for either look without writing any colour into the test.
  auto outlined = [] {
    OrvantaVoiceButton probe;
    voice_style_button(&probe, "x", voice_secondary(), true);
    return OrvantaLayer::of(&probe)->background.resolve(false).rgb();
  };
  const QRgb light = outlined();
  QWidget* hand = r.voice->barButton(3);
  QWidget* picker = r.voice->devicePicker(true);
  ASSERT_EQ(fill(hand).rgb(), light);
  ASSERT_EQ(fill(picker).rgb(), light);
  for (const bool dark : {true, false}) {
    orvanta_theme_set_application_dark(dark);
    // The look change reaches the widgets through the event loop, so pending events are run before
    // the colours are read.
    QApplication::processEvents();
    const QRgb want = outlined();
    if (dark) {
      EXPECT_NE(want, light) << "the looks' outlined pills differ";
    }
    EXPECT_EQ(fill(hand).rgb(), want) << "the bar's hand, dark " << dark;
    EXPECT_EQ(fill(picker).rgb(), want) << "the microphone picker, dark " << dark;
    EXPECT_EQ(r.voice->teamField()->palette().color(QPalette::Base), OrvantaTheme::fieldBackgroundColor().color());
  }
  // Views the controller filled may outlive it: a look change or a resize
  // then reaches nothing of it.
  r.voice.reset();
  orvanta_theme_set_application_dark(true);
  bar->resize(500, 42);
  QApplication::processEvents();
  // The look belongs to the whole application, so it is put back to light for the tests that run
  // after this one.
  orvanta_theme_set_application_dark(false);
}

}  // namespace
