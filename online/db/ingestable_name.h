#pragma once
#include <string>

namespace orvanta::online {

// True when a file of this name (no folder) may be a photo to upload: not
// hidden, not a partial download, and with a photo extension (any case).
bool is_ingestable_name(const std::string& name);

}  // namespace orvanta::online
