/*
 * Replaces the tether's volume space reader with a lambda that ignores the path and always returns
 * a value.
 */
#include "roomy_disk.h"

#include "tether/core/folder_state.h"

namespace orvanta::test {

void pretendRoomyDisk() {
  using orvanta::tether::VolumeSpace;
  orvanta::tether::setSystemSpaceReaderForTesting(
      [](const std::string&) { return std::optional<VolumeSpace>(VolumeSpace{1ull << 40, 2ull << 40}); });
}

}  // namespace orvanta::test
