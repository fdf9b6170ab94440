/*
 * Seals an app folder with a signed list of its contents and later tells whether the folder still
 * matches. sealApp scans the folder, turns the entries into text, signs that text and stores both
 * in the seal folder. sealMismatch verifies the stored text, parses it, scans the folder again and
 * walks the two lists side by side. That walk needs both lists in the same order, so scanApp and
 * parseManifest sort by path in the same way.
 */
#include "update/core/seal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "update/core/tree.h"
#include "update/core/url_rule.h"

namespace orvanta::update {
namespace {

// Blanks, "%", controls and bytes above 0x7E are written %XX, so every field
// is one word on its line.
std::string escaped(const std::string& s) {
  // "a b%" becomes "a%20b%25". As "%" is escaped too, the text can be turned back exactly, and a
  // newline in a file name cannot begin a new manifest line.
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '%') out += fmt::format("%{:02X}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> unescaped(const std::string& s) { return percentDecodedBytes(s); }

bool scanFolder(int dirFd, const std::string& rel, std::vector<SealEntry>& out, std::string* why) {
  // This function owns dirFd. fdopendir takes it over and closedir closes it at the end; when
  // fdopendir fails it has to be closed by hand.
  DIR* d = fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return *why = "cannot list " + rel, false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (const auto& n : names) {
    const std::string path = rel.empty() ? n : rel + "/" + n;
    // The seal cannot list itself, since writing it would change what was sealed. The whole
    // relative path is compared, so the same name deeper in the app is still listed.
    if (path == kSealFolder) continue;
    struct stat st {};
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false, *why = "cannot read " + path;
      break;
    }
    SealEntry e;
    e.path = path;
    // Keeps the permission bits together with set-user-id, set-group-id and sticky, so a change to
    // one of those shows as well.
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
      out.push_back(e);
      // Opened relative to the folder already held and without following a link, so a name turned
      // into a link since fstatat fails here instead of leading out of the app.
      const int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !scanFolder(sub, path, out, why)) {
        // A failure inside the subfolder has already set its own reason, which must not be
        // overwritten.
        if (sub < 0) *why = "cannot open " + path;
        ok = false;
        break;
      }
    } else if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      const int fd = openat(dirfd(d), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      std::optional<std::string> sum;
      if (fd >= 0) {
        struct stat fst {};
        // The size comes from the open descriptor, so it and the hash describe the same file even
        // if the name was replaced after fstatat.
        if (fstat(fd, &fst) == 0) e.size = static_cast<std::uint64_t>(fst.st_size);
        sum = sha256OfDescriptor(fd);
        ::close(fd);
      }
      if (!sum) {
        ok = false, *why = "cannot read " + path;
        break;
      }
      e.sha256 = *sum;
      out.push_back(e);
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      e.mode = 0;  // a link's own bits mean nothing here
      auto target = readLinkAt(dirfd(d), n);
      if (!target) {
        ok = false, *why = "cannot read the link " + path;
        break;
      }
      e.target = *target;
      out.push_back(e);
    } else {
      ok = false, *why = path + " is neither a folder, a file nor a link";
      break;
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

std::optional<std::vector<SealEntry>> scanApp(const std::string& appDir, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const int fd = ::open(appDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return *why = "cannot open " + appDir, std::nullopt;
  // scanFolder lists a folder's contents right after the folder, which is not path order: it gives
  // "a", "a/x", "a-b", while by bytes "a-b" comes before "a/x".
  std::vector<SealEntry> out;
  if (!scanFolder(fd, "", out, why)) return std::nullopt;
  // One order for writer and reader: by path bytes.
  std::sort(out.begin(), out.end(), [](const SealEntry& a, const SealEntry& b) { return a.path < b.path; });
  return out;
}

std::string manifestText(const Manifest& m) {
  std::string out = "orvanta-manifest 1\nidentifier " + escaped(m.identifier) + "\n";
  for (const auto& e : m.entries) {
    // An empty hash is written as "-", because the parser splits at blanks and a missing word
    // would shift the ones after it. The mode is octal, as in "0755".
    out += fmt::format("{} {:04o} {} {} {}", e.type, e.mode, e.size, e.sha256.empty() ? "-" : e.sha256, escaped(e.path));
    if (e.type == 'l') out += " " + escaped(e.target);
    out += "\n";
  }
  return out;
}

std::optional<Manifest> parseManifest(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "orvanta-manifest 1") return std::nullopt;
  // rfind with position 0 tests for a prefix. "identifier " has 11 characters, so the value starts
  // at index 11.
  if (!std::getline(in, line) || line.rfind("identifier ", 0) != 0) return std::nullopt;
  Manifest m;
  auto id = unescaped(line.substr(11));
  if (!id) return std::nullopt;
  m.identifier = *id;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string type, mode, size, sum, path, target, extra;
    // A blank line or one with too few words makes the whole manifest unreadable; no line is
    // skipped.
    if (!(f >> type >> mode >> size >> sum >> path)) return std::nullopt;
    SealEntry e;
    if (type.size() != 1 || std::string("dfl").find(type[0]) == std::string::npos) return std::nullopt;
    e.type = type[0];
    if (e.type == 'l' && !(f >> target)) return std::nullopt;
    // A surplus word is refused, such as a target after a file's path. Only links have a sixth
    // word.
    if (f >> extra) return std::nullopt;
    char* end = nullptr;
    e.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), &end, 8));
    // strtoul stops at the first character that is not an octal digit, so "0789" leaves "89"
    // behind and is refused.
    if (*end) return std::nullopt;
    e.size = std::strtoull(size.c_str(), &end, 10);
    if (*end) return std::nullopt;
    e.sha256 = sum == "-" ? "" : sum;
    auto p = unescaped(path);
    if (!p) return std::nullopt;
    e.path = *p;
    if (e.type == 'l') {
      auto t = unescaped(target);
      if (!t) return std::nullopt;
      e.target = *t;
    }
    m.entries.push_back(e);
  }
  std::sort(m.entries.begin(), m.entries.end(), [](const SealEntry& a, const SealEntry& b) { return a.path < b.path; });
  return m;
}

bool sealApp(const std::string& appDir, const std::string& identifier, const SigningKey& key, std::string* why) {
  // The scan leaves the seal folder out, so an app that already has a seal can be sealed again
  // without the old one being listed.
  auto entries = scanApp(appDir, why);
  if (!entries) return false;
  const std::string text = manifestText(Manifest{identifier, *entries});
  // The signature covers these exact bytes, and the same string is written below. Any change to
  // the text's form alters what is signed.
  auto sig = key.sign(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!sig) return *why = "cannot sign", false;
  const std::string folder = appDir + "/" + kSealFolder;
  if (!makeFolders(folder, 0755)) return *why = "cannot make " + folder, false;
  if (!writeFileAtomically(appDir + "/" + kManifestName, text) ||
      !writeFileAtomically(appDir + "/" + kSignatureName, std::string(sig->begin(), sig->end())))
    return *why = "cannot write the seal into " + folder, false;
  return true;
}

std::optional<std::string> sealMismatch(const std::string& appDir, const std::string& identifier,
                                        const PublicKey& key) {
  auto text = readSmallFile(appDir + "/" + kManifestName, 64 << 20);
  auto sigBytes = readSmallFile(appDir + "/" + kSignatureName, 1024);
  if (!text || !sigBytes) return std::string("the app has no seal");
  // The copy below reads a full signature from this buffer, so the length must be settled first.
  if (sigBytes->size() != 64) return std::string("the seal's signature is not an Ed25519 signature");
  Signature sig{};
  std::memcpy(sig.data(), sigBytes->data(), sig.size());
  // Checked on the raw bytes before parsing, so parseManifest sees only text that was signed with
  // the key.
  if (!verifySignature(key, reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), sig))
    return std::string("the seal is not signed by the maker's key");
  auto m = parseManifest(*text);
  if (!m) return std::string("the seal's manifest cannot be read");
  // Another app sealed with the same key would pass the signature check; the identifier tells them
  // apart.
  if (m->identifier != identifier) return "the seal names " + m->identifier + ", not " + identifier;
  std::string why;
  auto entries = scanApp(appDir, &why);
  if (!entries) return why;
  // Both lists are sorted, so when the paths differ the smaller one has no partner. With "a", "b",
  // "d" sealed and "a", "c", "d" found, "a" matches, then "b" is less than "c" and is reported
  // missing. With "b" and "c" exchanged, "b" is reported as not in the seal. When one list ends
  // first, what remains in the other is reported the same way.
  std::size_t i = 0, j = 0;
  const auto& want = m->entries;
  while (i < want.size() || j < entries->size()) {
    if (i < want.size() && j < entries->size() && want[i].path == (*entries)[j].path) {
      if (!(want[i] == (*entries)[j])) return (*entries)[j].path + " was changed";
      ++i, ++j;
    } else if (j >= entries->size() || (i < want.size() && want[i].path < (*entries)[j].path)) {
      return want[i].path + " is missing";
    } else {
      return (*entries)[j].path + " is not in the seal";
    }
  }
  return std::nullopt;
}

}  // namespace orvanta::update
