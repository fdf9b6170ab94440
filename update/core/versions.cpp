/*
 * Turns version texts into numbers and orders them. compare_versions builds on the two parsers:
 * the numbers decide first, and only equal numbers let the pre-release mark count.
 */
#include "update/core/versions.h"

#include <algorithm>
#include <cctype>

namespace orvanta::update {

std::string trimmed(const std::string& text) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::vector<long long> orvanta_version_numbers(const std::string& version) {
  std::string v = trimmed(version);
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  v = v.substr(0, v.find('-'));
  std::vector<long long> out;
  std::size_t pos = 0;
  // "v7.04-beta" gives 7 and 4, and an empty text gives a single 0, because the last piece is
  // pushed before the loop ends.
  while (true) {
    const std::size_t dot = v.find('.', pos);
    const std::string piece = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    long long n = 0;
    // Below the limit of 10^17 one more digit stays under 10^18, which long long holds.
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      // Absurdly long pieces stop growing instead of overflowing.
      if (n < 100'000'000'000'000'000LL) n = n * 10 + (c - '0');
    }
    out.push_back(n);
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return out;
}

bool orvanta_version_is_prerelease(const std::string& version) {
  const std::string v = trimmed(version);
  const std::size_t dash = v.find('-');
  if (dash == std::string::npos) return false;
  std::string suffix = v.substr(dash + 1);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "7.5-" has an empty suffix and so counts as a pre-release.
  return suffix != "uat" && suffix != "prod";
}

int compare_versions(const std::string& a, const std::string& b) {
  const auto na = orvanta_version_numbers(a), nb = orvanta_version_numbers(b);
  const std::size_t n = std::max(na.size(), nb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Absent pieces count as 0, so "7.5" equals "7.5.0", and 7.10 is above 7.9.
    const long long x = i < na.size() ? na[i] : 0, y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  const bool pa = orvanta_version_is_prerelease(a), pb = orvanta_version_is_prerelease(b);
  if (pa == pb) return 0;
  // "7.5-beta2" against "7.5" gives -1, while "7.5-uat" against "7.5" has already given 0.
  return pa ? -1 : 1;
}

}  // namespace orvanta::update
