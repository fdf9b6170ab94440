// orvanta-update-pack --app DIR --key PRIVATE.pem --out FILE
// How the maker publishes an update: seals the app (a signed manifest in
// Contents/_CodeSignature/) and writes the signed update image.
#include <cstdio>
#include <string>

#include "platform/bundle/plist.h"
#include "update/core/image.h"
#include "update/core/seal.h"
#include "update/core/signing.h"

namespace {
// Exit status 2 means an unusable command line; failures of the key, the bundle or the writing
// give 1.
int usage() {
  std::fprintf(stderr, "usage: orvanta-update-pack --app DIR --key PRIVATE.pem --out FILE\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string app, keyPath, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option needs a value, so an option as the last word stops here and argv[++i] stays in
    // range.
    if (i + 1 >= argc) return usage();
    if (a == "--app") app = argv[++i];
    else if (a == "--key") keyPath = argv[++i];
    else if (a == "--out") out = argv[++i];
    else return usage();
  }
  if (app.empty() || keyPath.empty() || out.empty()) return usage();
  while (app.size() > 1 && app.back() == '/') app.pop_back();

  auto key = orvanta::update::SigningKey::readPem(keyPath);
  if (!key) {
    std::fprintf(stderr, "orvanta-update-pack: %s holds no Ed25519 private key\n", keyPath.c_str());
    return 1;
  }
  const auto info = orvanta::bundle::readPlistStrings(app + "/Contents/Info.plist");
  // Without info the iterator is only a placeholder; the test below stops at !info before
  // comparing it.
  const auto id = info ? info->find("CFBundleIdentifier") : orvanta::bundle::PlistStrings::const_iterator{};
  if (!info || id == info->end() || id->second.empty()) {
    std::fprintf(stderr, "orvanta-update-pack: %s/Contents/Info.plist names no CFBundleIdentifier\n", app.c_str());
    return 1;
  }
  std::string why;
  // Sealing writes into the app folder and has to come before writeImage, because verifyUpdate
  // looks for the seal in the app it unpacks.
  if (!orvanta::update::sealApp(app, id->second, *key, &why)) {
    std::fprintf(stderr, "orvanta-update-pack: %s\n", why.c_str());
    return 1;
  }
  if (!orvanta::update::writeImage(app, out, *key, &why)) {
    std::fprintf(stderr, "orvanta-update-pack: %s\n", why.c_str());
    return 1;
  }
  // The updater logs the same kind of fingerprint for its key, so the two can be compared.
  std::printf("sealed %s as %s; image %s; key %s\n", app.c_str(), id->second.c_str(), out.c_str(),
              orvanta::update::keyFingerprint(key->publicKey()).c_str());
  return 0;
}
