#pragma once
// The double program `orvanta-media-double` run as a child, for the tests that
// run the whole application against it.
#include <string>
#include <vector>

#include "child_wait.h"

namespace orvanta::test {

class MediaDoubleProgram {
 public:
  MediaDoubleProgram() = default;
  MediaDoubleProgram(const MediaDoubleProgram&) = delete;
  MediaDoubleProgram& operator=(const MediaDoubleProgram&) = delete;
  ~MediaDoubleProgram() { stop(); }

  // Starts it as `host` with these options, its state in a fresh folder named
  // after `prefix` outside the sandbox (its log records bearers), waits for its
  // port, and points ORVANTA_MEDIA_HOST, ORVANTA_MEDIA_CONNECT_TO and
  // ORVANTA_MEDIA_CA_FILE at it. False, with the reason, when it did not start.
  bool start(const std::string& prefix, const std::string& host, const std::vector<std::string>& options,
             std::string* error);
  // Ends it and removes its folder.
  void stop();

  const std::string& state() const { return child_.state(); }
  int port() const { return child_.port(); }

 private:
  DoubleChild child_;
};

}  // namespace orvanta::test
