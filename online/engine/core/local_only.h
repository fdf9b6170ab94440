#pragma once
// Which folders of the target folder stay on this computer: Veriz Arad's
// holding folder ("Not reviewed - " and more) and the folders of people whose
// photos are kept off the service (their base names in the local-only list).
#include <string>
#include <vector>

namespace orvanta::online {

// The folder name (composed, NFC) with the tag suffixes cut off its end, the
// longest first, repeatedly; never cut to nothing.
std::string local_only_base_of(const std::string& name, const std::vector<std::string>& suffixes);

// True for the holding folder (at least 16 bytes, beginning with the prefix)
// and for a name whose base name equals an entry of the list (both composed).
bool is_local_only_folder_name(const std::string& name, const std::vector<std::string>& local_only_names,
                               const std::vector<std::string>& suffixes);

}  // namespace orvanta::online
