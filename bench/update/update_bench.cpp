// The check of a 300 MB update image: its signature, the unpacking into the
// private folder with every refusal test, the app's seal, the staged copy
// beside the app and its second check, against `tar -xzf` of the same
// payload plus `sha256sum` of its files, round by round.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/rounds.h"
#include "../support/verdict.h"
#include "platform/bundle/plist.h"
#include "update/core/image.h"
#include "update/core/install.h"
#include "update/core/seal.h"
#include "update/core/tree.h"
#include "update/core/verify.h"

namespace up = orvanta::update;

namespace {

std::string benchDir() {
  // The folder is made on the first call and its path kept, so later calls return the same one. An
  // unset or empty TMPDIR means /tmp. mkdtemp writes the final name over the X's in the string's
  // own buffer.
  static const std::string dir = [] {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/orvanta-bench-update-XXXXXX";
    return std::string(mkdtemp(tmpl.data()) ? tmpl : "/tmp");
  }();
  return dir;
}

// Bytes that compress about as well as programs do: random words with runs of zeros.
void writeFile(const std::string& path, std::size_t bytes, std::uint64_t seed) {
  std::string data(bytes, '\0');
  // The + 1 keeps seed 0 from starting the xorshift at zero, a state it would never leave. A fixed
  // seed gives the same bytes on every run.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // One word in four, on average, keeps the zeros it was created with, as do any last bytes
    // short of a full word.
    if ((x & 3) != 0) std::memcpy(&data[i], &x, 8);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string makeApp(const std::string& folder) {
  const std::string app = folder + "/Orvanta Tether.app";
  for (const char* d : {"/bin", "/lib", "/libexec/orvanta-tether", "/share/orvanta-tether/symbols", "/Contents"})
    up::makeFolders(app + d, 0755);
  // The sizes add up to the 300 MB: 150 MB here, 20 MB for the worker, 10 × 10 MB of libraries and
  // 500 × 60 kB of symbols. Seeds differ from file to file, so no two hold the same bytes.
  writeFile(app + "/bin/orvanta-tether", 150'000'000, 1);
  ::chmod((app + "/bin/orvanta-tether").c_str(), 0755);
  writeFile(app + "/libexec/orvanta-tether/orvanta_cpp_worker", 20'000'000, 2);
  for (int i = 0; i < 10; ++i) writeFile(app + "/lib/libpart" + std::to_string(i) + ".so.1", 10'000'000, 10 + i);
  // The link targets are bare names, so they still resolve once the app is unpacked or copied
  // elsewhere.
  for (int i = 0; i < 10; ++i)
    ::symlink(("libpart" + std::to_string(i) + ".so.1").c_str(), (app + "/lib/libpart" + std::to_string(i) + ".so").c_str());
  for (int i = 0; i < 500; ++i)
    writeFile(app + "/share/orvanta-tether/symbols/s" + std::to_string(i) + ".svg", 60'000, 100 + i);
  std::ofstream(app + "/Contents/Info.plist") << orvanta::bundle::plistText(
      {{"CFBundleIdentifier", "com.orvanta.tether"}, {"CFBundleShortVersionString", "99.0"}, {"OrvantaOnlineEnv", "prod"}});
  return app;
}

int sh(const std::string& command) {
  const int s = std::system(command.c_str());
  // system() returns a wait status, not an exit code; a shell killed by a signal or never started
  // comes out as 1.
  return WIFEXITED(s) ? WEXITSTATUS(s) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number gives 0 rounds; pairedRatio() then returns 0 and the verdict
  // is missed.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string dir = benchDir();
  std::printf("making a 300 MB app and its image in %s …\n", dir.c_str());
  std::fflush(stdout);
  const std::string src = makeApp(dir + "/release");
  const auto key = up::SigningKey::generate();
  std::string why;
  const std::string image = dir + "/OrvantaTether-99.0.dmg";
  // The seal has to come first, since the image packs the app as it stands. The || stops at the
  // first failure, leaving its reason in `why`.
  if (!up::sealApp(src, "com.orvanta.tether", key, &why) || !up::writeImage(src, image, key, &why)) {
    std::fprintf(stderr, "bench_update: %s\n", why.c_str());
    return 1;
  }
  up::removeTree(dir + "/release");
  // The same payload as a plain .tar.gz for the baseline.
  const std::string payload = dir + "/payload.tar.gz";
  // tail counts bytes from 1, so skipping the header takes its size plus one: a 100-byte header
  // would need +101.
  if (sh("tail -c +" + std::to_string(up::kImageHeaderSize + 1) + " '" + image + "' > '" + payload + "'") != 0) return 1;
  const std::string running = dir + "/Apps/Orvanta Tether.app";
  up::makeFolders(running, 0755);
  up::makeFolders(dir + "/tmp", 0700);

  // Version, bundle identifier and environment repeat what makeApp() wrote into Info.plist; change
  // them together.
  up::VerifyRequest rq;
  rq.imagePath = image;
  rq.version = "99.0";
  rq.bundleId = "com.orvanta.tether";
  rq.environment = "prod";
  rq.appName = "Orvanta Tether.app";
  rq.appPath = running;
  up::VerifyEnv env;
  env.key = key.publicKey();
  env.tempDir = dir + "/tmp";
  env.trash = [](const std::string& p) { return up::removeTree(p); };
  env.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  std::optional<std::string> staged;
  const std::string out = dir + "/tar-out";
  bool failed = false;
  orvanta::bench::Rounds r;
  // The untimed sync writes out what earlier work left in the page cache, so that its disk traffic
  // is not charged to this lane.
  r.lane(
      "verify and stage (signature, unpack, seal, copy, seal again)",
      [&] {
        const auto v = up::verifyUpdate(rq, env);
        // A failure does not stop the rounds; the flag turns the final ratio into 0.
        if (v.failure) std::fprintf(stderr, "verification failed: %s\n", v.failure->c_str()), failed = true;
        staged = v.staged;
      },
      [&] { ::sync(); });
  r.lane(
      "tar -xzf + sha256sum of every file",
      [&] {
        if (sh("tar -xzf '" + payload + "' -C '" + out + "' && find '" + out +
               "' -type f -print0 | xargs -0 sha256sum > /dev/null") != 0)
          failed = true;
      },
      [&] {
        // Lanes run in the order they were added, so this clears the copy staged by the lane
        // before it, outside both timings. The tar output goes too, so that tar creates its files
        // afresh each round.
        if (staged) up::removeTree(up::parentFolder(*staged));
        staged.reset();
        up::removeTree(out);
        up::makeFolders(out, 0755);
        ::sync();
      });
  r.run(rounds);
  r.print();
  if (staged) up::removeTree(up::parentFolder(*staged));
  up::removeTree(dir);
  // Both names must match the lanes' exactly; an unknown one gives 0.
  const double x = r.pairedRatio("verify and stage (signature, unpack, seal, copy, seal again)",
                                 "tar -xzf + sha256sum of every file");
  orvanta::bench::Verdict verdict;
  // A ratio of 0 never meets its target, so a failed round ends in "MISSED" and exit status 1.
  // Otherwise 5 s against 2.5 s gives 2.0, within 2.5.
  verdict.atMost("x_tar: verify and stage / tar -xzf + sha256sum", failed ? 0 : x, 2.5);
  return verdict.finish();
}
