/*
 * Wraps OpenSSL's EVP calls for Ed25519 keys and signatures and for SHA-256. Keys come in as PEM
 * text, from memory or from a file. A public key is reduced to its raw bytes, while a private key
 * stays an OpenSSL object behind a shared pointer, so copies of a SigningKey share one key that is
 * freed with the last of them. Signing and verifying build a new digest context per call and keep
 * no state between calls. Parsing, signing and hashing a descriptor report failure as an empty
 * optional, without OpenSSL's error text.
 */
#include "update/core/signing.h"

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace orvanta::update {
namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte goes first: 0x3a becomes "3a".
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

std::optional<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

EVP_PKEY* asKey(const std::shared_ptr<void>& k) { return static_cast<EVP_PKEY*>(k.get()); }

// Takes ownership of k. The deleter has to cast back because shared_ptr<void> no longer knows the
// type; a null k gives a pointer that tests false, which is what the key_ checks rely on.
std::shared_ptr<void> own(EVP_PKEY* k) {
  return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

std::string pemOf(EVP_PKEY* k, bool priv) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // No cipher or passphrase is passed, so the private key is written as unencrypted PEM.
  const int ok = priv ? PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr)
                      : PEM_write_bio_PUBKEY(bio, k);
  std::string out;
  if (ok == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return out;
}

}  // namespace

std::optional<PublicKey> parsePublicKeyPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  EVP_PKEY* k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k) return std::nullopt;
  std::optional<PublicKey> out;
  PublicKey raw{};
  // Goes in as the room available and comes back as the bytes written, so it must still be 32
  // afterwards.
  std::size_t len = raw.size();
  if (EVP_PKEY_get_id(k) == EVP_PKEY_ED25519 && EVP_PKEY_get_raw_public_key(k, raw.data(), &len) == 1 &&
      len == raw.size())
    out = raw;
  EVP_PKEY_free(k);
  return out;
}

std::optional<PublicKey> readPublicKeyPem(const std::string& path) {
  auto text = readAll(path);
  return text ? parsePublicKeyPem(*text) : std::nullopt;
}

std::string keyFingerprint(const PublicKey& key) { return sha256Hex(key.data(), key.size()); }

bool verifySignature(const PublicKey& key, const std::uint8_t* message, std::size_t length, const Signature& sig) {
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!k) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message is passed in one call. A
  // bad signature gives 0 and other errors may be negative, hence the comparison with 1.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message, length) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return ok;
}

std::optional<SigningKey> SigningKey::parsePem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!k) return std::nullopt;
  // The PEM reader accepts other kinds of private key too, such as RSA. The key is freed by hand
  // here because own() has not taken it yet.
  if (EVP_PKEY_get_id(k) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(k);
    return std::nullopt;
  }
  SigningKey s;
  s.key_ = own(k);
  return s;
}

std::optional<SigningKey> SigningKey::readPem(const std::string& path) {
  auto text = readAll(path);
  return text ? parsePem(*text) : std::nullopt;
}

SigningKey SigningKey::generate() {
  SigningKey s;
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // If a step fails, k stays null and the returned object holds no key: sign() then gives none and
  // both PEM methods give an empty string.
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  s.key_ = own(k);
  return s;
}

std::optional<Signature> SigningKey::sign(const std::uint8_t* message, std::size_t length) const {
  if (!key_) return std::nullopt;
  Signature sig{};
  std::size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, asKey(key_)) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, message, length) == 1 && len == sig.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return sig;
}

PublicKey SigningKey::publicKey() const {
  PublicKey raw{};
  std::size_t len = raw.size();
  if (key_) EVP_PKEY_get_raw_public_key(asKey(key_), raw.data(), &len);
  return raw;
}

std::string SigningKey::privatePem() const { return key_ ? pemOf(asKey(key_), true) : std::string(); }
std::string SigningKey::publicPem() const { return key_ ? pemOf(asKey(key_), false) : std::string(); }

std::string sha256Hex(const void* data, std::size_t length) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, length, md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

// Reads with pread at its own offset, so the descriptor's file position neither matters nor
// changes, and the same descriptor can be read again afterwards.
std::optional<std::string> sha256OfDescriptor(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  std::vector<unsigned char> buf(1 << 20);
  off_t offset = 0;
  bool ok = true;
  while (true) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (ok) EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return hex(md, len);
}

}  // namespace orvanta::update
