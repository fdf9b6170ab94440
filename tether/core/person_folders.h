#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tether {

// A person's folders in the target folder, as full paths: the folders whose
// name equals the cleaned name after canonical composition first, then those
// whose tag-stripped name (`strip`, which cuts tag suffixes off the end of the
// composed name) equals it, in name order; for a name too long for a folder,
// then those of its cut form (orvanta_fitted_folder_name) as well. Empty
// without a target or a name,
// or when the target cannot be listed. The target is listed once and then
// followed through the kernel's change notices like a person's folder
// (followed_folders.cpp), so asking for every row of a long list, or for every
// photo, costs no listing of the whole target each time; the answer is what a
// fresh listing gives.
std::vector<std::string> personFoldersInTarget(const std::string& target, const std::string& cleanedName,
                                               const std::function<std::string(std::string_view)>& strip);

}  // namespace orvanta::tether
