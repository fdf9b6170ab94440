// The backup copy against what a careful person would type: `cp` of the same
// 25 MB photo into a fresh folder on the same disk followed by `sync` of the
// copied file (`--reflink=never`, so a cloning file system copies too). Both
// lanes run interleaved, round by round; figures are medians. The last line
// holds the ratio of throughputs (above 1: the backup copy is faster).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/core/backup_copy.h"
#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "platform/folders/folders.h"

namespace {

std::string benchDir() {
  static std::string dir = [] {
    // Beside the build, on the disk the project lives on, not a tmpfs.
    std::string base = std::string(ORVANTA_BUILD_DIR) + "/bench-backup-XXXXXX";
    return std::string(mkdtemp(base.data()));
  }();
  return dir;
}

void writePhoto(const std::string& path, std::size_t bytes) {
  std::string chunk(1 << 16, '\0');
  unsigned x = 12345;
  for (auto& c : chunk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < bytes; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
}

int runTool(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  constexpr std::size_t kPhotoBytes = 25'000'000;
  const std::string src = benchDir() + "/IMG_0001.CR3";
  writePhoto(src, kPhotoBytes);
  ::sync();

  int round = 0;
  std::string ours, theirs;
  orvanta::bench::Rounds r;
  r.lane(
      "orvanta_backup_copy, 25 MB",
      [&] {
        std::string error;
        std::uint64_t bytes = 0;
        if (orvanta::backup::orvanta_backup_copy(src, ours + "/IMG_0001.CR3", ours, true, nullptr, &error, &bytes) != 0)
          std::fprintf(stderr, "backup copy failed: %s\n", error.c_str());
      },
      [&] {
        ours = benchDir() + "/ours" + std::to_string(++round);
        orvanta::folders::makePath(ours);
      });
  r.lane(
      "cp + sync of the copy, 25 MB",
      [&] {
        const std::string dest = theirs + "/IMG_0001.CR3";
        if (runTool({"cp", "--reflink=never", src, dest}) != 0 || runTool({"sync", dest}) != 0)
          std::fprintf(stderr, "cp failed\n");
      },
      [&] {
        theirs = benchDir() + "/cp" + std::to_string(round);
        orvanta::folders::makePath(theirs);
      });
  r.run(rounds);
  r.print();
  const double oursT = r.median("orvanta_backup_copy, 25 MB"), cpT = r.median("cp + sync of the copy, 25 MB");
  std::printf("backup copy: %.0f MB/s, cp + sync: %.0f MB/s\n", kPhotoBytes / 1e6 / oursT, kPhotoBytes / 1e6 / cpT);
  const std::string cmd = "rm -rf '" + benchDir() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", benchDir().c_str());
  orvanta::bench::Verdict v;
  v.atLeast("backup copy throughput / cp + sync", oursT > 0 ? cpT / oursT : 0.0, 0.9);
  return v.finish();
}
