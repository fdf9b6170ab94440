/*
 * Files one downloaded photo under a person's folder: it checks the source, the free space and the
 * target, chooses a name, then moves the file without overwriting. The checks return before
 * anything on the disk is changed. The host supplies the interface state, the name of the frame's
 * other file and the counter, which is advanced before the move and not taken back here if the
 * move fails.
 */
#include "tether/core/capture_rename.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/person_folder.h"
#include "base/text.h"

#include "base/field_log.h"
#include "platform/folders/folders.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/folder_state.h"
#include "tether/core/paths.h"

namespace orvanta::tether {

std::string personFolderBesideFiles(const std::string& target, const std::string& folderName) {
  return orvanta_folder_beside_files(target, folderName);
}

RenameOutcome renameDownloadedFile(const std::string& source, const std::string& folderName,
                                   const std::optional<std::string>& target, CaptureRenameHost& host,
                                   const FileOps& ops) {
  auto error = [](std::string text) { return RenameOutcome{std::nullopt, std::move(text)}; };

  if (!fileExists(source)) return error("Source file disappeared before it could be written.");
  long long size = fileSize(source);
  // fileSize gives -1 for anything but a regular file it can stat, so a folder or a dangling link,
  // which passes the check above, stops here.
  if (size <= 0)
    return error("Source file is 0KB. Laptop storage may be full, or the camera file did not finish writing.");

  std::uint64_t freeBytes = host.freeLaptopBytes();
  // A reading of 0 skips this check. Otherwise a 25 MiB photo needs 537 MiB free, the reserve
  // included.
  if (freeBytes != 0 && freeBytes < static_cast<std::uint64_t>(size) + kFilingReserveBytes)
    return error("Laptop storage is full or almost full. Free up space before continuing.");

  // `target` is dereferenced once this passes, so the host must not answer FolderStateOk for an
  // absent one.
  int state = host.stateOfDirectory(target);
  if (state != FolderStateOk) {
    // For the current target the host is told and the outcome stays empty, with neither path nor
    // error; a photo meant for an earlier target gets an error that names where it is kept.
    if (host.targetIsCurrent(target)) {
      host.postTargetUnavailable(state);
      return {};
    }
    return error(fmt::format("The folder this photo was taken for is not available. It is kept at {}.", source));
  }

  // A file lying where the person's folder would be: the photo goes beside it.
  const std::string folder = personFolderBesideFiles(*target, folderName);
  const std::string dir = appendingPathComponent(*target, folder);
  folders::makePath(dir);  // a failure shows at the move

  const std::string ext = captureExtension(source);
  const std::string stem = captureStem(source);
  const auto frame = host.frameInputs(stem, dir);
  const auto& inputs = frame.numbering;
  long next = inputs.next;
  if (inputs.perFolder) {
    long highest = maxNumberedIndexInFolder(dir, folder);
    // Goes on from the highest number and leaves gaps: with 1, 2 and 7 present the next is 8.
    next = (highest < 0 ? 0 : highest) + 1;
  }

  std::string candidate;
  bool paired = false;
  // The second file of a frame takes the first one's base with its own extension, and the counter
  // stays put. If that name is taken, it gets a fresh number below.
  if (const auto& pair = frame.pair) {
    std::string fileName = *pair + "." + ext;
    std::string path = appendingPathComponent(dir, fileName);
    if (!fileExists(path) && !host.previousTargetHoldsFile(fileName, folder)) {
      candidate = path;
      paired = true;
    }
  }

  if (!paired) {
    // A folder that already holds 99999 yields 100000 above, so the search starts over at 1 and
    // finds the gaps.
    long n = next < 1 || next > kMaxImageNumber ? 1 : next;
    long used = n;
    // Enough tries for a full round of the numbers. If all are taken, the last candidate goes on
    // to the move, which refuses an existing file.
    for (long tries = 0; tries < kMaxImageNumber + 1; ++tries) {
      used = n;
      std::string fileName = numberedBase(folder, n) + "." + ext;
      candidate = appendingPathComponent(dir, fileName);
      if (!fileExists(candidate) && !host.previousTargetHoldsFile(fileName, folder)) break;
      n = n >= kMaxImageNumber ? 1 : n + 1;
    }
    host.advanceCounter(inputs.perFolder, stem, dir, numberedBase(folder, used), used);
  }

  bool copied = false;
  MoveResult moved = renameNoReplace(source, candidate, ops);
  if (!moved.ok) {
    MoveResult copy = copyFileNoReplace(source, candidate, ops);
    if (!copy.ok) return error(copy.error.empty() ? "Unable to write file." : copy.error);
    copied = true;
    orvanta_field_logf("[Orvanta][CAMERA] move of {} failed ({}); copied instead", lastPathComponent(source),
                       moved.error);
  }

  // Only a file known to be empty is removed: a size that cannot be read proves
  // nothing, and after a plain move the filed file is the only copy.
  const long long finalSize = fileSize(candidate);
  if (finalSize == 0) {
    ::unlink(candidate.c_str());
    return error("Final file was written as 0KB. Check laptop storage.");
  }
  // The source goes only once a non-empty copy stands in its place, its
  // folder synced so the copy's rename outlasts a power cut.
  if (copied && finalSize > 0 && ops.syncFolder(dir) == 0) ::unlink(source.c_str());
  RenameOutcome filed{candidate, std::nullopt, folder, std::nullopt};
  if (folder != folderName) filed.fileInTheWay = folderName;
  return filed;
}

}  // namespace orvanta::tether
