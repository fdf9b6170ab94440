#pragma once
// Version texts as the update feed and the bundle write them ("7.5", "v7.04",
// "7.5-beta2", "7.5-uat").
#include <string>
#include <vector>

namespace orvanta::update {

// Trimmed, one leading "v"/"V" dropped, cut at the first "-", split at "."
// into the values of each piece's leading digits (0 without any).
std::vector<long long> orvanta_version_numbers(const std::string& version);
// A "-" suffix other than exactly "uat" or "prod" (any case) is a pre-release.
bool orvanta_version_is_prerelease(const std::string& version);
// -1, 0 or 1; a pre-release is below the same numbers without one.
int compare_versions(const std::string& a, const std::string& b);

// Without blanks and line ends at either end.
std::string trimmed(const std::string& text);

}  // namespace orvanta::update
