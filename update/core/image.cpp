/*
 * Packs an app folder into a signed image and unpacks such an image again. An image is a header
 * with the magic and an Ed25519 signature, followed by a gzip-compressed tar; the signature covers
 * the magic and that payload. Reading goes through open, then signedBy, then extractTo, which does
 * not look at the signature itself, so the caller has to check it first. Writing puts down a
 * header with an empty signature, then the payload, and signs last, because the signature needs
 * the finished bytes.
 */
#include "update/core/image.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "update/core/tree.h"

namespace orvanta::update {
namespace {

// A link's target stays inside the app it lives in: relative, climbing only
// first ("../../a/b", never "a/../b", which could climb from where another
// link points), and never above the app's own folder.
bool linkStaysInside(const std::vector<std::string>& entry, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  const auto parts = pathComponents(target);
  if (parts.empty()) return false;
  // For the entry app/a/b/name, which has four parts, up to two climbs are accepted: two lead from
  // app/a/b to app, a third would leave it. A link that is itself the top entry is refused even
  // with no climbs.
  std::size_t climbs = 0;
  bool descending = false;
  for (const auto& p : parts) {
    if (p == "..") {
      if (descending) return false;
      ++climbs;
    } else {
      descending = true;
    }
  }
  // entry = app/…/name: its folder lies entry.size() - 1 deep, the app at 1.
  return climbs + 1 < entry.size();
}

// Unpacks one entry at a time below root_. Folders are opened component by component without
// following links, so a link unpacked earlier cannot redirect a later entry. The first refusal
// ends the work with its reason in *why_, and what was already written stays on disk.
class Extractor {
 public:
  Extractor(int root, const ExtractLimits& limits, std::string* why) : root_(root), limits_(limits), why_(why) {}
  ~Extractor() {
    for (int fd : open_) ::close(fd);
  }

  // Returns false so that a caller can record the reason and fail in one statement.
  bool refuse(const std::string& text) {
    *why_ = text;
    return false;
  }

  // The descriptor of the entry's folder, making missing folders; -1 when a
  // component is not a real folder (a link, a file).
  int parentOf(const std::vector<std::string>& parts) {
    // An entry with a single component lies directly in the root, so root_ is returned and nothing
    // is added to open_.
    int dir = root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // Only a missing folder is made. It starts as 0700 so it can be filled, and is opened again
      // with the same flags, so a link in its place still fails.
      if (next < 0 && errno == ENOENT && mkdirat(dir, parts[i].c_str(), 0700) == 0)
        next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return -1;
      // Each descriptor stays open until closeOpened, because the caller still works relative to
      // the one returned.
      open_.push_back(next);
      dir = next;
    }
    return dir;
  }
  void closeOpened() {
    for (int fd : open_) ::close(fd);
    // Emptied so that the destructor does not close the same numbers a second time.
    open_.clear();
  }

  bool entry(archive* a, archive_entry* e) {
    // Each header counts, even "./". With a limit of 3, the fourth entry is refused.
    if (++entries_ > limits_.maxEntries) return refuse("more than " + std::to_string(limits_.maxEntries) + " entries");
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    if (name.empty() || name[0] == '/') return refuse("the absolute name " + name);
    const auto parts = pathComponents(name);
    if (parts.empty()) return true;  // "./"
    // Any ".." is refused, even in a name such as "a/../b" that would end up inside.
    for (const auto& p : parts)
      if (p == "..") return refuse("the name " + name + " climbs out");
    // A hard link names another file by path, which would bypass the component-wise opening used
    // for the entry's own name.
    if (archive_entry_hardlink(e)) return refuse("the hard link " + name);
    const mode_t mode = archive_entry_mode(e);
    if (mode & (S_ISUID | S_ISGID | S_ISVTX)) return refuse("set-id or sticky bits on " + name);
    const auto type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return refuse(name + " is a device, FIFO or socket");
    if (type == AE_IFLNK) {
      const char* t = archive_entry_symlink(e);
      if (!linkStaysInside(parts, t ? t : "")) return refuse("the link " + name + " leaves the app");
    }
    // A file counts at its full size, holes and all: a sparse entry of a
    // few blocks still unpacks to (and is hashed at) its whole length.
    const std::uint64_t fullSize =
        archive_entry_size_is_set(e) && archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    // The limit is compared with what remains, not with a sum, so a huge announced size cannot
    // overflow. With a limit of 100 and 70 already counted, 30 remain and an entry of 31 is
    // refused before anything is written for it.
    if (fullSize > limits_.maxBytes - std::min(bytes_, limits_.maxBytes))
      return refuse("more than " + std::to_string(limits_.maxBytes) + " bytes");
    bytes_ += fullSize;
    std::uint64_t counted = fullSize;  // of this entry, in bytes_

    const int dir = parentOf(parts);
    const std::string& last = parts.back();
    bool ok = dir >= 0;
    if (!ok) {
      closeOpened();
      return refuse(name + " lies inside a link or a file (" + std::strerror(errno) + ")");
    }
    if (type == AE_IFDIR) {
      // A folder may already exist, made by parentOf for an earlier entry or listed twice. That is
      // accepted if it is a real folder; a link to one is not.
      if (mkdirat(dir, last.c_str(), 0700) != 0) {
        struct stat st {};
        ok = errno == EEXIST && fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      // The wanted mode is kept for finish. Until then the folder stays writable for its contents.
      if (ok) folders_.push_back({parts, mode & 0777});
      else refuse("cannot make the folder " + name + " (" + std::strerror(errno) + ")");
    } else if (type == AE_IFLNK) {
      ok = symlinkat(archive_entry_symlink(e), dir, last.c_str()) == 0;
      if (!ok) refuse("cannot make the link " + name);
    } else {
      // O_EXCL makes an existing name fail, so a second entry for the same file is refused instead
      // of overwriting the first or writing through a link.
      const int fd = openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      ok = fd >= 0;
      if (!ok) refuse("cannot write " + name + " (" + std::strerror(errno) + ")");
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (ok) {
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Warnings end the extraction too, not only hard errors.
        if (r != ARCHIVE_OK) {
          ok = refuse(std::string("the archive is damaged: ") + (archive_error_string(a) ? archive_error_string(a) : "?"));
          break;
        }
        // Blocks past the announced size count too.
        const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        // Only what goes beyond the part already counted is added. If 10 bytes were announced and
        // a block of 6 starts at offset 8, it ends at 14, so 4 more are added and counted becomes
        // 14.
        if (end > counted) bytes_ += end - counted, counted = end;
        if (bytes_ > limits_.maxBytes) {
          ok = refuse("more than " + std::to_string(limits_.maxBytes) + " bytes");
          break;
        }
        // A write may take just part of the block, so it goes on from done. Writing at the block's
        // own offset leaves gaps between blocks as holes.
        for (size_t done = 0; ok && done < size;) {
          const ssize_t w = ::pwrite(fd, static_cast<const char*>(block) + done, size - done, offset + done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) ok = refuse("cannot write " + name);
          else done += static_cast<size_t>(w);
        }
      }
      if (fd >= 0) {
        // A sparse tail has no block of its own.
        if (ok && archive_entry_size_is_set(e) && ftruncate(fd, archive_entry_size(e)) != 0) ok = refuse("cannot write " + name);
        // The mode is set after the contents are written, and through fchmod, which the umask does
        // not change.
        if (ok && fchmod(fd, mode & 0777) != 0) ok = refuse("cannot write " + name);
        // close runs even after a failure, but its own error is reported only if nothing failed
        // before, so the first reason is kept.
        if (::close(fd) != 0 && ok) ok = refuse("cannot write " + name);
      }
    }
    closeOpened();
    return ok;
  }

  // Folders take their own modes last, deepest first, so a read-only
  // folder does not stop its contents from being written.
  void finish() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      std::vector<std::string> withChild = it->parts;
      // parentOf opens everything except the last component, so the added name is never opened or
      // made. For app/lib it opens app and then app/lib, which leaves app/lib as the last
      // descriptor.
      withChild.push_back("-");
      // The last descriptor opened is the folder itself.
      if (parentOf(withChild) >= 0 && !open_.empty()) fchmod(open_.back(), it->mode);
      closeOpened();
    }
  }

 private:
  // A folder waiting for its final mode. It is kept by path, since its descriptor is closed after
  // each entry.
  struct Folder {
    std::vector<std::string> parts;
    mode_t mode;
  };
  int root_;
  ExtractLimits limits_;
  // Belongs to the caller and must not be null; extractTo passes a local string when its own
  // caller gave none.
  std::string* why_;
  std::uint64_t entries_ = 0;
  // Bytes unpacked over all entries so far, counting announced sizes before the data arrives.
  std::uint64_t bytes_ = 0;
  // Folder descriptors of the entry in progress. root_ is never among them, because extractTo
  // opens and closes it.
  std::vector<int> open_;
  std::vector<Folder> folders_;
};

}  // namespace

ImageFile::~ImageFile() {
  if (data_) ::munmap(data_, size_);
}

// Maps the whole file and keeps the mapping until the destructor, so call it once per object. The
// descriptor can be closed at the end, since the mapping does not depend on it.
bool ImageFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size check comes first because the header reads below, and the subtractions in signedBy
  // and extractTo, need at least a full header.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kImageHeaderSize;
  if (ok) {
    // Private and writable: only the first page is ever written (below), so
    // the payload is read from the file's pages as they are.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      data_ = static_cast<std::uint8_t*>(p);
      size_ = static_cast<std::size_t>(st.st_size);
      ::madvise(p, size_, MADV_SEQUENTIAL);
      // A wrong magic does not make open fail; it is remembered, and signedBy then answers false
      // for every key.
      magicOk_ = std::memcmp(data_, kImageMagic, kImageMagicSize) == 0;
      // The signature has to be copied out before the next step overwrites its last bytes in
      // memory.
      std::memcpy(sig_.data(), data_ + kImageMagicSize, sig_.size());
      // Ed25519 signs one message in one piece: the magic is copied over the
      // signature's last bytes, right before the payload, so the signed
      // message (magic, payload) lies in one run of memory without a copy.
      std::memcpy(data_ + kImageHeaderSize - kImageMagicSize, kImageMagic, kImageMagicSize);
    }
  }
  ::close(fd);
  return ok;
}

bool ImageFile::signedBy(const PublicKey& key) const {
  if (!data_ || !magicOk_) return false;
  // The message starts at the copied magic and runs to the end of the file. A payload of 1000
  // bytes gives a length of 1000 plus kImageMagicSize.
  return verifySignature(key, data_ + kImageHeaderSize - kImageMagicSize, size_ - kImageHeaderSize + kImageMagicSize, sig_);
}

bool ImageFile::extractTo(const std::string& folder, const ExtractLimits& limits, std::string* why) const {
  std::string ignored;
  if (!why) why = &ignored;
  if (!data_) return *why = "no image", false;
  // The target folder must already exist and must not itself be a link.
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return *why = "cannot open " + folder, false;
  archive* a = archive_read_new();
  // Only gzip and tar are enabled, so libarchive does not try its other formats on the payload.
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  bool ok = archive_read_open_memory(a, data_ + kImageHeaderSize, size_ - kImageHeaderSize) == ARCHIVE_OK;
  if (!ok) *why = std::string("not a gzip tar: ") + (archive_error_string(a) ? archive_error_string(a) : "?");
  {
    // The inner block ends the extractor, and closes any descriptors it still holds, before root
    // is closed.
    Extractor x(root, limits, why);
    bool first = true;
    while (ok) {
      archive_entry* e = nullptr;
      const int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) {
        ok = false;
        *why = std::string("the archive is damaged: ") + (archive_error_string(a) ? archive_error_string(a) : "?");
        break;
      }
      // libarchive also accepts a tar that is not compressed at all, so the filter in use is
      // checked explicitly. It is asked after the first header has been read and before that entry
      // is unpacked.
      if (first && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
        ok = false;
        *why = "the payload is not gzip-compressed";
        break;
      }
      first = false;
      ok = x.entry(a, e);
    }
    // After a failure the folders keep their temporary 0700 mode.
    if (ok) x.finish();
  }
  archive_read_free(a);
  ::close(root);
  return ok;
}

namespace {

// Continues after short writes and interrupts. A write that returns 0 counts as a failure, since
// repeating it could loop forever.
bool writeAll(int fd, const void* p, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, static_cast<const char*>(p) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Adds the contents of dirFd with paths that begin with rel, and calls itself for subfolders. The
// first item that cannot be packed ends the whole run with its path in *why.
bool addTree(archive* a, int dirFd, const std::string& rel, std::string* why) {
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor it was given, so the listing works on a duplicate and
    // dirFd stays usable for the calls below.
    const int dup = ::dup(dirFd);
    DIR* d = dup >= 0 ? fdopendir(dup) : nullptr;
    if (!d) return *why = "cannot list " + rel, false;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // Directory order depends on the file system; sorting gives the same tree the same entry order
    // each time.
    std::sort(names.begin(), names.end());
  }
  for (const auto& n : names) {
    const std::string path = rel + "/" + n;
    struct stat st {};
    // Links are examined themselves and not followed, so they are packed as links.
    if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return *why = "cannot read " + path, false;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_perm(e, st.st_mode & 07777);
    archive_entry_set_mtime(e, st.st_mtime, 0);
    bool ok = true;
    int fd = -1;
    if (S_ISDIR(st.st_mode)) {
      archive_entry_set_filetype(e, AE_IFDIR);
    } else if (S_ISREG(st.st_mode)) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, st.st_size);
      fd = openat(dirFd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      ok = fd >= 0;
    } else if (S_ISLNK(st.st_mode)) {
      archive_entry_set_filetype(e, AE_IFLNK);
      auto t = readLinkAt(dirFd, n);
      ok = t.has_value();
      if (ok) archive_entry_set_symlink(e, t->c_str());
    } else {
      // Sockets, FIFOs and devices make the packing fail rather than being left out silently.
      ok = false;
    }
    if (ok) ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && fd >= 0) {
      std::vector<char> buf(1 << 20);
      while (ok) {
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        // The header has already announced the size, and libarchive takes no more than that. If
        // the file has grown since, the count comes back short and packing fails.
        ok = archive_write_data(a, buf.data(), static_cast<size_t>(r)) == r;
      }
    }
    if (fd >= 0) ::close(fd);
    archive_entry_free(e);
    if (!ok) return *why = "cannot pack " + path, false;
    if (S_ISDIR(st.st_mode)) {
      // The folder's own entry is already written at this point, so it precedes its contents in
      // the archive.
      const int sub = openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return *why = "cannot open " + path, false;
      const bool subOk = addTree(a, sub, path, why);
      ::close(sub);
      if (!subOk) return false;
    }
  }
  return true;
}

// Signs the magic and payload of the image file at `out` in place.
bool signImageFile(const std::string& out, const SigningKey& key) {
  // Opened for reading and writing: the file is mapped to build the message, and the signature is
  // written back through the same descriptor.
  const int fd = ::open(out.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= kImageHeaderSize;
  void* p = ok ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
               : MAP_FAILED;
  ok = p != MAP_FAILED;
  if (ok) {
    auto* d = static_cast<std::uint8_t*>(p);
    // The mapping is private, so this copy of the magic stays in memory. In the file, only the
    // signature bytes change.
    std::memcpy(d + kImageHeaderSize - kImageMagicSize, kImageMagic, kImageMagicSize);
    // This must be the same range that signedBy verifies; changing one without the other makes
    // every image fail its check.
    auto sig = key.sign(d + kImageHeaderSize - kImageMagicSize, static_cast<std::size_t>(st.st_size) - kImageHeaderSize + kImageMagicSize);
    ::munmap(p, static_cast<std::size_t>(st.st_size));
    ok = sig && ::pwrite(fd, sig->data(), sig->size(), kImageMagicSize) == static_cast<ssize_t>(sig->size());
  }
  // close stands first so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// The signature bytes are written as zeros to hold their place until signImageFile fills them in.
bool writeHeader(int fd) {
  std::uint8_t header[kImageHeaderSize] = {};
  std::memcpy(header, kImageMagic, kImageMagicSize);
  return writeAll(fd, header, sizeof header);
}

}  // namespace

bool writeImage(const std::string& appDir, const std::string& out, const SigningKey& key, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  std::string dir = appDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The archive's top folder is named after the last path component: "/x/Foo.app/" gives
  // "Foo.app". A path without a slash is used whole.
  const std::string name = dir.substr(dir.find_last_of('/') + 1);
  const int src = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (src < 0) return *why = "cannot open " + dir, false;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The header goes out first, and libarchive then writes through the same descriptor, so the
  // payload lands right behind it.
  bool ok = fd >= 0 && writeHeader(fd);
  if (!ok) *why = "cannot write " + out;
  if (ok) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ok = archive_write_open_fd(a, fd) == ARCHIVE_OK;
    // addTree covers only what is inside a folder, so the app folder needs this entry of its own.
    // Its name also starts each path below, which is the depth linkStaysInside counts from.
    archive_entry* top = archive_entry_new();
    struct stat st {};
    fstat(src, &st);
    archive_entry_set_pathname(top, name.c_str());
    archive_entry_set_filetype(top, AE_IFDIR);
    archive_entry_set_perm(top, st.st_mode & 0777);
    archive_entry_set_mtime(top, st.st_mtime, 0);
    ok = ok && archive_write_header(a, top) == ARCHIVE_OK;
    archive_entry_free(top);
    ok = ok && addTree(a, src, name, why);
    // Closing the archive writes out the buffered rest and the end of the gzip stream, so its
    // result decides success too. It runs even when an earlier step failed.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    // A reason already given by addTree is more exact and is kept.
    if (!ok && why->empty()) *why = "cannot write " + out;
  }
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ::close(src);
  // Signing comes after the descriptor is closed, when the file has its final length. If any step
  // fails, the output file is left in place.
  if (ok && !signImageFile(out, key)) ok = false, *why = "cannot sign " + out;
  return ok;
}

// Puts any bytes behind the header and signs them without checking that they form a gzip tar. The
// result can therefore pass signedBy and still be refused by extractTo.
bool writeImageWithPayload(const std::string& payload, const std::string& out, const SigningKey& key) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeHeader(fd) && writeAll(fd, payload.data(), payload.size());
  ok = ::close(fd) == 0 && ok;
  return ok && signImageFile(out, key);
}

}  // namespace orvanta::update
