// The whole road of an update: an installed "Orvanta Tether.app" in a
// temporary folder checks the update site double at launch, is offered 99.0
// (the same install with its Info.plist at 99.0, packed with a key made at
// run time), downloads, verifies and installs it, and relaunches into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "child_wait.h"
#include "platform/bundle/plist.h"
#include "sandbox_home.h"
#include "update/core/signing.h"
#include "update/core/tree.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using orvanta::test::processRunning;
using orvanta::test::readText;
using orvanta::test::waitExit;
using orvanta::test::waitUntil;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kHost = "updates.orvanta.test";

struct Finished {
  // Stays -1 when the program could not be started, so a check for 0 fails in that case too.
  int status = -1;
  std::string output;
};

// Runs a program to its end with its output in a file of its own, so that a failed step can show
// what the program printed.
Finished run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const std::string out = orvanta::test::makeTempDir("run") + "/output.txt";
  Finished r;
  const pid_t pid = orvanta::test::spawnProgram(args, env, out);
  if (pid > 0) r.status = waitExit(pid, 150);
  r.output = readText(out);
  return r;
}

// The two ORVANTA variables are taken out so that a developer's own settings do not reach the
// programs under test. The offscreen platform lets Qt run without a display.
std::vector<std::string> baseEnvironment() {
  auto env = orvanta::test::environmentWithout({"ORVANTA_PREFIX", "ORVANTA_SDK_LIBRARY"});
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

// Each test gets its own install, key, release image and running site double from SetUp, then
// starts the application itself and follows it through the field log. The log is the only view
// into the other process, so its exact wording is what the tests wait for.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  // The steps build on each other: the install supplies the Info.plist and the tree for 99.0, the
  // key signs the image, and the feed and image lie under root before the double is started on it.
  // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs, which is why the
  // process ids start at -1.
  void SetUp() override {
#if !ORVANTA_TEST_OVERRIDES
    GTEST_SKIP() << "this build reads no ORVANTA_UPDATE_* (configure with ORVANTA_TEST_OVERRIDES=ON, as the presets do)";
#endif
    base = orvanta::test::makeTempDir("e2e");
    app = base + "/Opt/Orvanta Tether.app";
    Finished r = run({ORVANTA_CMAKE_COMMAND, "--install", ORVANTA_BUILD_DIR, "--prefix", app}, baseEnvironment());
    ASSERT_EQ(r.status, 0) << r.output;
    const auto info = orvanta::bundle::readPlistStrings(app + "/Contents/Info.plist");
    ASSERT_TRUE(info);
    installedVersion = info->at("CFBundleShortVersionString");
    EXPECT_EQ(info->at("CFBundleIdentifier"), "com.orvanta.tether");
    EXPECT_EQ(info->at("OrvantaOnlineEnv"), "prod");

    // A new key for each test. The application accepts it only because appEnvironment names the
    // public half.
    key = orvanta::update::SigningKey::generate();
    keyFile = base + "/maker.pem";
    publicKeyFile = base + "/maker.pub.pem";
    orvanta::test::writeText(keyFile, key.privatePem());
    orvanta::test::writeText(publicKeyFile, key.publicPem());

    // 99.0: the same install with its Info.plist at 99.0, packed by the maker's tool.
    root = base + "/site";
    const std::string src = base + "/release/Orvanta Tether.app";
    fs::create_directories(base + "/release");
    std::string why;
    // A copy is changed, not the install, so app keeps its real version and there is something to
    // update from.
    ASSERT_TRUE(orvanta::update::copyTree(app, src, &why)) << why;
    auto newInfo = *info;
    newInfo["CFBundleShortVersionString"] = "99.0";
    // Has to come before packing, since the image is made from this folder as it stands.
    orvanta::test::writePlist(src, newInfo);
    // The path below root has to match the path in the feed's url, as the double serves files from
    // there.
    image = root + "/downloads/orvanta-tether/OrvantaTether-99.0.dmg";
    fs::create_directories(fs::path(image).parent_path());
    r = run({std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-update-pack", "--app", src, "--key", keyFile, "--out", image},
            baseEnvironment());
    ASSERT_EQ(r.status, 0) << r.output;
    orvanta::test::writeText(root + "/orvanta-tether/update-feed",
                             R"({"version": "99.0", "url": "https://)" + kHost +
                                 R"(/downloads/orvanta-tether/OrvantaTether-99.0.dmg"})");

    // The update site double, as its program.
    state = base + "/double";
    fs::create_directories(state);
    doublePid = orvanta::test::spawnProgram({std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-update-double", "--state",
                                             state, "--host", kHost, "--root", root},
                                            baseEnvironment(), state + "/output.txt");
    ASSERT_GT(doublePid, 0);
    // The port is not known beforehand; the double reports it in this file, and appEnvironment
    // reads it from there.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(state + "/port"); }, 20)) << readText(state + "/output.txt");
    EXPECT_THAT(readText(state + "/output.txt"), HasSubstr("LISTENING https://127.0.0.1:"));

    // An accepted agreement, so the application enters.
    std::string version;
    std::istringstream meta(readText(app + "/share/orvanta-tether/legal/release-metadata.env"));
    // The name and its equals sign take 17 characters. For "EULA_DOC_VERSION=2.1 # x" the first
    // blank is at 20, so substr(17, 3) gives 2.1. Without a blank or a # the count is huge and the
    // rest of the line is taken.
    for (std::string line; std::getline(meta, line);)
      if (line.rfind("EULA_DOC_VERSION=", 0) == 0) version = line.substr(17, line.find_first_of(" #") - 17);
    const std::string prefs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orvanta Tether/preferences.json";
    fs::create_directories(fs::path(prefs).parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a test starts the application.
    std::ofstream(prefs) << R"({"OrvantaEulaAccepted": true, "OrvantaOnboardingShown": true, )"
                         << R"("OrvantaEulaAcceptedVersion": ")" << version << "\"}";
  }

  void TearDown() override {
    // Runs after failed tests too, so a process may still be alive. Signal 0 only asks whether the
    // process exists.
    for (pid_t p : {relaunched, appPid})
      if (p > 0 && ::kill(p, 0) == 0) {
        ::kill(p, SIGTERM);
        // Only appPid is a child of this test and can be waited for. The relaunched program was
        // started by someone else, so its end is seen by polling.
        if (p == appPid) waitExit(p, 30);
        else waitUntil([p] { return ::kill(p, 0) != 0; }, 30);
      }
    // The double goes last, so that an application still shutting down does not lose its server
    // first.
    if (doublePid > 0) {
      ::kill(doublePid, SIGTERM);
      waitExit(doublePid, 30);
    }
  }

  // Can only be called once the double has written its port file.
  std::vector<std::string> appEnvironment() {
    auto env = baseEnvironment();
    const std::string port = readText(state + "/port");
    env.push_back("ORVANTA_UPDATE_HOST=" + kHost);
    env.push_back("ORVANTA_UPDATE_CONNECT_TO=" + kHost + ":443:127.0.0.1:" + port.substr(0, port.find('\n')));
    env.push_back("ORVANTA_UPDATE_CA_FILE=" + state + "/ca.pem");
    env.push_back("ORVANTA_UPDATE_PUBLIC_KEY=" + publicKeyFile);
    env.push_back("ORVANTA_AUTO_ANSWER_SHEETS=1");
    return env;
  }
  // Reads the whole log anew at each call. The first process and the relaunched one write to the
  // same file, so lines of both are found here.
  std::string fieldLog() const {
    return readText(std::string(std::getenv("XDG_STATE_HOME")) + "/Orvanta Photo Tether/field.log");
  }
  // Gives "(none)" when the property list cannot be read, so a missing bundle shows up as a failed
  // comparison instead of a crash.
  std::string versionAt(const std::string& p) const {
    auto info = orvanta::bundle::readPlistStrings(p + "/Contents/Info.plist");
    return info ? (*info)["CFBundleShortVersionString"] : "(none)";
  }

  std::string base, app, root, image, state, keyFile, publicKeyFile, installedVersion;
  orvanta::update::SigningKey key;
  // A value of -1 means there is no process to stop. Tests set it back once they have seen a
  // process end.
  pid_t doublePid = -1, appPid = -1, relaunched = -1;
};

}  // namespace

TEST_F(UpdateEndToEnd, TheLaunchCheckInstallsAndRelaunchesIntoTheNewVersion) {
  const std::string out = base + "/app-output.txt";
  appPid = orvanta::test::spawnProgram({app + "/bin/orvanta-tether"}, appEnvironment(), out);
  ASSERT_GT(appPid, 0);
  // Offered, downloaded, verified, installed; then this process quits.
  ASSERT_TRUE(waitUntil([&] { return fieldLog().find("[Orvanta][UPDATE] installed 99.0 at " + app) != std::string::npos; },
                        120))
      << fieldLog() << readText(out);
  // No signal was sent, so a status of 0 shows that the application quit by itself after
  // installing.
  EXPECT_EQ(waitExit(appPid, 60), 0) << readText(out);
  // The process has been waited for and its number may be given to another one, which TearDown
  // must not signal.
  appPid = -1;
  const std::string log1 = fieldLog();
  EXPECT_THAT(log1, HasSubstr("[Orvanta][UPDATE] using the public key of ORVANTA_UPDATE_PUBLIC_KEY"));
  EXPECT_THAT(log1, HasSubstr("[Orvanta][UPDATE] 99.0 is available (this is " + installedVersion + ")"));
  EXPECT_THAT(log1, HasSubstr("[Orvanta][UPDATE] 99.0 downloaded and checked (signed by " +
                              orvanta::update::keyFingerprint(key.publicKey()) + ", com.orvanta.tether, prod)"));

  // The relaunched program is the new version at the same place.
  ASSERT_TRUE(waitUntil([&] { return fieldLog().find("[Orvanta][UPDATE] updated to 99.0") != std::string::npos; }, 240))
      << fieldLog();
  // The installer's side started this process, so its id has to be looked up by the program's
  // path.
  relaunched = processRunning(app + "/bin/orvanta-tether");
  EXPECT_GT(relaunched, 0);
  ASSERT_TRUE(waitUntil([&] {
    return fieldLog().find("[Orvanta][UPDATE] status: Orvanta Tether is updated to 99.0.") != std::string::npos;
  }, 60)) << fieldLog();
  EXPECT_EQ(versionAt(app), "99.0");
  EXPECT_FALSE(fs::exists(fs::path(app).parent_path() / ".Orvanta Tether.app.previous"));
  // The old copy lies in the Trash.
  bool inTrash = false;
  const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files";
  // The copy is recognised by the version inside it, so the name it was given in the Trash does
  // not matter.
  for (const auto& e : fs::directory_iterator(trash))
    inTrash = inTrash || versionAt(e.path().string()) == installedVersion;
  EXPECT_TRUE(inTrash);
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][UPDATE] the previous copy went to the Trash"));
  // Nothing of the update is left beside the app or in the cache.
  for (const auto& e : fs::directory_iterator(fs::path(app).parent_path()))
    EXPECT_EQ(e.path().filename(), "Orvanta Tether.app");
  EXPECT_TRUE(orvanta::test::treeBelow(std::string(std::getenv("XDG_CACHE_HOME")) + "/com.orvanta.tether/Updates").empty());

  ::kill(relaunched, SIGTERM);
  // Once the process is gone, even signal 0 fails, which ends the wait.
  EXPECT_TRUE(waitUntil([&] { return ::kill(relaunched, 0) != 0; }, 60));
  relaunched = -1;
}

TEST_F(UpdateEndToEnd, ATamperedImageIsRefusedAndTheAppStaysAsItWas) {
  {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file.
    // One byte is overwritten 5000 bytes before the end, so the length stays the same and only the
    // signature check can tell.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-5000, std::ios::end);
    f.put('\x55');
  }
  const std::string out = base + "/app-output.txt";
  appPid = orvanta::test::spawnProgram({app + "/bin/orvanta-tether"}, appEnvironment(), out);
  ASSERT_GT(appPid, 0);
  ASSERT_TRUE(waitUntil([&] { return fieldLog().find("refused after download") != std::string::npos; }, 120))
      << fieldLog() << readText(out);
  EXPECT_THAT(fieldLog(),
              HasSubstr("[Orvanta][UPDATE] 99.0 refused after download: The download is not signed by Orvanta, Inc."));
  // A result of 0 shows that the application was still running after the refusal. It then has to
  // end with status 0 when asked to stop.
  EXPECT_EQ(::kill(appPid, SIGTERM), 0);
  EXPECT_EQ(waitExit(appPid, 60), 0);
  appPid = -1;
  EXPECT_EQ(versionAt(app), installedVersion);
  for (const auto& e : fs::directory_iterator(fs::path(app).parent_path()))
    EXPECT_EQ(e.path().filename(), "Orvanta Tether.app");
  EXPECT_TRUE(orvanta::test::treeBelow(std::string(std::getenv("XDG_CACHE_HOME")) + "/com.orvanta.tether/Updates").empty());
}

// An installed release copy (tools/test-release builds one with its update
// host on 127.0.0.1, where nothing answers HTTPS, installs it and names it in
// ORVANTA_TEST_RELEASE_APP) is given the double's site, trust and key as the
// copies above are: it reads none of them, so its launch check asks its own
// host and fails, and the double hears nothing.
TEST_F(UpdateEndToEnd, AReleaseCopyReadsNoTestOverrides) {
  const char* release = std::getenv("ORVANTA_TEST_RELEASE_APP");
  // An empty value counts as not set, as a script may export the variable without a name in it.
  if (!release || !*release) GTEST_SKIP() << "no release copy named (tools/test-release runs this)";
  const std::string out = base + "/release-output.txt";
  appPid = orvanta::test::spawnProgram({std::string(release) + "/bin/orvanta-tether"}, appEnvironment(), out);
  ASSERT_GT(appPid, 0);
  // Waits for either outcome, so that a copy which does take the offer ends the wait at once and
  // is reported by the checks below.
  ASSERT_TRUE(waitUntil([&] {
    const std::string log = fieldLog();
    return log.find("[Orvanta][UPDATE] check failed: ") != std::string::npos ||
           log.find("[Orvanta][UPDATE] 99.0 is available") != std::string::npos;
  }, 120)) << fieldLog() << readText(out);
  EXPECT_EQ(::kill(appPid, SIGTERM), 0);
  EXPECT_EQ(waitExit(appPid, 60), 0);
  appPid = -1;
  // Kept in the member and not in a local, so that TearDown stops the program if one is found
  // after all.
  relaunched = processRunning(std::string(release) + "/bin/orvanta-tether");
  EXPECT_LE(relaunched, 0) << "it installed an update and relaunched";
  const std::string log = fieldLog();
  EXPECT_THAT(log, HasSubstr("[Orvanta][UPDATE] check failed: "));
  EXPECT_THAT(log, Not(HasSubstr("ORVANTA_UPDATE_PUBLIC_KEY")));
  // The double offers 99.0, so any trace of that number would mean its feed had been read.
  EXPECT_THAT(log, Not(HasSubstr("99.0")));
  EXPECT_EQ(readText(state + "/requests.jsonl"), "") << "the double was asked";
  // Compared with the version of this build, so the release copy has to be made from the same
  // version.
  EXPECT_EQ(versionAt(release), installedVersion);
}
