/*
 * Starts the double as a child process, reads the connect-to value from its state folder, and
 * exports that value, the host and the CA file path through this process's environment.
 */
#include "media_program.h"

#include <cstdlib>

namespace orvanta::test {

bool MediaDoubleProgram::start(const std::string& prefix, const std::string& host,
                               const std::vector<std::string>& options, std::string* error) {
  std::vector<std::string> args = {"--host", host};
  args.insert(args.end(), options.begin(), options.end());
  if (!child_.start(prefix, std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-media-double", args, error)) return false;
  std::string connectTo = readText(child_.state() + "/connect-to");
  while (!connectTo.empty() && connectTo.back() == '\n') connectTo.pop_back();
  if (connectTo.empty()) return *error = "the double wrote no connect-to", false;
  // These are set only after both checks pass, so after a failed start they keep their earlier
  // values.
  setenv("ORVANTA_MEDIA_HOST", host.c_str(), 1);
  setenv("ORVANTA_MEDIA_CONNECT_TO", connectTo.c_str(), 1);
  setenv("ORVANTA_MEDIA_CA_FILE", (child_.state() + "/ca.pem").c_str(), 1);
  return true;
}

void MediaDoubleProgram::stop() { child_.stop(); }

}  // namespace orvanta::test
