// The release gate: what an answer changes (capabilities, the update flags
// and texts), the request against the double on the manual clock, the update
// alert and what the block does to the pane and the card.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "platform/bundle/bundle.h"

#include "controller_fixture.h"
#include "online/account/pane_kit.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;

namespace {

// Two routes lead to the gate here. Tests of parsing take a controller from make() and hand a body
// straight to applyReleaseGateBody, so the fields can be read on the next line. Tests of the
// request set up the double first, call startController() and wait, because the answer arrives
// asynchronously. Alerts shown collect in `alerts`, opened addresses in `opened`, and answerAlert
// must be set before the alert appears, since it picks the button.
class ReleaseGate : public ControllerFixture {
 protected:
  int asks() const { return media.count("GET", "/api/v1/app/version"); }
  std::string lastLogLines() { return fieldLog(); }
};

TEST_F(ReleaseGate, CapabilitiesFollowEveryObjectAnswer) {
  auto& c = make();
  // Before any answer the value is -1, kept apart from 0 (not offered) and 1 (offered).
  EXPECT_EQ(c._voiceOffered.load(), -1);
  EXPECT_FALSE(c.applyReleaseGateBody(R"({"capabilities": {"upload_batch": true, "voice": false}})"));
  EXPECT_EQ(c._batchOffered.load(), 1);
  EXPECT_EQ(c._voiceOffered.load(), 0);
  const std::string offers = "[Orvanta][SYNC] server offers batch presign/finalize — using them";
  const std::string noLonger = "[Orvanta][SYNC] server no longer offers batch presign/finalize — per-photo calls";
  EXPECT_NE(fieldLog().find(offers), std::string::npos);
  // A number and a word count as offers just as true does. The batch value was 1 already, so no
  // second log line may appear; the first and last match falling on the same position proves there
  // is one.
  c.applyReleaseGateBody(R"({"capabilities":{"upload_batch":1,"voice":"yes"}})");
  EXPECT_EQ(c._voiceOffered.load(), 1);
  EXPECT_EQ(fieldLog().find(offers), fieldLog().rfind(offers)) << "logged only when it changes";

  c.applyReleaseGateBody(R"([1, 2])");
  EXPECT_EQ(c._batchOffered.load(), 1) << "an array leaves both as they were";
  EXPECT_EQ(c._voiceOffered.load(), 1);

  // An object that names no capabilities is still an answer and withdraws both, unlike the array
  // above. Batch falling from 1 to 0 is what writes the second log line.
  c.applyReleaseGateBody("{}");
  EXPECT_EQ(c._batchOffered.load(), 0);
  EXPECT_EQ(c._voiceOffered.load(), 0);
  EXPECT_NE(fieldLog().find(noLonger), std::string::npos);
  c.applyReleaseGateBody(R"({"capabilities":"all"})");
  EXPECT_EQ(fieldLog().find(noLonger), fieldLog().rfind(noLonger)) << "it was not 1 before";

  struct Truth {
    const char* value;
    int offered;
  };
  // Numbers count when they are not zero, so 0.5 gives 1. Strings are judged by what follows
  // blanks, a sign and leading zeros: " +007" gets to the 7 and gives 1, "-0" has nothing left and
  // gives 0. Null, a list and an empty string give 0.
  const Truth truths[] = {{"true", 1},    {"false", 0}, {"0", 0},       {"2", 1},        {"0.5", 1},
                          {"\"Yes\"", 1}, {"\"t\"", 1}, {"\" +007\"", 1}, {"\"-0\"", 0}, {"\"no\"", 0},
                          {"null", 0},    {"[]", 0},    {"\"\"", 0}};
  for (const auto& t : truths) {
    // The value is pasted in raw, so a table entry that should be a JSON string has to bring its
    // own quotes.
    c.applyReleaseGateBody(std::string(R"({"capabilities":{"voice":)") + t.value + "}}");
    EXPECT_EQ(c._voiceOffered.load(), t.offered) << t.value;
  }
}

TEST_F(ReleaseGate, UpdateFlagsAndTexts) {
  struct Case {
    const char* name;
    const char* body;
    bool blocked;
    bool available;
    const char* message;   // _updateMessage, when blocked
    const char* download;  // _updateDownloadURL
  };
  const Case cases[] = {
      {"with a space after the colon", R"({"update_required": true})", false, false, "", ""},
      {"compact inside a nested object", R"({"release":{"update_required":true}})", true, false, "Update required. ",
       ""},
      {"alone", R"({"update_required":true})", true, false, "Update required. ", ""},
      {"message and address",
       R"({"update_required":true,"message":"Version 2 is out.","download_url":"https:\/\/dl.orvanta.test\/t.deb"})",
       true, false, "Update required. Version 2 is out. Download: https://dl.orvanta.test/t.deb",
       "https://dl.orvanta.test/t.deb"},
      {"a unicode escape stays", R"({"update_available":true,"download_url":"https://x.test/\u00e9"})", false, true,
       "", "https://x.test/\\u00e9"},
      {"not JSON, still searched", R"(<"update_available":true>)", false, true, "", ""},
      {"false", R"({"update_required":false,"update_available":false})", false, false, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A raised flag stays up on its controller, so a shared one would carry the first block into
    // the cases that expect none.
    auto& c = make();
    EXPECT_EQ(c.applyReleaseGateBody(k.body), k.blocked);
    EXPECT_EQ(c._updateBlocked, k.blocked);
    EXPECT_EQ(c._updateAvailable, k.available);
    // value_or makes an unset text compare as empty, so "" in the table covers both.
    EXPECT_EQ(c._updateMessage.value_or(QString()).toStdString(), k.message);
    if (k.blocked) EXPECT_EQ(c._accountLine.toStdString(), k.message);
    EXPECT_EQ(c._updateDownloadURL.value_or(QString()).toStdString(), k.download);
  }
  // The flags only rise; the address keeps the last one given.
  auto& c = make();
  c.applyReleaseGateBody(R"({"update_required":true,"download_url":"https://a.test/1"})");
  c.applyReleaseGateBody(R"({"update_required":false,"download_url":""})");
  EXPECT_TRUE(c._updateBlocked);
  EXPECT_EQ(*c._updateDownloadURL, "https://a.test/1");
}

TEST_F(ReleaseGate, StringsAsTheServiceWritesThem) {
  using C = OrvantaOnlineController;
  // The value runs to the first quote without a backslash before it, and escapes come back
  // untouched: the result is the four characters x, backslash, quote, y. Without a closing quote
  // the rest of the body is the value.
  EXPECT_EQ(C::stringFromJson(R"({"a":"x\"y","b":"z"})", "a"), "x\\\"y");
  EXPECT_EQ(C::stringFromJson(R"({"a":"open to the end)", "a"), "open to the end");
  EXPECT_EQ(C::stringFromJson(R"({"a": "spaced"})", "a"), "");
  EXPECT_EQ(C::stringFromJson(R"({"a":1})", "a"), "");
  // The first match in text order wins, whatever its depth, so the nested "a" hides the outer one.
  EXPECT_EQ(C::stringFromJson(R"({"n":{"a":"first"},"a":"second"})", "a"), "first");
  EXPECT_EQ(C::stringFromJson("{\"a\":\"\xff\xfe\"}", "a"), "") << "not UTF-8";
}

TEST_F(ReleaseGate, AskedAtStartWithoutATokenAndAgainAfterTenMinutes) {
  storeSignIn("tok-1", int64_t(clock.wallNow() + 7200));
  auto& c = startController();
  ASSERT_TRUE(waitUntil([&] { return asks() == 1 && c._albums.has_value(); }));
  // Kept in a local so that begin() and end() belong to the same list and the iterator stays valid
  // for the checks below.
  const auto reqs = media.requests();
  const auto it = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/api/v1/app/version"; });
  // `m` is the wall time in whole minutes. The clock is manual and has not moved since the ask, so
  // computing it again here gives the same minute.
  EXPECT_EQ(it->query, "platform=macos&version=" + orvanta::bundle::shortVersion() +
                           "&m=" + std::to_string(int64_t(clock.wallNow()) / 60));
  EXPECT_EQ(it->headers.count("authorization"), 0u) << "no token goes with it";
  EXPECT_EQ(it->header("user-agent"), "OrvantaPhotoTetherOnline/1.0 (macOS)");
  clock.advance(600);  // ticks up to 600 s after the ask
  settle();
  EXPECT_EQ(asks(), 1);
  // The ask repeats once more than 600 s have passed: at exactly 600 s nothing is sent, and the
  // next tick, at 606 s, sends it.
  clock.advance(6);
  EXPECT_TRUE(waitUntil([&] { return asks() == 2; }));
}

TEST_F(ReleaseGate, AVersionThatIsNoAddressSendsNothing) {
  auto d = deps();
  // The version is read through this callback, so it has to be replaced before the controller is
  // built. The blank in it is what keeps the address from being valid.
  d.shortVersion = [] { return std::string("1.0 beta"); };
  controller = std::make_unique<OrvantaOnlineController>(d);
  controller->start();
  settle();
  // A request that is not sent gives nothing to wait for, so the event loop runs for a while to
  // let a stray one show up.
  pumpFor(200);
  EXPECT_EQ(asks(), 0);
  EXPECT_FALSE(controller->_updateBlocked);
}

TEST_F(ReleaseGate, ABlockShowsTheAlertOnceAndDisablesTheOnlineButtons) {
  media.setVersion({{"update_required", true},
                    {"message", "This version is retired."},
                    {"download_url", "https://dl.orvanta.test/tether.deb"}});
  storeSignIn("tok-1", int64_t(clock.wallNow() + 7200));
  // 1000 answers with the first button and 1001 with the second, so the update alert gets
  // "Download Update" and other alerts get their second choice.
  answerAlert = [](const OrvantaAlertRequest& r) {
    return r.message == "Update Orvanta Tether to keep uploading" ? 1000L : 1001L;
  };
  auto& c = startController();
  ASSERT_TRUE(waitUntil([&] { return c._updateBlocked && c._albums.has_value(); }));
  settle();
  QList<OrvantaAlertRequest> updates;
  for (const auto& a : alerts)
    if (a.message == "Update Orvanta Tether to keep uploading") updates << a;
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0].buttons, QStringList({"Download Update", "Not Now"}));
  EXPECT_EQ(
      updates[0].informative,
      "This version can no longer send photos to Orvanta Media.\n\nUpdate required. This version is retired. "
      "Download: https://dl.orvanta.test/tether.deb\n\nCapture and backup keep working on this computer, so a shoot "
      "in progress is not interrupted — but nothing will upload until you install the update.");
  EXPECT_EQ(opened, QStringList{"https://dl.orvanta.test/tether.deb"});
  EXPECT_EQ(cardText(), "Update required");

  QWidget view;
  // The pane is embedded after the block has come, so the buttons must take the blocked state
  // while they are built, not just when the flag changes.
  c.embedSettingsInPane(&view);
  EXPECT_FALSE(c._openWebButton->isEnabled());
  ASSERT_TRUE(c._signInButton);
  EXPECT_FALSE(c._signInButton->isEnabled());

  // The double gives the same blocking answer again. settle() below leaves time for a second
  // alert, which could come after the request has been counted.
  c.checkReleaseGate();
  ASSERT_TRUE(waitUntil([&] { return asks() == 2; }));
  settle(10);
  int shown = 0;
  for (const auto& a : alerts) shown += a.message == "Update Orvanta Tether to keep uploading" ? 1 : 0;
  EXPECT_EQ(shown, 1) << "once per run";
}

TEST_F(ReleaseGate, OnlyWebAddressesAreOpenedForTheDownload) {
  auto& c = make();
  answerAlert = [](const OrvantaAlertRequest&) { return 1000L; };
  // The alert is answered with the download button, so the scheme of the address is the one thing
  // that can stop the opening.
  c.applyReleaseGateBody(R"({"update_required":true,"download_url":"file:///etc/passwd"})");
  c.presentUpdateRequiredAlert();
  EXPECT_EQ(alerts.size(), 1);
  EXPECT_TRUE(opened.isEmpty());
  // A new controller is needed because the last address given is kept: the old one would still
  // hold the file address and this would not test a missing one.
  auto& d = make();
  d.applyReleaseGateBody(R"({"update_required":true})");
  d.presentUpdateRequiredAlert();
  EXPECT_TRUE(opened.isEmpty()) << "no address, nothing opened";
  auto& n = make();
  answerAlert = [](const OrvantaAlertRequest&) { return 1001L; };
  // The address could be opened this time, so it is the answer 1001 that prevents it.
  n.applyReleaseGateBody(R"({"update_required":true,"download_url":"https://dl.test/x"})");
  n.presentUpdateRequiredAlert();
  EXPECT_TRUE(opened.isEmpty()) << "Not Now";
}

}  // namespace
