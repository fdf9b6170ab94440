#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// What this station filed from the camera, kept across runs, and what the
// camera's card held the last time the station saw it. Filing asks it for a
// recovered file's partner (the other file of a RAW+JPEG frame) and for the
// copies it already holds of a photo; the connection asks which frames the
// card holds that never reached the station.
namespace orvanta::tether {

// One file of the camera's card listing.
struct CardFile {
  std::string name;  // the camera's file name
  std::uint64_t size = 0;
  std::uint32_t time = 0;  // the capture time the camera gives (its own clock); 0 unknown
  auto key() const { return std::tie(name, size, time); }
  bool operator<(const CardFile& o) const { return key() < o.key(); }
  bool operator==(const CardFile& o) const { return key() == o.key(); }
};

// The camera's name of a downloaded file: the worker numbers a download whose
// name is taken in the download folder, "IMG_0001 (2).JPG" for IMG_0001.JPG.
std::string cameraNameOfDownload(std::string_view fileName);
// The camera's name behind the worker's hidden temporary download
// ".IMG_0001.orvanta_tmp_<id>_<ticks>.JPG"; none for any other name.
std::optional<std::string> cameraNameOfWorkerTemporary(std::string_view fileName);

// Whether the first bytes of `whole` are the bytes of `part` (its whole
// length, which may be all of `whole`). False when either cannot be read.
bool fileIsPrefixOf(const std::string& part, const std::string& whole);

class CaptureJournal {
 public:
  // Kept in `folder` ("filed_frames.log", "card_frames.txt"); an empty folder
  // keeps it in memory only.
  explicit CaptureJournal(std::string folder = {});

  // Reads what earlier runs kept and begins a new run.
  void open();

  struct Filed {
    std::string cameraName;
    std::uint64_t size = 0;
    std::string path;
    std::uint64_t run = 0;
    std::uint64_t epoch = 0;  // card listings seen before it was filed
  };
  // With `counter`, the counter the photo moves on (the next number before
  // and after), in the same write.
  void noteFiled(const std::string& cameraName, std::uint64_t size, const std::string& path,
                 std::optional<std::pair<long, long>> counter = std::nullopt);

  // The other file of the same frame: same camera stem, another extension,
  // filed in this run or the one before and still where it was filed; with
  // `withinLast`, among that many latest filed photos only.
  std::optional<Filed> partnerOf(const std::string& cameraName, std::size_t withinLast = SIZE_MAX) const;
  // Where photos of this camera name and size were filed, newest first, those
  // still there only.
  std::vector<std::string> filedCopiesOf(const std::string& cameraName, std::uint64_t size) const;
  // Every filed photo of this camera name still there, newest first.
  std::vector<std::string> filedPathsOf(const std::string& cameraName) const;

  // At a connect, the card's listing: the files that are new since the
  // station last saw this card and that it has not filed since (nor has on
  // their way, `arriving`: camera name and size). The listing becomes what
  // the station last saw. A card the station never saw, or one that shares
  // nothing with what it saw and filed (another card or camera), only sets
  // what it saw. Until `cardFramesTold`, the files found stay to be told:
  // a station stopped before it told the operator finds them again at the
  // next connect (while the card holds them and they were not filed).
  std::vector<CardFile> cardOnlyAtConnect(const std::vector<CardFile>& listing,
                                          const std::multiset<std::pair<std::string, std::uint64_t>>& arriving);
  // The operator was told of the files the last connect found.
  void cardFramesTold();
  // Files a connect's drain left on the card (its card holds them, so the
  // camera let them go): to be told like the files a listing finds, also on
  // a card the station never saw, until `cardFramesTold`.
  void noteLeftOnCard(const std::vector<CardFile>& files);
  // Whether the last listing holds a file of that name at least `size` long.
  bool cardHolds(const std::string& cameraName, std::uint64_t size) const;

  // A frame the camera announced to the station, with whom it was for: the
  // name selected then and its folder (both empty for a frame the camera
  // held from before a connect, nobody's). A frame that comes in late (the
  // target could not take it, the worker or the station stopped meanwhile)
  // is filed for that person. Kept until the frame is filed; a station
  // stopped before that finds it again in the next run (not later).
  struct Announced {
    std::string cameraName;
    std::uint64_t size = 0;
    std::string name;
    std::string folderName;
    long row = -1;          // the selected row then; of this run only
    bool couldFile = true;  // announced while the station was watching
    std::uint64_t run = 0;
  };
  void noteAnnounced(Announced frame);
  // The latest announcement of a frame not filed since, of this run or the
  // one before; without one of this file, that of the frame's other file
  // (same camera stem, another extension), so the two go together.
  std::optional<Announced> announcedFor(const std::string& cameraName, std::uint64_t size) const;
  // The frame is filed: its announcement is done with. `filedLine`: a filed
  // photo's line noted under this name and size stands for it on the disk.
  void settleAnnounced(const std::string& cameraName, std::uint64_t size, bool filedLine = false);

  // The preferences are not written for every photo: a station stopped
  // before it saved its counter takes it up again from the counter moves
  // noted with the photos. The next number the latest photos left when `saved` is one they moved the
  // counter on from (its save came before them); none when the saved value is
  // the latest or not one of theirs (set by hand, or a new shoot's).
  std::optional<long> counterAfter(long saved) const;

  std::uint64_t run() const { return run_; }
  const std::vector<Filed>& filed() const { return filed_; }

 private:
  static std::string announcedLine(const Announced& a);
  bool forgetAnnounced(const std::string& cameraName, std::uint64_t size);
  std::string logPath() const;
  std::string cardPath() const;
  void append(const std::string& line);
  void rewriteLog();
  void writeCard();

  std::string folder_;
  std::uint64_t run_ = 1;
  std::uint64_t epoch_ = 0;
  std::vector<Filed> filed_;
  bool cardKnown_ = false;
  std::vector<CardFile> card_;
  std::vector<CardFile> untold_;  // found at a connect, not yet told
  std::vector<Announced> announced_;  // not filed yet, oldest first
  // The latest counter moves, each beginning where the one before ended.
  std::vector<std::pair<long, long>> counterMoves_;
  void addCounterMove(long before, long after);
};

}  // namespace orvanta::tether
