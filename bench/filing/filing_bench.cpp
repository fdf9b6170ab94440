// Photo filing on the rename queue: one downloaded photo numbered and moved
// into the person's folder, with the person's folder empty and full, against
// a plain rename(2) of the same kind of file; and the cross-device copy
// against a plain copy with fsync. All lanes run interleaved in one run;
// figures are medians. The last line holds the full-folder ratios.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/plain_copy.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "platform/folders/folders.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/capture_rename.h"

using namespace orvanta::tether;

namespace {

// The directory is made on the first call and its path kept in a static, so the lanes and the
// cleanup at the end of main all use one root. mkdtemp overwrites the X's in place, which is why
// the template is a writable array.
std::string benchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/orvanta-bench-filing-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// Writes in pieces of 64 KiB with the last one cut to what is left: 4096 bytes go out as one short
// piece, 8 MiB as 128 whole ones, and 0 leaves an empty file.
void writeFile(const std::string& path, std::size_t bytes) {
  static const std::string chunk(1 << 16, 'x');
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
}

// Nothing is emptied here: a directory is fresh because the root is new in each run and the
// callers pass different names.
std::string freshDir(const std::string& name) {
  std::string d = benchDir() + "/" + name;
  orvanta::folders::makePath(d);
  return d;
}

// The application's side without the main-thread hops.
struct Host : CaptureRenameHost {
  long counter = 1;
  bool perFolder = false;
  // The last pair filed, set together by advanceCounter and read back by pairNameFor.
  std::optional<std::string> stem, folder, base;
  std::uint64_t freeLaptopBytes() override { return 0; }
  int stateOfDirectory(const std::optional<std::string>&) override { return 1; }
  bool previousTargetHoldsFile(const std::string&, const std::string&) override { return false; }
  bool targetIsCurrent(const std::optional<std::string>&) override { return true; }
  void postTargetUnavailable(int) override {}
  NumberingInputs numberingInputs() override { return {perFolder, counter}; }
  // Knows one pair only, the last one filed. The same stem in the same folder gets its base name
  // again; before the first photo stem is empty and the answer is nullopt.
  std::optional<std::string> pairNameFor(const std::string& s, const std::string& f) override {
    if (stem && s == *stem && f == folder) return base;
    return std::nullopt;
  }
  // The flag is ignored, so the counter moves on from the number just used in both numbering
  // modes.
  void advanceCounter(bool, const std::string& s, const std::string& f, const std::string& b, long used) override {
    stem = s;
    folder = f;
    base = b;
    counter = nextImageNumber(used);
  }
};

// One person's folder and a download folder feeding it.
struct Lane {
  std::string downloads, target;
  Host host;
  long shot = 0;
  std::string source;

  // Fills the person's folder with photos 1 to already and sets the counter just past them: 10000
  // photos leave it at 10001, so the first photo filed does not meet a taken number.
  Lane(const std::string& name, bool perFolder, long already) {
    downloads = freshDir(name + "/downloads");
    target = freshDir(name + "/target");
    const std::string person = freshDir(name + "/target/Anna");
    for (long i = 1; i <= already; ++i) {
      // The photos already there are empty files; only their names matter to the numbering.
      const int fd = ::open((person + "/" + numberedBase("Anna", i) + ".JPG").c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    host.perFolder = perFolder;
    host.counter = already + 1;
  }
  void prepare() {
    // A new camera name for each shot, so no photo looks like the pair the host remembers.
    source = downloads + "/IMG_" + std::to_string(++shot) + ".JPG";
    writeFile(source, 4096);
  }
  void file() {
    if (!renameDownloadedFile(source, "Anna", target, host).path) std::fprintf(stderr, "filing failed\n");
  }
};

}  // namespace

int main() {
  constexpr long kFull = 10000;
  orvanta::bench::Rounds filing;

  // Both directories lie under the one root, so the rename moves a name and copies no bytes.
  const std::string plainFrom = freshDir("plain/downloads"), plainTo = freshDir("plain/target");
  long plainShot = 0;
  std::string plainSource;
  filing.lane(
      "plain rename(2)",
      [&] { (void)::rename(plainSource.c_str(), (plainTo + "/Anna_" + std::to_string(plainShot) + ".JPG").c_str()); },
      [&] {
        // This has to run before the timed rename, which uses the same path and shot number:
        // IMG_1.JPG becomes Anna_1.JPG.
        plainSource = plainFrom + "/IMG_" + std::to_string(++plainShot) + ".JPG";
        writeFile(plainSource, 4096);
      });

  struct Spec {
    const char* name;
    bool perFolder;
    long already;
  };
  // The order counts: the ratios below pick specs by index, and the listing lane takes the folder
  // of lanes[4].
  const Spec specs[] = {{"continuous numbering, empty folder", false, 0},
                        {"continuous numbering, 10000 photos in the folder", false, kFull},
                        {"per-name numbering, empty folder", true, 0},
                        {"per-name numbering, 2000 photos in the folder", true, 2000},
                        {"per-name numbering, 10000 photos in the folder", true, kFull}};
  std::vector<std::unique_ptr<Lane>> lanes;
  for (const auto& s : specs) {
    lanes.push_back(std::make_unique<Lane>("lane" + std::to_string(lanes.size()), s.perFolder, s.already));
    // The lambdas keep this raw pointer. It stays good while the vector grows, because only the
    // unique_ptrs move, not the lanes they own.
    Lane* l = lanes.back().get();
    filing.lane(s.name, [l] { l->file(); }, [l] { l->prepare(); });
  }
  // What a lookup cost before the folder was followed: one listing.
  const std::string listed = lanes[4]->target + "/Anna";
  filing.lane("one listing of a 10000-photo folder",
              [&] { (void)scanMaxNumberedIndexInFolder(listed, std::string("Anna")); });
  // Filed photos stay where they land, so the empty folders are empty only at the start and the
  // full ones grow during the run.
  filing.run(500);

  orvanta::bench::Rounds copies;
  constexpr std::size_t kPhotoBytes = 8 << 20;
  const std::string src = freshDir("copy") + "/IMG_1.JPG", out = freshDir("copy/out");
  writeFile(src, kPhotoBytes);
  // Both copy lanes share the counter, and the p and c prefixes keep their names apart. Each copy
  // needs a name not yet taken, as the one lane does not replace files.
  int copy = 0;
  copies.lane("plain copy + fsync, 8 MiB", [&] { orvanta::bench::plainCopyAndSync(src, out + "/p" + std::to_string(++copy)); });
  copies.lane("cross-device copy through a temporary, 8 MiB",
              [&] { (void)copyFileNoReplace(src, out + "/c" + std::to_string(++copy)); });
  copies.run(20);

  filing.print();
  copies.print();
  std::printf("filing (continuous numbering, empty folder) / plain rename: %.2f\n",
              filing.ratio(specs[0].name, "plain rename(2)"));
  std::printf("filing (per-name numbering, empty folder) / plain rename: %.2f\n",
              filing.ratio(specs[2].name, "plain rename(2)"));
  std::printf("cross-device copy / plain copy + fsync: %.2f\n",
              copies.ratio("cross-device copy through a temporary, 8 MiB", "plain copy + fsync, 8 MiB"));
  // The median is in seconds per photo, so its inverse is a rate: 0.0001 s would print as 10000
  // photos/s.
  std::printf("filing throughput (continuous numbering): %.0f photos/s\n", 1.0 / filing.median(specs[0].name));
  const std::string cmd = "rm -rf '" + benchDir() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", benchDir().c_str());
  orvanta::bench::Verdict v;
  // Full folder over empty folder, both with per-name numbering: 30 µs against 12 µs gives 2.5,
  // within the limit of 3.
  v.atMost("numbering with 10000 photos in the folder / empty folder, per-name", filing.ratio(specs[4].name, specs[2].name), 3);
  v.atMost("continuous", filing.ratio(specs[1].name, specs[0].name), 3);
  return v.finish();
}
