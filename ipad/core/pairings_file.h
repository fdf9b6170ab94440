#pragma once
// The paired-devices file on disk: read once, written whole after each
// change. It holds token hashes, so it is never readable by others, not even
// for a moment: a temporary file in the same folder is created exclusively
// with mode 0600, written, synced and renamed over the old one.
#include <string>

#include "ipad/core/pairing.h"

namespace orvanta::ipad {

// A missing file, or one that is not UTF-8, holds no devices.
Keys read_pairings(const std::string& path);

// Empty on success, else what failed (never the file's contents).
std::string write_pairings(const std::string& path, const Keys& keys);

}  // namespace orvanta::ipad
