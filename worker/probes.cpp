/*
 * Builds one-line diagnostic records about the USB devices and processes of the machine.
 * usb_device_lines and process_lines gather raw lines from sysfs, the simulated camera and /proc;
 * collect_lines keeps those that hold one of a probe's words and folds them through condense. The
 * CanonCppWorker methods print the result with out, and each returns before reading anything when
 * its environment switches leave it off.
 */
#include "worker/probes.h"

#include <algorithm>
#include <dirent.h>
#include <fmt/format.h>

#include "platform/proc/proc_table.h"
#include "platform/simcam/control.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
std::string read_trimmed(const std::string& path) {
  auto text = simcam::readFile(path);
  if (!text) return {};
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The disable variable beats both enable variables, and with none of them set the probe is off.
bool usb_probes_on() {
  if (env_bool("ORVANTA_DISABLE_USB_DIAG", false)) return false;
  return env_bool("ORVANTA_CPP_USB_DIAG", false) || env_bool("ORVANTA_ENABLE_USB_DIAG", false);
}
// ORVANTA_DISABLE_USB_DIAG silences this probe as well.
bool process_probe_on() {
  if (env_bool("ORVANTA_DISABLE_USB_DIAG", false)) return false;
  return env_bool("ORVANTA_CPP_PROCESS_DIAG", false) || env_bool("ORVANTA_ENABLE_PROCESS_DIAG", false);
}

const char* const kUsbWords = "Canon|EOS|Camera|PTP";
const char* const kIoregWords = "Canon|EOS|PTP|Camera|04a9";
const char* const kProcessWords =
    "gvfsd-gphoto2|gvfs-gphoto2-volume-monitor|gvfsd-mtp|gphoto|Entangle|darktable|Shotwell|digikam";
}  // namespace

std::vector<std::string> usb_device_lines(const std::string& sys_root) {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  if (DIR* d = opendir(sys_root.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Names with a colon are interfaces, such as 1-2:1.0; they are added to their device's line
      // further down.
      if (!n.empty() && n[0] != '.' && n.find(':') == std::string::npos) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string base = sys_root + "/" + n;
    std::string vid = read_trimmed(base + "/idVendor");
    // Without a readable idVendor there is no ID to print, so the entry is dropped.
    if (vid.empty()) continue;
    std::string pid = read_trimmed(base + "/idProduct");
    long bus = leading_int(read_trimmed(base + "/busnum"));
    long dev = leading_int(read_trimmed(base + "/devnum"));
    std::string line = fmt::format("Bus {:03d} Device {:03d}: ID {}:{} {} {}", bus, dev, vid, pid,
                                   read_trimmed(base + "/manufacturer"), read_trimmed(base + "/product"));
    std::string serial = read_trimmed(base + "/serial");
    if (!serial.empty()) line += " serial=" + serial;
    // Interfaces: "<dev>:<config>.<n>" folders with their class and driver.
    if (DIR* d = opendir(sys_root.c_str())) {
      std::vector<std::string> ifs;
      while (dirent* e = readdir(d)) {
        std::string in = e->d_name;
        // The colon in the prefix keeps devices apart: 1-2 matches 1-2:1.0 but not 1-2.3:1.0.
        if (in.rfind(n + ":", 0) == 0) ifs.push_back(in);
      }
      closedir(d);
      std::sort(ifs.begin(), ifs.end());
      for (const auto& in : ifs) {
        std::string cls = read_trimmed(sys_root + "/" + in + "/bInterfaceClass");
        char link[512];
        std::string drv = "none";
        // readlink adds no terminating zero, hence the spare byte. When it fails, for example
        // because no driver is bound, the name stays "none".
        ssize_t len = readlink((sys_root + "/" + in + "/driver").c_str(), link, sizeof link - 1);
        if (len > 0) {
          link[len] = 0;
          std::string l = link;
          drv = l.substr(l.rfind('/') + 1);
        }
        line += " if=" + cls + "/" + drv;
      }
    }
    lines.push_back(line);
  }
  std::string usb = read_trimmed(simcam::controlDir() + "/usb");
  if (!usb.empty()) lines.push_back("simulated: ID " + usb);
  return lines;
}

std::vector<std::string> process_lines(const std::string& proc_root) {
  std::vector<std::string> lines;
  for (const auto& p : proc::listProcesses(proc_root)) {
    std::string cmd = simcam::readFile(proc_root + "/" + std::to_string(p.pid) + "/cmdline").value_or("");
    // The arguments in cmdline are separated by zero bytes.
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    lines.push_back(fmt::format("{} {} {}", p.pid, p.name, cmd));
  }
  return lines;
}

// CR is dropped first, so a CRLF gives a single semicolon, and only then are runs of spaces
// folded.
std::string condense(const std::string& text) {
  std::string a;
  for (char c : text) {
    if (c == '\r') continue;
    a += c == '\n' ? ';' : c;
  }
  std::string b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == ' ' && i + 1 < a.size() && a[i + 1] == ' ') {
      size_t j = i;
      while (j < a.size() && a[j] == ' ') ++j;
      b += ' ';
      // The loop's own ++i then lands on the first character after the run.
      i = j - 1;
    } else {
      b += a[i];
    }
  }
  return b;
}

std::string collect_lines(const std::vector<std::string>& lines, const std::string& words, size_t head,
                          size_t cap) {
  std::vector<std::string> needles;
  // An empty word would match every line, and an empty words string yields exactly one such word.
  for (const auto& w : split_fields(words)) needles.push_back(ascii_lower(w));
  std::string text;
  size_t taken = 0;
  for (const auto& l : lines) {
    // The cap is tested before a line is added, so the text can pass it by one line: 1599 bytes
    // under a cap of 1600 may still grow by 255.
    if (taken >= head || text.size() >= cap) break;
    std::string low = ascii_lower(l);
    bool hit = std::any_of(needles.begin(), needles.end(),
                           [&](const std::string& n) { return low.find(n) != std::string::npos; });
    if (!hit) continue;
    ++taken;
    // The cut comes after the match, so a kept line may no longer show the word that selected it.
    text += l.substr(0, 254) + "\n";
  }
  std::string r = condense(text);
  return r.empty() ? "no Canon/EOS/PTP USB lines found" : r;
}

void CanonCppWorker::log_usb_visibility(const std::string& reason) {
  if (!usb_probes_on()) return;
  out("USB_DIAG|reason=" + reason + "|" + collect_lines(usb_device_lines(), kUsbWords, 20, 1600));
}

void CanonCppWorker::log_process_visibility(const std::string& reason) {
  if (!process_probe_on()) return;
  out("PROCESS_DIAG|reason=" + reason + "|" + collect_lines(process_lines(), kProcessWords, 20, 2200));
}

// Both records filter one reading of the device list; kIoregWords adds 04a9, so a device can match
// by its ID alone.
void CanonCppWorker::native_usb_ping(const std::string& reason) {
  if (!usb_probes_on()) return;
  out("HANDSHAKE_PING|reason=" + reason + "|action=system_profiler_usb_probe");
  auto usb = usb_device_lines();
  out("USB_PING|reason=" + reason + "|" + collect_lines(usb, kUsbWords, 20, 2200));
  out("IOREG_PING|reason=" + reason + "|" + collect_lines(usb, kIoregWords, 30, 2600));
}

}  // namespace orvanta::worker
