#include "sandbox_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::test {
namespace {
std::string g_home;

void removeSandbox() {
  if (g_home.empty() || std::getenv("ORVANTA_KEEP_TEST_HOME")) return;
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}
}  // namespace

void enterSandboxHome() {
  if (!g_home.empty()) return;
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
  std::string tmpl = base + "/orvanta-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  g_home = tmpl;
  const std::string subdirs[] = {"home", "config", "data", "state", "cache", "runtime"};
  for (const auto& s : subdirs) ::mkdir((g_home + "/" + s).c_str(), 0700);
  setenv("HOME", (g_home + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_home + "/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").c_str(), 1);
  setenv("ORVANTA_SIMCAM_DIR", (g_home + "/simcam").c_str(), 1);
  std::atexit(removeSandbox);
}

const std::string& sandboxHome() { return g_home; }

std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = g_home + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace orvanta::test
