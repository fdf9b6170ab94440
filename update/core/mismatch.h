#pragma once
// Whether an app's Info.plist is the app this one expects to become.
#include <optional>
#include <string>

#include "platform/bundle/plist.h"

namespace orvanta::update {

// The first difference, in the order bundle identifier, environment (only
// when one is expected), version (equal by compare_versions); none when the
// app is the expected one.
std::optional<std::string> orvanta_update_mismatch(const orvanta::bundle::PlistStrings& info,
                                                   const std::optional<std::string>& bundleId,
                                                   const std::string& environment,
                                                   const std::optional<std::string>& version);

}  // namespace orvanta::update
