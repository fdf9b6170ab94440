/*
 * Writes log lines to the system log at once and to a file through one serial queue. Each entry
 * point first runs the one-time setup, so no call order is required of callers. The queue keeps
 * lines in order and makes size check, rollover and append one undisturbed step. Changing the
 * log's place and flushing go through the same queue, so both take effect after the lines already
 * waiting.
 */
#include "base/field_log.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"
#include "platform/folders/folders.h"

namespace {

std::once_flag g_once;
orvanta::SerialQueue* g_queue = nullptr;
// Guards the path, which callers may read on their own thread while the queue is changing it.
std::mutex g_pathMu;
std::string g_path;

std::string pathNow() {
  std::lock_guard<std::mutex> l(g_pathMu);
  return g_path;
}

void takePlace() {
  std::string dir = orvanta::folders::logs() + "/Orvanta Photo Tether";
  orvanta::folders::makePath(dir, 0700);
  std::lock_guard<std::mutex> l(g_pathMu);
  g_path = dir + "/field.log";
}

void init() {
  std::call_once(g_once, [] {
    takePlace();
    // Left alive on purpose: threads may still log while statics are torn down.
    g_queue = new orvanta::SerialQueue("com.orvanta.tether.fieldlog");
    openlog("orvanta-tether", LOG_PID, LOG_USER);
    std::atexit([] { orvanta_field_log_flush(); });
  });
}

void appendLine(const std::string& line) {
  const std::string path = pathNow();
  struct stat st{};
  // Checked before the append, so a file of exactly 4194304 bytes still gets one more line and
  // ends up above the limit.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kOrvantaFieldLogLimit) {
    std::string older = path + ".1";
    ::unlink(older.c_str());
    ::rename(path.c_str(), older.c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // An interrupted write is repeated and a partial one continues where it stopped; any other
    // failure drops the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::string orvanta_field_log_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

std::string orvanta_field_log_path() {
  init();
  return pathNow();
}

void orvanta_field_log_reopen() {
  init();
  // Lines logged before the call still go to the old place.
  g_queue->sync([] { takePlace(); });
}

void orvanta_field_log(std::string_view message) {
  init();
  std::string msg(message);
  syslog(LOG_INFO, "%s", msg.c_str());
  // Stamped here, not on the queue, so the time is that of the call even when the disk is slow.
  std::string line = orvanta_field_log_date(std::time(nullptr));
  line += ' ';
  line += msg;
  line += '\n';
  g_queue->async([line = std::move(line)] { appendLine(line); });
}

void orvanta_field_log_flush() {
  init();
  // An empty task on a serial queue can finish only after everything queued before it.
  g_queue->sync([] {});
}
