#pragma once
// Where an update image may come from: the product's download folder on the
// update host, over HTTPS, and what the downloaded file is called.
#include <optional>
#include <string>

namespace orvanta::update {

inline constexpr const char* kProductSlug = "orvanta-tether";
inline constexpr const char* kDefaultImageName = "OrvantaTether-update.dmg";

// https://<host>[:443]/downloads/<slug>/<one segment ending in .dmg>, with no
// user, password, query or fragment, and no "/", "%2f" or ".." in the segment.
bool orvanta_update_url_allowed(const std::string& url, const std::string& slug, const std::string& host);

// The image's file name: the address's last segment decoded twice (as the
// URL class and then once more), or the default name when that fails, does
// not end in ".dmg", holds "/", or holds a NUL or another control byte.
std::string downloadFileName(const std::string& url);

// The URL's host in lower case, none when it does not parse.
std::optional<std::string> urlHost(const std::string& url);
// The URL's scheme in lower case, none when it does not parse.
std::optional<std::string> urlScheme(const std::string& url);

// %XX escapes undone once; none on a stray "%" or when the result is not UTF-8.
std::optional<std::string> percentDecoded(const std::string& text);
// The same for any bytes (no UTF-8 test).
std::optional<std::string> percentDecodedBytes(const std::string& text);

}  // namespace orvanta::update
