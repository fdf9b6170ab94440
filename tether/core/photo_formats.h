#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Which files are photos and which of them are RAW, decided by the name's
// extension alone (lower-cased). The image set holds every RAW extension.
const std::vector<std::string>& orvanta_raw_exts();
const std::vector<std::string>& orvanta_image_exts();
bool orvanta_ext_is_raw(std::string_view ext);
bool orvanta_ext_is_image(std::string_view ext);

namespace orvanta::tether {

bool isRawPath(std::string_view path);
bool isImageFileName(std::string_view nameOrPath);
// Images the decoders can show: every image extension except "raw".
bool isPreviewableImagePath(std::string_view path);
// A format filter word: none, "" and "both" pass everything, "raw" only RAW
// files, any other word only files that are not RAW.
bool pathMatchesFormat(std::string_view path, const std::optional<std::string>& word);
// "JPEG", "RAW", else the extension in upper case ("" without one).
std::string formatNameForPath(std::string_view path);

// The first existing file that is the path with one of the extensions instead
// of its own, tried in list order and in the case given; never the path itself.
std::optional<std::string> siblingOfPath(std::string_view path, const std::vector<std::string>& exts);
std::optional<std::string> jpegSiblingForPath(std::string_view path);
std::optional<std::string> rawSiblingForPath(std::string_view path);

// Direct entries of the folder that are image files; 0 when it cannot be
// listed. Kept per folder and followed like the highest number
// (followed_folders.cpp), so a full folder is not listed for every photo.
long imageCountInFolder(const std::string& folder);
// The frames among them, as the operator counts photos: a RAW file with a
// JPEG or HEIC of its name beside it is one photo with it (as the preview
// shows them). Followed like the image count.
long frameCountInFolder(const std::string& folder);
// The frames among a folder's image file names, or among full paths (a RAW
// file and its JPEG in one folder are one frame).
long frameCountOfImageNames(const std::unordered_set<std::string>& names);

// A folder's image file names with their frame count kept as names come and
// go, so a count after each change costs the change, not the folder: the
// same count as frameCountOfImageNames over the names held.
class FolderImages {
 public:
  // False when the name is no image file name or is held already (a name
  // moved over another).
  bool add(std::string name);
  // False when the name is not held.
  bool remove(const std::string& name);
  long size() const { return static_cast<long>(_names.size()); }
  long frames() const { return _others + _lonelyRaws; }
  const std::unordered_set<std::string>& names() const { return _names; }

 private:
  bool hasJpegOf(const std::string& base) const;

  std::unordered_set<std::string> _names;
  std::unordered_map<std::string, long> _rawsByBase;  // RAW files by name without extension
  long _others = 0;      // images that are not RAW: a frame each
  long _lonelyRaws = 0;  // RAWs without a JPEG or HEIC of their name
};

// The entry names of a folder sorted by name; empty when it cannot be listed.
// Hidden entries are included; "." and ".." are not.
std::optional<std::vector<std::string>> listFolder(const std::string& folder);

}  // namespace orvanta::tether
