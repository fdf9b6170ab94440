// orvanta_camera_detect: loads the camera SDK and reports whether it lists a
// camera. Run by hand for diagnosis.
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <thread>

#include "platform/eds/orvanta_eds.h"

namespace {

// Flushes after each line, so a reader on a pipe sees progress at once and lines already written
// survive a crash inside the SDK.
void log_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex_err(uint32_t code) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", code);
  return b;
}

// Reads an optional sign and the digits after it, stopping at the first other character: "12x"
// gives 12, "abc" gives 0.
long leading_int(const char* s) {
  long v = 0;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  // Digits past the ninth are dropped, so the value stays within 999999999 and cannot overflow a
  // 32-bit long.
  for (; *s >= '0' && *s <= '9'; ++s)
    if (v < 100000000L) v = v * 10 + (*s - '0');
  return neg ? -v : v;
}

// dlerror is cleared first, since it could still hold an earlier failure. On failure out is left
// untouched.
bool load_symbol(void* lib, const char* name, void** out) {
  dlerror();
  void* addr = dlsym(lib, name);
  const char* err = dlerror();
  if (addr && !err) {
    *out = addr;
    return true;
  }
  log_line(std::string("ERROR|Missing EDSDK symbol: ") + name);
  return false;
}

}  // namespace

// The exit code tells the stage reached: 0 detected, 2 usage, 3 library not loaded, 4 symbol
// missing, 5 initialization failed, 10 no camera found.
int main(int argc, char** argv) {
  if (argc < 2) {
    log_line("ERROR|Usage: orvanta_camera_detect <sdk_path> [attempts] [delay_ms]");
    return 2;
  }
  std::string sdk_path = argv[1];
  long attempts = 12;
  long delay_ms = 250;
  if (argc >= 3) {
    attempts = leading_int(argv[2]);
    // Zero, negative or unreadable counts become one attempt; the delay likewise has a floor of 50
    // ms. The defaults sleep for about 3 s in all (12 × 250 ms).
    if (attempts < 2) attempts = 1;
    if (argc >= 4) {
      delay_ms = leading_int(argv[3]);
      if (delay_ms < 51) delay_ms = 50;
    }
  }
  log_line("CPP_DETECT|START v7.27");
  log_line("LOG|sdk_path=" + sdk_path);
  log_line("LOG|attempts=" + std::to_string(attempts));
  log_line("LOG|delay_ms=" + std::to_string(delay_ms));

  dlerror();
  // RTLD_NOW makes unresolved functions fail here rather than in the middle of a later call.
  void* lib = dlopen(sdk_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = dlerror();
    log_line(std::string("ERROR|dlopen failed: ") + (err ? err : "unknown"));
    return 3;
  }
  EdsInitializeSDK_fn init = nullptr;
  EdsTerminateSDK_fn term = nullptr;
  EdsGetCameraList_fn get_list = nullptr;
  EdsGetChildCount_fn get_count = nullptr;
  EdsGetChildAtIndex_fn get_child = nullptr;
  EdsRelease_fn release = nullptr;
  // Stops at the first missing symbol. The SDK is not yet initialized, so closing the library is
  // the only cleanup.
  if (!load_symbol(lib, "EdsInitializeSDK", reinterpret_cast<void**>(&init)) ||
      !load_symbol(lib, "EdsTerminateSDK", reinterpret_cast<void**>(&term)) ||
      !load_symbol(lib, "EdsGetCameraList", reinterpret_cast<void**>(&get_list)) ||
      !load_symbol(lib, "EdsGetChildCount", reinterpret_cast<void**>(&get_count)) ||
      !load_symbol(lib, "EdsGetChildAtIndex", reinterpret_cast<void**>(&get_child)) ||
      !load_symbol(lib, "EdsRelease", reinterpret_cast<void**>(&release))) {
    dlclose(lib);
    return 4;
  }
  EdsError err = init();
  log_line("LOG|EdsInitializeSDK=" + hex_err(err));
  if (err != 0) {
    log_line("ERROR|EdsInitializeSDK failed: " + hex_err(err));
    dlclose(lib);
    return 5;
  }
  for (long i = 1; i <= attempts; ++i) {
    EdsCameraListRef list = nullptr;
    uint32_t count = 0;
    EdsError code = get_list(&list);
    // code keeps the first failure, and count stays 0 if the list could not be had.
    if (code == 0 && list) code = get_count(list, &count);
    log_line("LOG|Camera discovery attempt " + std::to_string(i) + "/" + std::to_string(attempts) +
             " err=" + hex_err(code) + " count=" + std::to_string(count));
    // Tests the list rather than code, so a list whose count failed is still released.
    if (list) {
      if (code == 0 && count != 0) {
        EdsBaseRef cam = nullptr;
        // The first camera is fetched only to log the result; a failure here does not change the
        // verdict.
        EdsError ce = get_child(list, 0, &cam);
        log_line("LOG|EdsGetChildAtIndex=" + hex_err(ce));
        if (cam) release(cam);
      }
      release(list);
    }
    if (code == 0 && count != 0) {
      log_line("DETECTED|" + std::to_string(count));
      // Terminate before dlclose, as term points into the library.
      term();
      dlclose(lib);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  log_line("NOT_DETECTED|0");
  log_line("ERROR|Canon EDSDK camera count is 0");
  term();
  dlclose(lib);
  return 10;
}
