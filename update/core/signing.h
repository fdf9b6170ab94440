#pragma once
// Ed25519 keys and signatures (OpenSSL), and SHA-256 of files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::update {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// A PEM "PUBLIC KEY" (SubjectPublicKeyInfo) holding an Ed25519 key.
std::optional<PublicKey> parsePublicKeyPem(const std::string& pem);
std::optional<PublicKey> readPublicKeyPem(const std::string& path);
// Lower-case hex of the SHA-256 of the raw key: how the log names the maker.
std::string keyFingerprint(const PublicKey& key);

bool verifySignature(const PublicKey& key, const std::uint8_t* message, std::size_t length, const Signature& sig);

// A private Ed25519 key (PEM "PRIVATE KEY"), for the maker's packing tool and
// for tests, which make theirs at run time.
class SigningKey {
 public:
  static std::optional<SigningKey> readPem(const std::string& path);
  static std::optional<SigningKey> parsePem(const std::string& pem);
  static SigningKey generate();
  std::optional<Signature> sign(const std::uint8_t* message, std::size_t length) const;
  PublicKey publicKey() const;
  std::string privatePem() const;
  std::string publicPem() const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

// SHA-256 as lower-case hex.
std::string sha256Hex(const void* data, std::size_t length);
// Of a file read through the descriptor from its start; none on a read error.
std::optional<std::string> sha256OfDescriptor(int fd);

}  // namespace orvanta::update
