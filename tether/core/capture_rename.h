#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tether/core/file_moves.h"

// The file operation of filing one downloaded photo: checks, the numbered
// name in the person's folder, and the move. Runs on the rename queue.
namespace orvanta::tether {

inline constexpr std::uint64_t kFilingReserveBytes = 536870912;  // 512 MiB

// What the file operation asks of the application. The calls marked "main"
// read or write interface state: the host makes each of them one synchronous
// hop to the main thread.
class CaptureRenameHost {
 public:
  virtual ~CaptureRenameHost() = default;
  // Any thread.
  virtual std::uint64_t freeLaptopBytes() = 0;
  virtual int stateOfDirectory(const std::optional<std::string>& target) = 0;
  virtual bool previousTargetHoldsFile(const std::string& fileName, const std::string& folderName) = 0;
  // Main: whether the photo's target is still the application's target.
  virtual bool targetIsCurrent(const std::optional<std::string>& target) = 0;
  // Queued to the main thread; returns at once.
  virtual void postTargetUnavailable(int state) = 0;
  struct NumberingInputs {
    bool perFolder = false;
    long next = 1;
  };
  // Main.
  virtual NumberingInputs numberingInputs() = 0;
  // Main: the name given to the previous photo when it was the same frame
  // (same stem, same folder); none otherwise.
  virtual std::optional<std::string> pairNameFor(const std::string& stem, const std::string& folder) = 0;
  // Main: both of the above at one visit; a host that hops to the main
  // thread makes it one hop instead of two.
  struct FrameInputs {
    NumberingInputs numbering;
    std::optional<std::string> pair;
  };
  virtual FrameInputs frameInputs(const std::string& stem, const std::string& folder) {
    return {numberingInputs(), pairNameFor(stem, folder)};
  }
  // Main: remembers the frame and moves the counter on past used.
  virtual void advanceCounter(bool perFolder, const std::string& stem, const std::string& folder,
                              const std::string& assignedBase, long used) = 0;
};

struct RenameOutcome {
  std::optional<std::string> path;   // the filed photo
  std::optional<std::string> error;  // shown to the operator; none with no path: the target problem took over
  // With a path: the folder it went to, and when that is not the folder
  // asked for, the name of the file lying where that folder would be.
  std::string folderName;
  std::optional<std::string> fileInTheWay;
};

// The folder a person's photos go to under the target: the folder name
// itself, or, when something other than a folder lies under that name, the
// first of "<name> (2)", "<name> (3)"… beside it that is a folder or free
// (cut so the number fits; the last candidate when all are taken).
std::string personFolderBesideFiles(const std::string& target, const std::string& folderName);

RenameOutcome renameDownloadedFile(const std::string& source, const std::string& folderName,
                                   const std::optional<std::string>& target, CaptureRenameHost& host,
                                   const FileOps& ops = systemFileOps());

}  // namespace orvanta::tether
