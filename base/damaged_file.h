#pragma once
#include <ctime>
#include <optional>
#include <string>

// A file that cannot be read is never written over: it is moved aside to
// "<path>.damaged-<local time>" (with "-2", "-3" … when that name is taken),
// never replacing anything, and the caller starts from an empty state.

// "<path>.<tag>-YYYYMMDD-HHMMSS" for the given time.
std::string orvanta_aside_name(const std::string& path, const std::string& tag, std::time_t when);

// Moves the file to its aside name; the path it now has, none when it could
// not be moved (error says why).
std::optional<std::string> orvanta_set_file_aside(const std::string& path, const std::string& tag, std::time_t when,
                                                  std::string* error = nullptr);

// The same with the tag "damaged".
inline std::optional<std::string> orvanta_set_damaged_file_aside(const std::string& path, std::time_t when,
                                                                 std::string* error = nullptr) {
  return orvanta_set_file_aside(path, "damaged", when, error);
}
