/*
 * Copies a list of photos one by one into a destination folder, giving each a free name made from
 * the job's name and a number, and tallies copies and failures in one result. A photo that fails
 * is recorded and the run goes on. The number to use next leaves in the result, so a later run can
 * start from it. Creating the folder, and listing or unlinking its images before a replacing
 * import, are separate calls that runImportCopy does not make.
 */
#include "photoops/core/import_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::photoops {

namespace {

using orvanta::tether::appendingPathComponent;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A photo of that name with the extension in its own, lower or upper case.
bool nameTaken(const std::string& folder, const std::string& name, const std::string& ext) {
  // On a file system that tells case apart, Ada_0001.JPG and Ada_0001.jpg are two files, so each
  // spelling is looked up.
  for (const std::string& e : {ext, orvanta::tether::asciiLower(ext), upper(ext)})
    if (orvanta::tether::fileExists(appendingPathComponent(folder, name + "." + e))) return true;
  return false;
}

}  // namespace

long originalNumberFromBase(std::string_view base) {
  // For IMG_0123 start stops at 4, and the loop below then builds 1, 12, 123; leading zeros drop
  // out.
  std::size_t start = base.size();
  while (start > 0 && base[start - 1] >= '0' && base[start - 1] <= '9') --start;
  if (start == base.size()) return -1;
  long value = 0;
  for (std::size_t i = start; i < base.size(); ++i) {
    const int d = base[i] - '0';
    // Tested before multiplying, since overflow of a signed long is undefined; a number too large
    // for long gives LONG_MAX.
    if (value > (LONG_MAX - d) / 10) return LONG_MAX;
    value = value * 10 + d;
  }
  return value;
}

ImportCopyResult runImportCopy(const ImportCopyJob& job, const ImportCopyHooks& hooks) {
  ImportCopyResult r;
  const std::string& D = job.destFolder;
  long n = job.startNumber < 1 ? 1 : job.startNumber;
  std::optional<std::string> previousBase, previousName;
  auto fail = [&r](std::string error) {
    ++r.failed;
    if (r.firstError.empty()) r.firstError = std::move(error);
  };
  for (const std::string& file : job.files) {
    const std::string fileName = orvanta::tether::lastPathComponent(file);
    std::string ext = orvanta::tether::pathExtension(fileName);
    if (ext.empty()) ext = "JPG";
    const std::string base = orvanta::tether::deletingPathExtension(fileName);

    std::optional<std::string> name;
    // When IMG_0007.JPG follows IMG_0007.CR2, it takes the same name, as long as no .JPG of that
    // name exists. Two JPGs of one base in a row fail the nameTaken test and get separate names.
    // The name is remembered before its copy is tried, so the partner can use it even if that copy
    // fails.
    if (previousBase && base == *previousBase && !nameTaken(D, *previousName, ext)) {
      name = previousName;
    } else if (job.cameraNumbering) {
      const long k = originalNumberFromBase(base);
      // With Ada_0123 taken, the candidates run Ada_0123_2, Ada_0123_3; a base without trailing
      // digits counts from n instead.
      std::string first = orvanta::tether::numberedBase(job.destName, k < 0 ? n : k);
      if (k < 0) ++n;
      std::string candidate = first;
      for (long i = 2; nameTaken(D, candidate, ext); ++i) candidate = fmt::format("{}_{}", first, i);
      name = candidate;
    } else {
      // Every number may be taken for this extension: one round, then the
      // photo is reported instead of searching for ever.
      for (long tries = 0; tries < orvanta::tether::kMaxImageNumber; ++tries) {
        // Also brings a start number above the largest one back to 1. Taken numbers advance n too.
        if (n > orvanta::tether::kMaxImageNumber) n = 1;
        std::string candidate = orvanta::tether::numberedBase(job.destName, n);
        ++n;
        if (!nameTaken(D, candidate, ext)) {
          name = candidate;
          break;
        }
      }
      if (!name) {
        fail(fmt::format("No free number is left in \"{}\" for .{} files.", orvanta::tether::lastPathComponent(D),
                         ext));
        continue;
      }
    }
    previousBase = base;
    previousName = name;

    const std::string to = appendingPathComponent(D, *name + "." + ext);
    const auto copied = hooks.copy ? hooks.copy(file, to) : orvanta::tether::copyFileNoReplace(file, to);
    if (!copied.ok) {
      fail(copied.error.empty() ? fmt::format("Could not copy \"{}\".", fileName) : copied.error);
      continue;
    }
    if (orvanta::tether::isRawPath(to)) ++r.raws;
    r.lastPath = to;
    ++r.count;
    if (hooks.copied) hooks.copied(to);
    if (r.count % 10 == 0 && hooks.progress) hooks.progress(r.count);
  }
  // The renames into place last beyond a crash once the folder is synced.
  if (r.count > 0) orvanta::tether::syncFolder(D);
  r.nextNumber = n;
  return r;
}

std::string createFolderPath(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Success is judged by the folder being there: one that already existed is no failure.
  if (orvanta::tether::isFolder(folder)) return {};
  return ec ? orvanta::tether::cStrError(ec.value()) : std::string("Unknown error.");
}

std::vector<std::string> imagesInFolder(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : orvanta::tether::listFolder(folder).value_or(std::vector<std::string>{})) {
    if (!orvanta::tether::isImageFileName(name)) continue;
    struct stat st {};
    // lstat looks at the link itself, so a link with an image name is listed even when it points
    // to a folder.
    if (::lstat(appendingPathComponent(folder, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(name);
  }
  return out;
}

ReplaceResult deleteImagesInFolder(const std::string& folder) {
  return deleteImagesInFolder(folder, imagesInFolder(folder));
}

ReplaceResult deleteImagesInFolder(const std::string& folder, const std::vector<std::string>& names) {
  ReplaceResult r;
  for (const auto& name : names) {
    const std::string path = appendingPathComponent(folder, name);
    struct stat st {};
    // A name gone since the listing counts neither as deleted nor as failed.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // For a link this removes the link and leaves its target.
    if (::unlink(path.c_str()) == 0) {
      ++r.deleted;
    } else {
      ++r.failed;
      if (r.firstError.empty())
        r.firstError = fmt::format("Could not delete \"{}\": {}", name, orvanta::tether::cStrError(errno));
    }
  }
  if (r.deleted > 0) orvanta::tether::syncFolder(folder);
  return r;
}

}  // namespace orvanta::photoops
