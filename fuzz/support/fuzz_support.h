#pragma once
// What every fuzz target shares: a private scratch folder that HOME and the
// XDG folders point into, so no input reaches the real home, and line splitting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::fuzz {

// The process's scratch folder, made (and the environment pointed at it) on
// the first call; removed at exit.
const std::string& scratchDir();

// The input as text, and cut at line feeds (the last line may lack one).
inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
std::vector<std::string> lines(std::string_view text);

// Stops the run with a message when a property of the code does not hold;
// libFuzzer then keeps the input that broke it.
[[noreturn]] void fail(const std::string& what);
inline void require(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

}  // namespace orvanta::fuzz
