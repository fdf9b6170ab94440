#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A backup leg's queue on disk: an XML property list whose root is an array
// of strings, the source paths in queue order.
namespace orvanta::backup {

std::string encodeQueuePlist(const std::vector<std::string>& paths);

// The strings of the root array; entries that are not strings (or are empty)
// are left out. None when the text is not a property list with an array root.
std::optional<std::vector<std::string>> decodeQueuePlist(std::string_view text);

// The queue a file holds: empty when it is missing, unreadable, malformed or
// not an array. A path listed twice is kept once, at its first place.
std::vector<std::string> readQueueFile(const std::string& path);

// What a queue file held, telling a missing file (an empty queue) from one
// that is there but cannot be read or is not a queue (empty or cut short
// too): that one must not be written over.
struct QueueFileReading {
  enum class State { Missing, Read, Damaged };
  State state = State::Missing;
  std::vector<std::string> paths;
  std::string problem;  // for the field log, when damaged
};
QueueFileReading readQueueFileChecked(const std::string& path);

// Writes the queue whole: a temporary in the same folder, synced, renamed
// over the old file, the folder synced; a reader sees the old or the new
// queue, never a part. False when any step failed (the old file then stays).
bool writeQueueFile(const std::string& path, const std::vector<std::string>& paths);

}  // namespace orvanta::backup
