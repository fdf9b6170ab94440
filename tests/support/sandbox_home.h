#pragma once
#include <string>

namespace orvanta::test {

// Points HOME and the XDG folders at a fresh private folder, so nothing a test
// does reaches the real home. Called by the test mains before any test runs.
void enterSandboxHome();

// The sandbox folder of this process (empty before enterSandboxHome).
const std::string& sandboxHome();

// A new empty folder inside the sandbox.
std::string makeTempDir(const std::string& prefix = "t");

}  // namespace orvanta::test
