// `cmake --install` of this build tree into a fresh prefix, then the installed
// application started from there: it must find its worker, the simulated camera
// and its resources through its own path, with nothing of the build tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_wait.h"
#include "sandbox_home.h"

extern char** environ;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using orvanta::test::processRunning;
using orvanta::test::readText;
using orvanta::test::waitExit;
using orvanta::test::waitUntil;

// The test's environment without ORVANTA_PREFIX: the installed programs must
// find their prefix from their own path.
std::vector<std::string> childEnvironment() {
  auto env = orvanta::test::environmentWithout({"ORVANTA_PREFIX", "ORVANTA_SDK_LIBRARY"});
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

// Starts argv with stdout and stderr into `output`; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
  std::remove(output.c_str());
  return orvanta::test::spawnProgram(args, childEnvironment(), output);
}

struct Finished {
  int status = -1;
  std::string output;
};

Finished runToEnd(const std::vector<std::string>& args) {
  const std::string out = orvanta::test::makeTempDir("run") + "/output.txt";
  Finished r;
  pid_t pid = spawn(args, out);
  if (pid > 0) r.status = waitExit(pid, 120);
  r.output = readText(out);
  return r;
}

// Names of the regular files below `dir`, relative to it.
std::set<std::string> filesBelow(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) names.insert(fs::relative(it->path(), dir).string());
  return names;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // A space in the prefix: the desktop entry must quote the program's path.
    prefix = orvanta::test::sandboxHome() + "/installed tether";
    Finished r = runToEnd({ORVANTA_CMAKE_COMMAND, "--install", ORVANTA_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  std::string path(const std::string& rel) const { return prefix + "/" + rel; }
  std::string fieldLog() const {
    return readText(std::string(std::getenv("XDG_STATE_HOME")) + "/Orvanta Photo Tether/field.log");
  }

  std::string prefix;
};

// The program path of a desktop entry's Exec line: one quoted argument, with
// the string escape undone first and then the quoting escapes.
std::string execProgram(const std::string& execValue) {
  std::string unescaped;
  for (size_t i = 0; i < execValue.size(); ++i) {
    if (execValue[i] == '\\' && i + 1 < execValue.size() && execValue[i + 1] == '\\') ++i;
    unescaped += execValue[i];
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return unescaped;
  std::string program;
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\' && i + 2 < unescaped.size()) ++i;
    program += unescaped[i];
  }
  return program;
}

std::map<std::string, std::string> desktopEntry(const std::string& file) {
  std::map<std::string, std::string> keys;
  std::istringstream in(readText(file));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

}  // namespace

TEST_F(Install, HoldsTheProgramsTheSimulatedCameraAndTheResourcesButNoTests) {
  // Exactly what the bundle layer looks for: no test, benchmark, double or build tool.
  const std::set<std::string> bin = {"orvanta-tether", "orvanta-simcam", "orvanta_camera_detect"};
  EXPECT_EQ(filesBelow(path("bin")), bin);
  EXPECT_EQ(filesBelow(path("libexec")), std::set<std::string>{"orvanta-tether/orvanta_cpp_worker"});
  // The run loop, the simulated camera and its variants as the build tree has them.
  std::set<std::string> lib = {"liborvanta_runloop.so"};
  for (const std::string& f : filesBelow(std::string(ORVANTA_BUILD_DIR) + "/lib"))
    if (f.rfind("libedsim", 0) == 0) lib.insert(f);
  EXPECT_TRUE(lib.count("libedsim.so"));
  EXPECT_EQ(filesBelow(path("lib")), lib);
  EXPECT_EQ(filesBelow(path("share/orvanta-tether")), filesBelow(std::string(ORVANTA_BUILD_DIR) + "/share/orvanta-tether"));
  for (const char* p : {"share/orvanta-tether/legal/EULA.md", "share/orvanta-tether/orvanta_tether_icon.png"})
    EXPECT_TRUE(fs::is_regular_file(path(p))) << p;
  for (const std::string& b : bin) EXPECT_EQ(::access(path("bin/" + b).c_str(), X_OK), 0) << b;
  // The bundle values the installed application reports.
  const std::string plist = readText(path("Contents/Info.plist"));
  EXPECT_THAT(plist, HasSubstr("<key>CFBundleIdentifier</key>\n\t<string>com.orvanta.tether</string>"));
  EXPECT_THAT(plist, HasSubstr("<key>OrvantaOnlineEnv</key>\n\t<string>prod</string>"));
  EXPECT_THAT(plist, HasSubstr("<key>CFBundleShortVersionString</key>"));
}

TEST_F(Install, TheDesktopEntryStartsTheInstalledProgramWithItsIcon) {
  auto entry = desktopEntry(path("share/applications/com.orvanta.tether.desktop"));
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Orvanta Tether");
  EXPECT_EQ(execProgram(entry["Exec"]), path("bin/orvanta-tether")) << entry["Exec"];
  ASSERT_EQ(entry["Icon"], "com.orvanta.tether");
  for (const char* size : {"48x48", "64x64", "128x128", "256x256", "512x512"})
    EXPECT_TRUE(fs::is_regular_file(path("share/icons/hicolor/") + size + "/apps/com.orvanta.tether.png")) << size;
  EXPECT_TRUE(fs::is_regular_file(path("share/icons/hicolor/scalable/apps/com.orvanta.tether.svg")));
}

TEST_F(Install, TheInstalledApplicationFindsItsResourcesWorkerAndSimulatedCamera) {
  const std::string out = orvanta::test::makeTempDir("app") + "/output.txt";

  // Without an accepted agreement the shipped EULA (a resource) is asked for.
  pid_t app = spawn({path("bin/orvanta-tether")}, out);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitUntil([&] { return fieldLog().find("[Orvanta][EULA] asking") != std::string::npos; }))
      << readText(out) << fieldLog();
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  ASSERT_EQ(waitExit(app), 0) << readText(out);

  // With the installed agreement's version accepted, the application enters,
  // starts its worker from libexec and connects to the simulated camera in lib.
  std::string version;
  std::istringstream meta(readText(path("share/orvanta-tether/legal/release-metadata.env")));
  for (std::string line; std::getline(meta, line);)
    if (line.rfind("EULA_DOC_VERSION=", 0) == 0) version = line.substr(17, line.find_first_of(" #") - 17);
  ASSERT_FALSE(version.empty());
  const std::string prefs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orvanta Tether/preferences.json";
  fs::create_directories(fs::path(prefs).parent_path());
  std::ofstream(prefs) << R"({"OrvantaEulaAccepted": true, "OrvantaOnboardingShown": true, )"
                       << R"("OrvantaEulaAcceptedVersion": ")" << version << "\"}";

  app = spawn({path("bin/orvanta-tether")}, out);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitUntil([&] { return fieldLog().find("[Orvanta][SWAP] CONNECTED") != std::string::npos; }))
      << readText(out) << fieldLog();
  const std::string workerExe = path("libexec/orvanta-tether/orvanta_cpp_worker");
  const pid_t worker = processRunning(workerExe);
  ASSERT_GT(worker, 0);
  const std::string maps = readText("/proc/" + std::to_string(worker) + "/maps");
  EXPECT_THAT(maps, HasSubstr(path("lib/libedsim.so")));
  EXPECT_THAT(maps, HasSubstr(path("lib/liborvanta_runloop.so")));
  EXPECT_THAT(maps, Not(HasSubstr(std::string(ORVANTA_BUILD_DIR) + "/")));

  // The installed control tool sees the worker's session on the same camera.
  Finished status = runToEnd({path("bin/orvanta-simcam"), "status"});
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_THAT(status.output, HasSubstr("session_owner_pid=" + std::to_string(worker) + "\n"));

  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(waitExit(app), 0) << readText(out);
  EXPECT_TRUE(waitUntil([&] { return processRunning(workerExe) == 0; }));
  EXPECT_THAT(fieldLog(), Not(HasSubstr("worker launch failed")));
}
