/*
 * Decides whether a download address belongs to the update folder and turns an address into a file
 * name. The libcurl URL parser splits the text through parse and part, and the checks then run on
 * its still percent-encoded pieces. A piece that is absent or an address that does not parse ends
 * as a refusal, an empty optional or the default name.
 */
#include "update/core/url_rule.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <memory>

#include "base/text.h"

namespace orvanta::update {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, so bytes go through unsigned char first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool endsWithDmg(const std::string& s) { return s.size() >= 4 && lower(s.substr(s.size() - 4)) == ".dmg"; }

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Dot segments are kept as written: "/a/../b" must be seen as it is.
Url parse(const std::string& url) {
  Url u(curl_url());
  // An address without a scheme fails in curl_url_set too, since no flag here asks curl to guess
  // one.
  if (!u || url.empty()) return nullptr;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return nullptr;
  return u;
}

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* v = nullptr;
  // Flags of 0 return the piece undecoded and report a port only when the address spells one out.
  if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string s = v;
  curl_free(v);
  return s;
}

}  // namespace

std::optional<std::string> urlHost(const std::string& url) {
  Url u = parse(url);
  if (!u) return std::nullopt;
  auto h = part(u.get(), CURLUPART_HOST);
  return h ? std::optional<std::string>(lower(*h)) : std::nullopt;
}

std::optional<std::string> urlScheme(const std::string& url) {
  Url u = parse(url);
  if (!u) return std::nullopt;
  auto s = part(u.get(), CURLUPART_SCHEME);
  return s ? std::optional<std::string>(lower(*s)) : std::nullopt;
}

bool orvanta_update_url_allowed(const std::string& url, const std::string& slug, const std::string& host) {
  if (url.empty() || slug.empty() || host.empty()) return false;
  Url u = parse(url);
  if (!u) return false;
  // An absent scheme or host becomes an empty text, which cannot match because the expected values
  // are not empty.
  if (lower(part(u.get(), CURLUPART_SCHEME).value_or("")) != "https") return false;
  if (lower(part(u.get(), CURLUPART_HOST).value_or("")) != lower(host)) return false;
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) return false;
  if (auto port = part(u.get(), CURLUPART_PORT); port && *port != "443") return false;
  // An empty "?" or "#" is a query or fragment part too.
  if (url.find_first_of("?#") != std::string::npos) return false;
  if (part(u.get(), CURLUPART_QUERY) || part(u.get(), CURLUPART_FRAGMENT)) return false;
  const std::string path = part(u.get(), CURLUPART_PATH).value_or("");
  const std::string prefix = "/downloads/" + slug + "/";
  // With slug "x", "/downloads/x/a.dmg" leaves "a.dmg"; a path shorter than the prefix already
  // fails the compare, so substr stays in range.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = path.substr(prefix.size());
  if (rest.empty() || rest.find('/') != std::string::npos) return false;
  if (lower(rest).find("%2f") != std::string::npos || rest.find("..") != std::string::npos) return false;
  return endsWithDmg(rest);
}

std::optional<std::string> percentDecoded(const std::string& text) {
  auto out = percentDecodedBytes(text);
  if (!out || !orvanta_is_valid_utf8(*out)) return std::nullopt;
  return out;
}

std::optional<std::string> percentDecodedBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // "%41" becomes "A", while "%4" at the end has too few characters and gives none. The digit
    // tests also keep stoi from throwing.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string downloadFileName(const std::string& url) {
  std::string segment;
  if (Url u = parse(url)) {
    const std::string path = part(u.get(), CURLUPART_PATH).value_or("");
    std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // The URL class's own decoding, then the second one of the rule.
    if (auto once = percentDecoded(last)) segment = percentDecoded(*once).value_or("");
  }
  // Bytes of 0x80 and above pass, so names in UTF-8 beyond ASCII are kept.
  const bool control = std::any_of(segment.begin(), segment.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  // "a%252Fb.dmg" decodes to "a%2Fb.dmg" and then to "a/b.dmg", so the slash test has to run on
  // the twice-decoded text; that name falls back to the default.
  if (segment.empty() || !endsWithDmg(segment) || segment.find('/') != std::string::npos || control)
    return kDefaultImageName;
  return segment;
}

}  // namespace orvanta::update
