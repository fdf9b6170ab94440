// Command lines as the worker reads them from its standard input: cut into
// lines by the reader, split into fields, dispatched by name, and the records
// written back. A worker without a camera library loaded takes them.
#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

#include "fuzz_support.h"
#include "worker/canon_cpp_worker.h"
#include "worker/command_loop.h"
#include "worker/command_queue.h"
#include "worker/protocol.h"

namespace {

using namespace orvanta::worker;
using orvanta::fuzz::require;

// Waits take no time: a retry loop may run its full course.
class InstantClock final : public WorkerClock {
 public:
  time_point now() override { return now_; }
  void sleep_ms(int ms) override {
    if (ms > 0) now_ += std::chrono::milliseconds(ms);
  }

 private:
  time_point now_ = std::chrono::steady_clock::now();
};

// CONNECT and PRELOAD load the camera library (and a connect experiment may
// stop the desktop's camera daemons); the connect sequence has its own tests.
bool takenHere(const std::string& line) {
  const std::string name = ascii_upper(split_fields(line)[0]);
  return name != "CONNECT" && name != "PRELOAD";
}

// Lines through the reader thread's code, over a pipe standing in for stdin.
void readThroughStdin(const std::string& bytes, CommandQueue& queue) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  std::thread writer([&] {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  std::atomic<bool> running{true};
  std::atomic<bool> stop{false};
  stdin_reader(queue, running, &stop, -1);
  writer.join();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string downloads = orvanta::fuzz::scratchDir() + "/downloads";
  static InstantClock clock;
  const std::string text(orvanta::fuzz::asText(data, size));

  setOutputSink([](const std::string& record) {
    require(record.find_first_of("\r\n") == std::string::npos, "a record holds a line break: " + record);
    if (record.rfind("LOG|[CPP_WORKER] COMMAND ", 0) == 0)
      for (unsigned char c : record) require(c >= 0x20 && c != 0x7F, "a command echo holds a control byte");
  });

  CommandQueue queue;
  readThroughStdin(text, queue);
  CanonCppWorker worker(downloads, orvanta::fuzz::scratchDir() + "/no-sdk.so", "both", clock);
  std::string line;
  while (queue.pop(line)) {
    require(!line.empty() && line.find('\n') == std::string::npos, "the reader passed on an empty or split line");
    const auto fields = split_fields(line);
    // The fields are the line again, less one trailing "|".
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "|" : "") + fields[i];
    require(joined == line || joined + "|" == line, "split_fields lost text of: " + line);
    for (const auto& f : fields) {
      require(decode_field(escape_field(f)) == f, "escape_field does not decode back: " + f);
      (void)leading_int(f);
    }
    if (!takenHere(line)) continue;
    if (dispatch_command(worker, queue, line, "both")) break;
  }
  setOutputSink({});
  return 0;
}
