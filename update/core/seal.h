#pragma once
// The app's seal: Contents/_CodeSignature/ holds a manifest of every entry of
// the app (bundle identifier, then each entry's path, type, size, mode,
// SHA-256 and link target) and the maker's Ed25519 signature over it. An app
// checks out when the signature verifies with the maker's key, the identifier
// is the expected one and the tree matches the manifest exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/core/signing.h"

namespace orvanta::update {

inline constexpr const char* kSealFolder = "Contents/_CodeSignature";
inline constexpr const char* kManifestName = "Contents/_CodeSignature/CodeResources";
inline constexpr const char* kSignatureName = "Contents/_CodeSignature/CodeSignature";

struct SealEntry {
  std::string path;        // relative to the app, "/"-separated
  char type = 'f';         // 'd' folder, 'f' file, 'l' symbolic link
  std::uint64_t size = 0;  // files only
  unsigned mode = 0;       // permission bits
  std::string sha256;      // files only
  std::string target;      // links only
  bool operator==(const SealEntry&) const = default;
};

struct Manifest {
  std::string identifier;
  std::vector<SealEntry> entries;  // sorted by path
};

// Every entry below the app except the seal folder; none (with the reason)
// when something else than folders, files and links is there or unreadable.
std::optional<std::vector<SealEntry>> scanApp(const std::string& appDir, std::string* why);

std::string manifestText(const Manifest& manifest);
std::optional<Manifest> parseManifest(const std::string& text);

// Writes the manifest of the app as it is now and its signature (the packing tool).
bool sealApp(const std::string& appDir, const std::string& identifier, const SigningKey& key, std::string* why);

// Whether the app checks out against the key and identifier; the reason when not.
std::optional<std::string> sealMismatch(const std::string& appDir, const std::string& identifier,
                                        const PublicKey& key);

}  // namespace orvanta::update
