#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace orvanta::fuzz {
namespace {
std::string g_scratch;

void removeScratch() {
  std::error_code ec;
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}
}  // namespace

const std::string& scratchDir() {
  if (!g_scratch.empty()) return g_scratch;
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
  std::string tmpl = base + "/orvanta-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) fail("cannot make the scratch folder");
  g_scratch = tmpl;
  for (const char* sub : {"home", "config", "data", "state", "cache", "runtime", "simcam"})
    ::mkdir((g_scratch + "/" + sub).c_str(), 0700);
  setenv("HOME", (g_scratch + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_scratch + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_scratch + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_scratch + "/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_scratch + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_scratch + "/runtime").c_str(), 1);
  setenv("ORVANTA_SIMCAM_DIR", (g_scratch + "/simcam").c_str(), 1);
  std::atexit(removeScratch);
  return g_scratch;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace orvanta::fuzz
