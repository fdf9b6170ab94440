/*
 * Makes a key pair and a self-signed CA, then a second key and a server certificate signed by that
 * CA, and hands them back as PEM text. The CA has to come first, since its subject and key go into
 * the server certificate. OpenSSL keys and certificates sit in owning pointers, so early returns
 * free them. The text is written only after both certificates succeed, so a failure gives empty
 * strings and not a partial set.
 */
#include "tls_material.h"

#include <arpa/inet.h>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvanta::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

bool add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  // X509_add_ext stores its own copy, so ext is freed here whether or not it was added.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate its own issuer, signed with its own key. A failed extension
// or signature yields a null Cert, which the caller must check.
Cert new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              const std::vector<std::string>& names) {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the number stays positive within 16 DER bytes; a first byte of 0xFF
  // becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back lets a peer whose clock runs slightly behind accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken over the public key, so X509_set_pubkey has to run earlier.
    ok = ok && add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    std::string san;
    for (const auto& n : names) {
      in_addr a{};
      if (!san.empty()) san += ",";
      san += (inet_pton(AF_INET, n.c_str(), &a) == 1 ? "IP:" : "DNS:") + n;
    }
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!san.empty()) ok = ok && add_ext(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return Cert(nullptr, &X509_free);
  return cert;
}

std::string pem_cert(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own memory, so it is copied before BIO_free.
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string pem_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

}  // namespace

TlsMaterial make_tls_material(const std::vector<std::string>& names) {
  TlsMaterial m;
  Key caKey = new_key();
  Key key = new_key();
  if (!caKey || !key) return m;
  Cert ca = new_cert(caKey.get(), "Orvanta Media double CA", nullptr, nullptr, true, {});
  if (!ca) return m;
  Cert cert = new_cert(key.get(), names.empty() ? "localhost" : names.front(), ca.get(), caKey.get(), false, names);
  if (!cert) return m;
  m.ca_pem = pem_cert(ca.get());
  m.cert_pem = pem_cert(cert.get()) + m.ca_pem;
  m.key_pem = pem_key(key.get());
  return m;
}

}  // namespace orvanta::test
