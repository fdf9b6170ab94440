#pragma once
// The update image: "OTUPD1\n", a 64-byte Ed25519 signature over the magic
// and the payload, then the payload, a gzip tar of "<app name>/". The
// signature is checked on the mapped file before the archive reader sees a
// byte, and the payload is read from that same mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/core/signing.h"

namespace orvanta::update {

inline constexpr char kImageMagic[] = "OTUPD1\n";
inline constexpr std::size_t kImageMagicSize = 7;
inline constexpr std::size_t kImageHeaderSize = kImageMagicSize + 64;

struct ExtractLimits {
  std::uint64_t maxBytes = 2'000'000'000;
  std::uint64_t maxEntries = 100'000;
};

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Maps the file read-only; false when it cannot be read or is too short.
  bool open(const std::string& path);
  // The magic is there and the signature verifies with the key.
  bool signedBy(const PublicKey& key) const;
  // Unpacks the payload into `folder` (an empty folder of ours). False, with
  // the reason, on the first entry it refuses: absolute names, "..", entries
  // through a link, links leaving their app, hard links, devices, FIFOs,
  // sockets, set-id and sticky bits, too many bytes or entries, anything
  // that is not a gzip tar.
  bool extractTo(const std::string& folder, const ExtractLimits& limits, std::string* why) const;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool magicOk_ = false;
  Signature sig_{};
};

// The packing tool's half: the gzip tar of `appDir` as "<its name>/", signed.
bool writeImage(const std::string& appDir, const std::string& out, const SigningKey& key, std::string* why);
// The same from a ready payload (tests make bad ones).
bool writeImageWithPayload(const std::string& payload, const std::string& out, const SigningKey& key);

}  // namespace orvanta::update
