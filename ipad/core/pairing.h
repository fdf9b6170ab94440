#pragma once
// Pairing an iPad: the six-digit code and its guard against guessing, the
// tokens handed out, and the paired devices with the text of their file.
// The share keeps one Pairing and one Keys and touches them on its queue.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::ipad {

// Fills the buffer with secure random bytes; false when the draw failed.
// The default is OpenSSL's RAND_bytes; tests pass their own.
using RandomBytes = std::function<bool(unsigned char* out, std::size_t n)>;
RandomBytes system_random();

enum PairingCheck { accepted = 0, wrong = 1, locked = 2 };

struct Pairing {
  std::string code;
  int wrong_count = 0;
  int64_t locked_until = 0;  // seconds since 1970

  // Five wrong codes in a row shut pairing for 60 s; the fifth is still
  // answered as wrong.
  PairingCheck check(std::string_view attempt, int64_t now);
};

// Compares in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b);

std::string new_code(const RandomBytes& random = system_random());
std::string new_token(const RandomBytes& random = system_random());
std::string sha256_hex(std::string_view text);
// A random (version 4) UUID in upper case, "8-4-4-4-12".
std::string new_uuid(const RandomBytes& random = system_random());

struct Paired {
  std::string hash;  // SHA-256 of the token, 64 lower-case hex digits
  std::string device;
  int64_t paired_at = 0;
};

struct Keys {
  std::vector<Paired> entries;

  void add(std::string_view token, std::string device, int64_t paired_at);
  bool knows(std::string_view token) const;
  std::string serialize() const;
  static Keys parse(std::string_view text);
};

// The device name an iPad gave, at most 80 characters (code points, so a
// character is never split; the file must stay UTF-8).
std::string device_name_for(std::string_view given);

}  // namespace orvanta::ipad
