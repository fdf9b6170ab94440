#include "sandbox_home.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"

namespace orvanta::test {
namespace {
std::string g_root;  // the process's sandbox
std::string g_home;  // the running test's: g_root, or a folder below it
bool g_ownPrefix = false;

void removeSandbox() {
  if (g_root.empty() || std::getenv("ORVANTA_KEEP_TEST_HOME")) return;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}
// The application sweeps stray workers of its install on every start. Tests
// that run the worker from the build tree sit beside tests that start the
// application, so the application in a test sees an install of its own: the
// build tree's programs, libraries and resources, but no worker unless the test
// asks for a private copy.
void makePrivatePrefix() {
  if (std::getenv("ORVANTA_PREFIX") && !g_ownPrefix) return;  // only a test's own ORVANTA_PREFIX reaches here
  g_ownPrefix = true;
  namespace fs = std::filesystem;
  const std::string prefix = g_home + "/prefix";
  std::error_code ec;
  fs::create_directories(prefix + "/libexec/orvanta-tether", ec);
  for (const char* d : {"bin", "lib", "share"}) fs::create_directory_symlink(std::string(ORVANTA_BUILD_DIR) + "/" + d, prefix + "/" + d, ec);
  setenv("ORVANTA_PREFIX", prefix.c_str(), 1);
}

// Switches of the test run, not of the application: they change what a test
// keeps or how long it runs, never what the system under test does.
constexpr const char* kTestRunSettings[] = {
    "ORVANTA_KEEP_TEST_HOME",            // keep the sandbox for a look afterwards
    "ORVANTA_SCREENSHOT_DIR",            // where screenshot tests save pictures
    "ORVANTA_BACKUP_SCREENSHOT",         // the backup cards' picture
    "ORVANTA_CRASH_ROUNDS",              // tools/crash-rounds: how many rounds
    "ORVANTA_CRASH_SEED",                // and which ones
    "ORVANTA_CRASH_PHOTOS",              // tools/crash-rounds ops: photos per operation
    "ORVANTA_CRASH_OPS",                 // and which operation only
    "ORVANTA_CRASH_SHOW_LOG",            // tools/crash-rounds: print each round's field log
    "ORVANTA_TEST_KILL_CAMERA_DAEMONS",  // CI: no desktop's camera daemons to spare
    "ORVANTA_TEST_RELEASE_APP",          // tools/test-release: the installed release copy to check
    "ORVANTA_TEST_OWN_ENV",
};

}  // namespace

void clearCallerSettings() {
  std::set<std::string> keep(std::begin(kTestRunSettings), std::end(kTestRunSettings));
  if (const char* own = std::getenv("ORVANTA_TEST_OWN_ENV")) {
    std::istringstream names(own);
    for (std::string n; std::getline(names, n, ',');)
      if (!n.empty()) keep.insert(n);
  }
  std::vector<std::string> drop;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || std::strncmp(*e, "ORVANTA_", 8) != 0) continue;
    std::string name(*e, eq - *e);
    if (!keep.count(name)) drop.push_back(std::move(name));
  }
  for (const auto& n : drop) unsetenv(n.c_str());
}

std::string installPrivateWorker() {
  namespace fs = std::filesystem;
  const char* prefix = std::getenv("ORVANTA_PREFIX");
  if (!prefix) return {};
  const std::string to = std::string(prefix) + "/libexec/orvanta-tether/orvanta_cpp_worker";
  std::error_code ec;
  fs::create_directories(std::string(prefix) + "/libexec/orvanta-tether", ec);
  fs::copy_file(std::string(ORVANTA_BUILD_DIR) + "/libexec/orvanta-tether/orvanta_cpp_worker", to,
                fs::copy_options::overwrite_existing, ec);
  return ec ? std::string() : to;
}

namespace {

// HOME, the XDG folders and the rest in the folder g_home names.
void pointAtHome() {
  const std::string subdirs[] = {"home", "config", "data", "state", "cache", "runtime"};
  for (const auto& s : subdirs) ::mkdir((g_home + "/" + s).c_str(), 0700);
  setenv("HOME", (g_home + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_home + "/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").c_str(), 1);
  setenv("ORVANTA_SIMCAM_DIR", (g_home + "/simcam").c_str(), 1);
  // No test reaches the user's own session bus (and with it their keyring);
  // a test that needs a Secret Service starts a private one.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + g_home + "/runtime/no-session-bus").c_str(), 1);
  // Nor the machine's network state, sleep or power holds on the system bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + g_home + "/runtime/no-system-bus").c_str(), 1);
  makePrivatePrefix();
}

using Environment = std::map<std::string, std::string>;

Environment environmentNow() {
  Environment env;
  for (char** e = environ; e && *e; ++e)
    if (const char* eq = std::strchr(*e, '=')) env.emplace(std::string(*e, eq - *e), eq + 1);
  return env;
}

void restoreEnvironment(const Environment& before) {
  for (const auto& [name, value] : environmentNow())
    if (!before.count(name)) unsetenv(name.c_str());
  for (const auto& [name, value] : before) {
    const char* now = std::getenv(name.c_str());
    if (!now || value != now) setenv(name.c_str(), value.c_str(), 1);
  }
}

class TestsApart : public ::testing::EmptyTestEventListener {
 public:
  explicit TestsApart(std::function<void()> reset) : reset_(std::move(reset)), env_(environmentNow()) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    // What an earlier test left running ends before this one's folders exist.
    orvanta::globalAsyncIdleWithin(10);
    restoreEnvironment(env_);
    g_home = g_root + "/test-" + std::to_string(++count_);
    if (::mkdir(g_home.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + g_home);
    pointAtHome();
    if (reset_) reset_();
  }

 private:
  std::function<void()> reset_;
  Environment env_;
  int count_ = 0;
};

}  // namespace

void enterSandboxHome() {
  if (!g_root.empty()) return;
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
  std::string tmpl = base + "/orvanta-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  g_root = g_home = tmpl;
  pointAtHome();
  std::atexit(removeSandbox);
}

void keepEachTestApart(std::function<void()> reset) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestsApart(std::move(reset)));
}

const std::string& sandboxHome() { return g_home; }

std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = g_home + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace orvanta::test
