#include "online/db/ids.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvanta::online {
namespace {

void random_bytes(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (got == n) return;
  // getrandom missing or refused: the device gives the same entropy.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  // Last resort so a uuid is never all zeros: mix the clock and the address
  // of a stack value. A collision is still caught by the capture insert.
  if (got < n) {
    uint64_t x = static_cast<uint64_t>(system_clock_micros()) ^ reinterpret_cast<uintptr_t>(&x);
    for (size_t i = got; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out[i] = static_cast<unsigned char>(x);
    }
  }
}

bool is_uuid_text(const char* s) {
  if (std::strlen(s) != 36) return false;
  for (int i = 0; i < 36; ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  for (int i = 0; i < 36; ++i)
    if (s[i] != '-' && s[i] != '0') return true;
  return false;  // all zeros names no volume
}

// The uuid of the file system on device `dev`, from the links that udev keeps
// under /dev/disk/by-uuid (each names a block device by its file system's
// uuid). Only real 16-byte uuids count; FAT serials and the like do not.
std::string volume_uuid_for_device(dev_t dev) {
  DIR* d = ::opendir("/dev/disk/by-uuid");
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (!is_uuid_text(e->d_name)) continue;
    struct stat st {};
    std::string link = std::string("/dev/disk/by-uuid/") + e->d_name;
    if (::stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev) continue;
    found = e->d_name;
    break;
  }
  ::closedir(d);
  for (char& c : found) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return found;
}

}  // namespace

int64_t system_clock_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string gen_uuid() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 10
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
      b[14], b[15]);
}

std::string now_iso8601_offset(int64_t seconds) {
  return now_iso8601_offset(seconds, Clock{});
}

std::string now_iso8601_offset(int64_t seconds, const Clock& clock) {
  int64_t us = (clock ? clock() : system_clock_micros()) + seconds * 1000000;
  int64_t whole = us / 1000000;
  if (us < 0 && us % 1000000 != 0) --whole;  // floor, so a stamp never runs ahead
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool parse_iso8601(const std::string& text, int64_t* seconds_out) {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ".
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char want = kShape[i];
    char c = text[i];
    if (want == 'd' ? !(c >= '0' && c <= '9') : c != want) return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return false;
  if (seconds_out) *seconds_out = static_cast<int64_t>(::timegm(&tm));
  return true;
}

std::string volume_id_for_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::string uuid = volume_uuid_for_device(st.st_dev);
  if (!uuid.empty()) return "vol:" + uuid;
  return fmt::format("{}", static_cast<int64_t>(st.st_dev));
}

FileIdentity file_identity(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return {};
  FileIdentity id;
  id.fs_volume_id = volume_id_for_path(path);
  if (id.fs_volume_id.empty()) return {};  // vanished between the two calls
  if (sx.stx_mask & STATX_BTIME) {
    int64_t ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    id.fs_file_id = fmt::format("{}.{}", static_cast<uint64_t>(sx.stx_ino), ns);
  } else {
    id.fs_file_id = fmt::format("{}", static_cast<uint64_t>(sx.stx_ino));
  }
  return id;
}

}  // namespace orvanta::online
