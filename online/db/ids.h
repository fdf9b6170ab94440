#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Identifiers, time stamps and file identities for the upload queue database.
namespace orvanta::online {

// Microseconds since the Unix epoch. Every time the database writes or
// compares comes from one of these, so tests can run on a manual clock.
using Clock = std::function<int64_t()>;

// The real wall clock.
int64_t system_clock_micros();

// A random (version 4) uuid: 36 lower-case characters, 8-4-4-4-12.
// Each call draws 16 fresh bytes from the kernel, so no two stations or runs
// can replay a sequence.
std::string gen_uuid();

// UTC "%Y-%m-%dT%H:%M:%SZ" of now plus `seconds` (whole seconds, truncated).
// Text order of these stamps is time order.
std::string now_iso8601_offset(int64_t seconds);
std::string now_iso8601_offset(int64_t seconds, const Clock& clock);

// Seconds since the epoch of a stamp in the form above; false when the text
// does not have exactly that form.
bool parse_iso8601(const std::string& text, int64_t* seconds_out);

// The volume part of a file identity: "vol:" + the upper-case uuid of the
// file system holding `path` when the system names one, else the device
// number in decimal; empty when the path's status cannot be read.
std::string volume_id_for_path(const std::string& path);

// How a file is known across renames and moves within one volume.
struct FileIdentity {
  std::string fs_volume_id;
  // The inode number in decimal, followed by "." and the inode's birth time
  // in nanoseconds where the file system records one: inode numbers are
  // reused after a delete, birth times are not.
  std::string fs_file_id;
};

// Both parts empty when the path's status (following links) cannot be read.
FileIdentity file_identity(const std::string& path);

}  // namespace orvanta::online
