#include "photoops/core/split_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "list/core/text_util.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::photoops {

namespace {

using orvanta::tether::appendingPathComponent;

// A file without extension keeps none.
std::string withExtensionOf(const std::string& name, const std::string& file) {
  const std::string ext = orvanta::tether::pathExtension(file);
  return ext.empty() ? name : name + "." + ext;
}

}  // namespace

std::string baseOrSelf(const std::string& name, const TagStrip& strip) {
  std::string base = strip ? strip(name) : name;
  return base.empty() ? name : base;
}

std::string tagTailOfFolderName(const std::string& folderName, const TagStrip& strip) {
  const std::string base = strip ? strip(folderName) : folderName;
  if (base.empty() || base.size() >= folderName.size()) return {};
  return folderName.substr(base.size());
}

bool splitDestinationIsSamePersonAsFolder(const std::string& name, const std::string& folderName,
                                          const TagStrip& strip) {
  const std::string trimmed = orvanta_trim(name);
  const std::string a = trimmed.empty() ? std::string() : sanitize_filename(trimmed);
  const std::string a2 = baseOrSelf(a, strip);
  const std::string b = baseOrSelf(folderName, strip);
  return orvanta_lowercase(a2) == orvanta_lowercase(b);
}

std::vector<std::string> filesOfFrameAtPath(const std::string& photo) {
  std::vector<std::string> out;
  const std::string folder = orvanta::tether::deletingLastPathComponent(photo);
  const std::string own = orvanta::tether::lastPathComponent(photo);
  const std::string base = orvanta::tether::deletingPathExtension(own);
  std::vector<std::string> others;
  bool photoThere = false;
  for (const auto& name : orvanta::tether::listFolder(folder).value_or(std::vector<std::string>{})) {
    if (name.empty() || name[0] == '.') continue;
    if (orvanta::tether::deletingPathExtension(name) != base) continue;
    const std::string path = appendingPathComponent(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (name == own)
      photoThere = true;
    else
      others.push_back(path);
  }
  if (photoThere) out.push_back(photo);
  std::sort(others.begin(), others.end());
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

FramesMoveResult moveFramesInto(const std::vector<std::string>& shots, const std::string& D, const std::string& DN,
                                const orvanta::tether::FileOps& ops) {
  FramesMoveResult r;
  long n = orvanta::tether::scanMaxNumberedIndexInFolder(D, DN) + 1;
  auto keep = [&r](std::string e) {
    if (r.error.empty()) r.error = std::move(e);
  };
  bool stopped = false;
  for (const std::string& shot : shots) {
    const auto files = filesOfFrameAtPath(shot);
    if (files.empty()) continue;
    std::string candidate;
    for (;;) {
      candidate = orvanta::tether::numberedBase(DN, n);
      const bool clash = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
        return orvanta::tether::fileExists(appendingPathComponent(D, withExtensionOf(candidate, f)));
      });
      if (!clash) break;
      if (n >= kSplitNumberCeiling) {
        keep("Could not find a free number in the destination folder.");
        stopped = true;
        break;
      }
      ++n;
    }
    if (stopped) break;
    bool any = false;
    for (const std::string& f : files) {
      const std::string to = appendingPathComponent(D, withExtensionOf(candidate, f));
      const auto m = orvanta::tether::renameNoReplace(f, to, ops);
      if (m.ok) {
        r.pairs.emplace_back(f, to);
        ++r.movedFiles;
        any = true;
      } else {
        keep(m.error.empty() ? std::string("Could not move a photo.") : m.error);
      }
    }
    if (any) ++r.movedShots;
    ++n;
  }
  if (r.movedFiles > 0) {
    orvanta::tether::syncFolder(D);
    if (!shots.empty()) orvanta::tether::syncFolder(orvanta::tether::deletingLastPathComponent(shots.front()));
  }
  return r;
}

}  // namespace orvanta::photoops
