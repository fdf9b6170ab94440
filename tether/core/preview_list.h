#pragma once
#include <string>
#include <string_view>
#include <vector>

// The photos of a folder the preview steps through, oldest first.
namespace orvanta::tether {

// Names compared with runs of digits by their numeric value (Name_9 before
// Name_10), everything else character by character, letter case significant.
int compareNumericRuns(std::string_view a, std::string_view b);

// Full paths of the folder's previewable photos, a RAW file left out when a
// JPEG of the same frame stands beside it; by modification time (an
// unreadable time counts as the most distant past), equal times by name.
// Empty for an empty folder path or a folder that cannot be listed.
std::vector<std::string> previewListInFolder(const std::string& folder);

}  // namespace orvanta::tether
