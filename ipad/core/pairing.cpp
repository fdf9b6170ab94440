/*
 * Makes and checks what pairs a device: a six-digit code, a 32-byte token, and a list of token
 * hashes kept as text. Pairing::check() judges an attempt and counts failures. Keys holds a
 * token's SHA-256, not the token, so knows() hashes what it is given before comparing. serialize()
 * writes and parse() reads one line per device, with hash, time and name split by tabs, so a
 * change of format must be made in both.
 */
#include "ipad/core/pairing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "ipad/core/http.h"

namespace orvanta::ipad {
namespace {

const char* kHex = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t n, const char* digits = kHex) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

void drawUntilItWorks(const RandomBytes& random, unsigned char* out, std::size_t n) {
  while (!random(out, n)) {
  }
}

}  // namespace

RandomBytes system_random() {
  return [](unsigned char* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; };
}

// There is no early exit: positions up to the longer length are compared, with zeros past the
// shorter text. Unequal lengths set diff at the start, or "1" would match "1" followed by a NUL
// byte.
bool same_secret(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() != b.size() ? 1u : 0u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

PairingCheck Pairing::check(std::string_view attempt, int64_t now) {
  if (locked_until > now) return locked;
  // With no code set nothing is accepted, not even an empty attempt, which same_secret() would
  // call equal.
  if (!code.empty() && same_secret(trim(attempt), code)) {
    wrong_count = 0;
    return accepted;
  }
  // wrong_count holds the earlier failures, so 4 means this is the fifth: at now = 1000 pairing
  // locks, and it opens again at exactly 1060 with the count back at zero.
  if (wrong_count >= 4) {
    wrong_count = 0;
    locked_until = now + 60;
  } else {
    ++wrong_count;
  }
  return wrong;
}

std::string new_code(const RandomBytes& random) {
  std::string code;
  while (code.size() < 6) {
    unsigned char b = 0;
    if (!random(&b, 1) || b >= 250) continue;  // 250 keeps the ten digits equally likely
    code.push_back(static_cast<char>('0' + b % 10));
  }
  return code;
}

std::string new_token(const RandomBytes& random) {
  unsigned char bytes[32];
  drawUntilItWorks(random, bytes, sizeof bytes);
  return hex(bytes, sizeof bytes);
}

std::string new_uuid(const RandomBytes& random) {
  unsigned char b[16];
  drawUntilItWorks(random, b, sizeof b);
  // The version digit becomes 4 and the top two bits of byte 8 become 10, as a random UUID
  // requires: 0xFF there turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string h = hex(b, sizeof b, "0123456789ABCDEF");
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return hex(digest, len);
}

void Keys::add(std::string_view token, std::string device, int64_t paired_at) {
  entries.push_back(Paired{sha256_hex(token), std::move(device), paired_at});
}

bool Keys::knows(std::string_view token) const {
  if (token.empty()) return false;
  const std::string h = sha256_hex(token);
  bool any = false;
  // Goes on after a match, so the time taken does not show which entry matched.
  for (const Paired& p : entries) any |= same_secret(p.hash, h);
  return any;
}

std::string Keys::serialize() const {
  std::string out;
  for (const Paired& p : entries) {
    std::string device = p.device;
    // A tab or line break inside a name would read as the end of a field or line in parse().
    for (char& c : device)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    out += p.hash + "\t" + std::to_string(p.paired_at) + "\t" + device + "\n";
  }
  return out;
}

Keys Keys::parse(std::string_view text) {
  Keys keys;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The hash fills indexes 0 to 63 and the first tab must sit at 64; a line of another shape is
    // skipped and reading goes on.
    if (line.size() < 65 || line.find('\t') != 64) continue;
    const std::size_t second = line.find('\t', 65);
    if (second == std::string_view::npos) continue;
    const std::string_view when = line.substr(65, second - 65);
    // Fifteen digits fit in a long long, so stoll cannot throw.
    if (when.empty() || when.size() > 15) continue;
    bool digits = true;
    for (char c : when) digits &= c >= '0' && c <= '9';
    if (!digits) continue;
    keys.entries.push_back(
        Paired{std::string(line.substr(0, 64)), std::string(line.substr(second + 1)), std::stoll(std::string(when))});
  }
  return keys;
}

std::string device_name_for(std::string_view given) {
  if (given.empty()) return "iPad";
  std::size_t i = 0, points = 0;
  while (i < given.size() && points < 80) {
    const unsigned char c = static_cast<unsigned char>(given[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 0xE, so three bytes. A stray continuation byte
    // counts as one, and the next line keeps a sequence cut off by the end of the text within
    // bounds.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > given.size()) n = given.size() - i;
    i += n;
    ++points;
  }
  return std::string(given.substr(0, i));
}

}  // namespace orvanta::ipad
