#pragma once
#include <string>
#include <vector>

namespace orvanta::online {

// True when a file of this name (no folder) may be a photo to upload: not
// hidden, not a partial download, and with a photo extension (any case).
bool is_ingestable_name(const std::string& name);

// True for the formats an ingest of web formats only takes: .jpg, .jpeg,
// .png, .webp and .gif (any case).
bool is_web_format(const std::string& name);

// The folder's direct entries by name (Linux lists in hash order); a listing
// error ends the list.
std::vector<std::string> list_names(const std::string& folder);

bool is_directory(const std::string& path);

}  // namespace orvanta::online
