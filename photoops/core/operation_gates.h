#pragma once
// What other parts of the station ask while photos are being imported,
// split or moved: the update installer and the launch-time update offer.
#include <cstddef>
#include <optional>
#include <string>

namespace orvanta::photoops {

// Why an update may not be installed now; nothing when it may.
std::optional<std::string> updateInstallBlockedReason(bool importActive, bool splitActive);

// Whether the launch-time update offer must count the shoot as started:
// photos being filed or a folder move under way, or an open import or split.
bool shootActivityForUpdateOffer(std::size_t renameQueued, bool importActive, bool splitActive);

}  // namespace orvanta::photoops
