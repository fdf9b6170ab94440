/*
 * Starts and stops the hub double program by handing the built binary's path to its DoubleChild.
 */
#include "hub_program.h"

namespace orvanta::test {

bool HubDoubleProgram::start(const std::string& prefix, const std::vector<std::string>& options, std::string* error) {
  return child_.start(prefix, std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-hub-double", options, error);
}

void HubDoubleProgram::stop() { child_.stop(); }

}  // namespace orvanta::test
