#pragma once
// One Add, Merge or Replace of an import: the marked photos copied into the
// person's folder under the station's names. The source is only read; each
// copy is written under a hidden temporary name, synced, checked and renamed
// into place without replacing anything, and only then handed on.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tether/core/file_moves.h"

namespace orvanta::photoops {

// The number the name's trailing ASCII digits form; -1 when it ends in none
// (IMG_0123 gives 123, IMG_0123a gives -1).
long originalNumberFromBase(std::string_view base);

struct ImportCopyJob {
  std::vector<std::string> files;  // in list order
  std::string destFolder;          // D
  std::string destName;            // the photos' name before the number
  long startNumber = 1;            // N, at least 1
  bool cameraNumbering = false;    // keep the camera's numbers
};

struct ImportCopyResult {
  long count = 0;   // photos copied
  long raws = 0;    // of them RAW files
  long failed = 0;  // photos that could not be copied (they stay only in the source)
  std::string firstError;
  std::string lastPath;  // the last copied photo
  long nextNumber = 1;   // app numbering: one past the last number used
};

struct ImportCopyHooks {
  // After each photo is in place (copying thread).
  std::function<void(const std::string& newPath)> copied;
  // Every tenth copied photo (copying thread).
  std::function<void(long count)> progress;
  // The copy itself; empty: copyFileNoReplace.
  std::function<orvanta::tether::MoveResult(const std::string& from, const std::string& to)> copy;
};

// Names are "<destination name>_%04ld" with the source file's extension as
// written ("JPG" without one). App numbering counts from N, wrapping from
// 99999 to 1 and passing over taken names; camera numbering keeps the
// camera's number and adds "_2", "_3" … on a clash. A RAW and a JPEG of one
// shot (the same base, next to each other) share one name. A name counts as
// taken when a file of it exists with the extension in any of its cases.
ImportCopyResult runImportCopy(const ImportCopyJob& job, const ImportCopyHooks& hooks);

struct ReplaceResult {
  long deleted = 0;
  long failed = 0;
  std::string firstError;
};

// Creates the folder with the folders above it; the system's description of
// the failure ("" when the folder is there).
std::string createFolderPath(const std::string& folder);

// The folder's entries with an image extension (hidden ones included), no
// folders among them.
std::vector<std::string> imagesInFolder(const std::string& folder);

// Replace's first step: the named images of the folder (those the operator
// agreed to, by default every one) are deleted; other files (videos,
// sidecars) and photos filed since stay.
ReplaceResult deleteImagesInFolder(const std::string& folder, const std::vector<std::string>& names);
ReplaceResult deleteImagesInFolder(const std::string& folder);

}  // namespace orvanta::photoops
