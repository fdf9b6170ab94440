// The update image and its unpacking. The input is an image file: the seeds
// are images signed with the key below (made for these inputs only), which
// the fuzzer then changes. A changed image must not verify: when the input
// verifies, a copy with one byte changed is checked too. Whether it verified
// or not, its payload (the input itself when it has no image header) is then
// signed again, so the unpacking sees what the changes made of it; whatever
// is unpacked stays in its folder, within the limits, with no link leading
// out, no hard link, special file or set-id bit.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "update/core/image.h"
#include "update/core/signing.h"

namespace fs = std::filesystem;
namespace update = orvanta::update;
using orvanta::fuzz::fail;
using orvanta::fuzz::require;

namespace {

constexpr const char* kTestKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIPQkC73R35wQ5A9ATKDNRWskN9hsMOSFyeZZVu3ilI67\n"
    "-----END PRIVATE KEY-----\n";

const update::ExtractLimits kLimits{1 << 20, 64};

void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) fail("cannot write " + path);
}

// A link's target, taken lexically from the link's folder, stays under root.
bool staysInside(const fs::path& root, const fs::path& link) {
  const fs::path target = fs::read_symlink(link);
  if (target.is_absolute()) return false;
  const fs::path resolved = (link.parent_path() / target).lexically_normal();
  const auto rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

void checkUnpacked(const fs::path& box, const fs::path& root, bool ok) {
  for (const auto& e : fs::directory_iterator(box))
    require(e.path() == root, "something was unpacked beside its folder: " + e.path().string());
  std::uintmax_t bytes = 0;
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
    struct stat st {};
    require(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry vanished");
    require((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "an unpacked entry with a set-id or sticky bit");
    require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode), "an unpacked special file");
    if (S_ISREG(st.st_mode)) {
      require(st.st_nlink == 1, "an unpacked hard link");
      bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    if (S_ISLNK(st.st_mode)) require(staysInside(root, it->path()), "an unpacked link leading out");
  }
  if (ok) {
    require(entries <= kLimits.maxEntries, "more entries unpacked than the limit");
    require(bytes <= kLimits.maxBytes, "more bytes unpacked than the limit: " + std::to_string(bytes));
  }
}

void unpack(const update::ImageFile& image, const std::string& scratch) {
  const fs::path box = scratch + "/box", root = box / "unpacked";
  fs::remove_all(box);
  fs::create_directories(root);
  std::string why;
  const bool ok = image.extractTo(root.string(), kLimits, &why);
  require(ok || !why.empty(), "a refusal without a reason");
  checkUnpacked(box, root, ok);
  fs::remove_all(box);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = orvanta::fuzz::scratchDir() + "/update";
  static const auto key = update::SigningKey::parsePem(kTestKey);
  if (!key) fail("the test key does not read");
  static const update::PublicKey publicKey = key->publicKey();
  fs::create_directories(scratch);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = scratch + "/input.otupd";
  write(path, input);

  update::ImageFile image;
  const bool opened = image.open(path);
  if (opened && image.signedBy(publicKey)) {
    // One byte changed anywhere must break the signature.
    std::string changed = input;
    const std::size_t at = (size * 2654435761u) % size;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    write(path, changed);
    update::ImageFile other;
    require(!other.open(path) || !other.signedBy(publicKey), "an image changed after signing still verifies");
  }

  const bool hasHeader = size >= update::kImageHeaderSize &&
                         std::memcmp(data, update::kImageMagic, update::kImageMagicSize) == 0;
  const std::string payload = hasHeader ? input.substr(update::kImageHeaderSize) : input;
  const std::string signedPath = scratch + "/signed.otupd";
  if (!update::writeImageWithPayload(payload, signedPath, *key)) fail("cannot sign the payload");
  update::ImageFile resigned;
  require(resigned.open(signedPath) && resigned.signedBy(publicKey), "a freshly signed image does not verify");
  unpack(resigned, scratch);
  return 0;
}
