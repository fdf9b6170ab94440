/*
 * Decides by name alone whether a folder stays on this computer: the holding-folder test comes
 * first, then the composed name without its tag suffixes is compared with the list.
 */
#include "online/engine/core/local_only.h"

#include "base/text.h"
#include "list/core/suffix_tags.h"
#include "stagecall/core/performer.h"

namespace orvanta::online {

std::string local_only_base_of(const std::string& name, const std::vector<std::string>& suffixes) {
  return orvanta_strip_tag_suffixes(orvanta_nfc(name), suffixes);
}

bool is_local_only_folder_name(const std::string& name, const std::vector<std::string>& local_only_names,
                               const std::vector<std::string>& suffixes) {
  if (stage::isHoldingFolderName(name)) return true;
  if (local_only_names.empty()) return false;
  const std::string composed = orvanta_nfc(name);
  const std::string base = local_only_base_of(composed, suffixes);
  // Entries are composed but not stripped, so the list has to hold base names.
  for (const auto& entry : local_only_names)
    if (orvanta_nfc(entry) == base) return true;
  return false;
}

}  // namespace orvanta::online
