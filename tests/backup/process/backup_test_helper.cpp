// Stands in for the station while a test kills it at random moments: rewrites
// a queue file in a loop, or copies one photo to a backup path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/core/backup_copy.h"
#include "backup/core/queue_file.h"

namespace {

// Queue version n: a first entry naming it, then 1 to 40 paths.
std::vector<std::string> version(long n) {
  std::vector<std::string> q{"/T/version/" + std::to_string(n)};
  for (long k = 0; k < 1 + n % 40; ++k) q.push_back("/T/Zoë & <Ann>/photo_" + std::to_string(n) + "_" + std::to_string(k) + ".JPG");
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "version" && argc == 3) {
    for (const auto& p : version(std::atol(argv[2]))) std::printf("%s\n", p.c_str());
    return 0;
  }
  if (mode == "rewrite-queue" && argc == 3) {
    for (long n = 1;; ++n) orvanta::backup::writeQueueFile(argv[2], version(n));
  }
  if (mode == "copy" && argc == 6) {
    orvanta::backup::CopyEnv env;
    env.chunkBytes = static_cast<std::size_t>(std::atol(argv[5]));
    std::string error;
    std::uint64_t bytes = 0;
    int r = orvanta::backup::orvanta_backup_copy(argv[2], argv[3], argv[4], true, nullptr, &error, &bytes, env);
    std::printf("%d %s\n", r, error.c_str());
    return r;
  }
  std::fprintf(stderr, "usage: helper version N | rewrite-queue PATH | copy SRC DEST ROOT CHUNK\n");
  return 2;
}
