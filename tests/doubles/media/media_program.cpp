#include "media_program.h"

#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "child_wait.h"

extern char** environ;

namespace orvanta::test {

bool MediaDoubleProgram::start(const std::string& prefix, const std::string& host,
                               const std::vector<std::string>& options, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return *error = "no folder for the double", false;
  state_ = tmpl;
  const std::string program = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-media-double";
  std::vector<std::string> args = {program, "--state", state_, "--host", host};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return *error = "cannot start " + program, false;
  }
  if (!waitUntil([&] { return std::filesystem::exists(state_ + "/port"); }, 10))
    return *error = "the double wrote no port", false;
  port_ = std::atoi(readText(state_ + "/port").c_str());
  std::string connectTo = readText(state_ + "/connect-to");
  while (!connectTo.empty() && connectTo.back() == '\n') connectTo.pop_back();
  if (port_ <= 0 || connectTo.empty()) return *error = "the double wrote no port or connect-to", false;
  setenv("ORVANTA_MEDIA_HOST", host.c_str(), 1);
  setenv("ORVANTA_MEDIA_CONNECT_TO", connectTo.c_str(), 1);
  setenv("ORVANTA_MEDIA_CA_FILE", (state_ + "/ca.pem").c_str(), 1);
  return true;
}

void MediaDoubleProgram::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!state_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
    state_.clear();
  }
}

}  // namespace orvanta::test
