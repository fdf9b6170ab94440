#pragma once
// The venue hub double `orvanta-hub-double` run as a child by the tests.
#include <string>
#include <vector>

#include "child_wait.h"

namespace orvanta::test {

class HubDoubleProgram {
 public:
  HubDoubleProgram() = default;
  HubDoubleProgram(const HubDoubleProgram&) = delete;
  HubDoubleProgram& operator=(const HubDoubleProgram&) = delete;
  ~HubDoubleProgram() { stop(); }

  // Starts it with these options (--album, --key, --services…), its state in
  // a fresh folder named after `prefix`, and waits for its port. False, with
  // the reason, when it did not start.
  bool start(const std::string& prefix, const std::vector<std::string>& options, std::string* error);
  // Ends it (SIGTERM: its service file goes) and removes its folder.
  void stop();

  const std::string& state() const { return child_.state(); }
  int port() const { return child_.port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  DoubleChild child_;
};

}  // namespace orvanta::test
