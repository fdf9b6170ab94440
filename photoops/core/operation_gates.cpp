/*
 * Turns activity flags passed in by the caller into answers about updates, keeping no state.
 */
#include "photoops/core/operation_gates.h"

namespace orvanta::photoops {

// The import is tested first, so its reason is the one given when both are active.
std::optional<std::string> updateInstallBlockedReason(bool importActive, bool splitActive) {
  if (importActive) return std::string("An import is still running. Finish or cancel it first, then install the update.");
  if (splitActive) return std::string("A split is still open. Finish or cancel it first, then install the update.");
  return std::nullopt;
}

bool shootActivityForUpdateOffer(std::size_t renameQueued, bool importActive, bool splitActive) {
  return renameQueued > 0 || importActive || splitActive;
}

}  // namespace orvanta::photoops
