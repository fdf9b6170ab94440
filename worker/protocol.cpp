/*
 * Writes the worker's records to standard output and converts the text and numbers in them. out
 * escapes line breaks, then under one mutex passes the record to the sink or writes it with
 * writeAll, so records from several threads do not mix. The other helpers touch neither the mutex
 * nor the sink: decode_field undoes escape_field, split_fields cuts a line at its bars, and the
 * env functions read settings.
 */
#include "worker/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>

namespace orvanta::worker {

namespace {
std::mutex g_out_mutex;
std::function<void(const std::string&)> g_sink;

void writeAll(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // write may take only part of the data, so off moves on by what was accepted; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(STDOUT_FILENO, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the application went away; nothing to do about it here
    }
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void out(const std::string& line) {
  std::string safe;
  safe.reserve(line.size() + 1);
  for (char c : line) {
    if (c == '\n') safe += "%0A";
    else if (c == '\r') safe += "%0D";
    else safe += c;
  }
  std::lock_guard<std::mutex> lock(g_out_mutex);
  if (g_sink) {
    // Runs with the lock held, so a sink must not call out or setOutputSink.
    g_sink(safe);
    return;
  }
  safe += '\n';
  writeAll(safe);
}

void setOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  g_sink = std::move(sink);
}

// The percent sign is escaped too, so that decode_field can tell it from an escape: a bar becomes
// %7C and a percent sign %25.
std::string escape_field(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  r.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '%' || c == '\n' || c == '\r' || c == '|') {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_field(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // %7C gives 7*16+12=124, the bar. An incomplete or invalid escape, such as %7 at the end, is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
      r += static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
      i += 3;
    } else {
      r += text[i];
      i += 1;
    }
  }
  return r;
}

std::string hex_err(uint32_t code) { return fmt::format("0x{:08X}", code); }
std::string fixed2(double v) { return fmt::format("{:.2f}", v); }
std::string fixed3(double v) { return fmt::format("{:.3f}", v); }

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    if (bar == std::string::npos) {
      // An empty line still gives one empty field, so the result has at least one element.
      if (start < line.size() || fields.empty()) fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
    if (start == line.size()) break;
  }
  return fields;
}

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

long long leading_int(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  long long v = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    // Once v reaches this limit further digits are skipped, which keeps it below 10^18 and clear
    // of overflow.
    if (v < 100000000000000000LL) v = v * 10 + (s[i] - '0');
  }
  if (!any) return 0;
  return neg ? -v : v;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (!v || !*v) return fallback;
  return v;
}

bool env_bool(const char* name, bool fallback) {
  std::string v = ascii_lower(env_or(name, fallback ? "1" : "0"));
  // Any other non-empty text is false, even where the fallback is true.
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

}  // namespace orvanta::worker
