/*
 * Converts service descriptions between TXT record bytes, an ordered entry list and JSON files,
 * and picks a new name after a collision. txt_value looks a key up through txt_entries, which
 * undoes what txt_data builds. write_service_file takes its text from service_file_json, and
 * parse_service_file reads that form back; both pass the type through normalized_type, so trailing
 * dots are dropped on either side. The functions keep no state between calls.
 */
#include "platform/discovery/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace orvanta::discovery {

std::string txt_data(const TxtEntries& entries) {
  std::string out;
  for (const auto& [key, value] : entries) {
    if (key.empty()) continue;
    // An empty value is written without "=": the entries a=1 and b (no value) become a byte 3,
    // "a=1", a byte 1, "b".
    std::string item = value.empty() ? key : key + "=" + value;
    if (item.size() > 255) continue;
    out.push_back(static_cast<char>(item.size()));
    out += item;
  }
  // txt_entries skips this zero-length item, so an empty list comes back empty.
  if (out.empty()) out.push_back('\0');
  return out;
}

TxtEntries txt_entries(std::string_view data) {
  TxtEntries out;
  std::size_t at = 0;
  while (at < data.size()) {
    // Goes through unsigned char, since a signed char would turn a length of 200 negative and then
    // into a huge size.
    const std::size_t len = static_cast<unsigned char>(data[at]);
    ++at;
    if (len > data.size() - at) break;
    std::string_view item = data.substr(at, len);
    at += len;
    if (item.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
    const std::size_t eq = item.find('=');
    if (eq == 0) continue;  // no key
    if (eq == std::string_view::npos)
      out.emplace_back(std::string(item), std::string());
    else
      out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return out;
}

std::optional<std::string> txt_value(std::string_view data, std::string_view key) {
  for (auto& [k, v] : txt_entries(data))
    if (k == key) return v;
  return std::nullopt;
}

std::string normalized_type(std::string_view type) {
  while (!type.empty() && type.back() == '.') type.remove_suffix(1);
  return std::string(type);
}

namespace {

using ordered = nlohmann::ordered_json;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::optional<ServiceFile> parse_service_file(std::string_view json) {
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  ordered j = ordered::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ServiceFile f;
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  f.name = text("name");
  f.type = normalized_type(text("type"));
  f.host = text("host");
  // Tested after normalizing, so a type made only of dots is refused too.
  if (f.name.empty() || f.type.empty()) return std::nullopt;
  if (auto it = j.find("port"); it != j.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    // Read wide before the range check: 70000 narrowed at once would pass as 4464.
    const long long port = it->get<long long>();
    if (port < 0 || port > 65535) return std::nullopt;
    f.port = static_cast<uint16_t>(port);
  }
  if (auto it = j.find("addresses"); it != j.end() && it->is_array())
    for (auto& a : *it)
      if (a.is_string()) f.addresses.push_back(a.get<std::string>());
  if (auto it = j.find("txt"); it != j.end() && it->is_object()) {
    for (auto& [key, value] : it->items()) {
      if (value.is_string()) {
        f.txt.emplace_back(key, value.get<std::string>());
      } else if (value.is_object() && value.contains("hex") && value["hex"].is_string()) {
        // Bad hex drops this entry alone; the rest of the file still counts.
        if (auto bytes = fromHex(value["hex"].get<std::string>())) f.txt.emplace_back(key, *bytes);
      } else if (value.is_number_integer()) {
        f.txt.emplace_back(key, std::to_string(value.get<long long>()));
      }
    }
  }
  return f;
}

std::string service_file_json(const ServiceFile& file) {
  ordered j;
  j["name"] = file.name;
  j["type"] = normalized_type(file.type);
  j["host"] = file.host;
  j["port"] = file.port;
  if (!file.addresses.empty()) j["addresses"] = file.addresses;
  // Starts as an object, so that a service without entries is written with {} and not null.
  ordered txt = ordered::object();
  for (const auto& [key, value] : file.txt) {
    // dump throws on text that is not UTF-8, so such a value goes in as hex.
    if (orvanta_is_valid_utf8(value))
      txt[key] = value;
    else
      txt[key] = ordered{{"hex", toHex(value)}};
  }
  j["txt"] = txt;
  return j.dump(2) + "\n";
}

std::string write_service_file(const std::string& folder, const std::string& file_name, const ServiceFile& file) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot make " + folder + ": " + ec.message();
  const std::string path = folder + "/" + file_name;
  // Lies in the same folder, so the rename stays within one directory; the process id keeps two
  // writing processes apart.
  const std::string temp = folder + "/." + file_name + "." + std::to_string(::getpid()) + ".tmp";
  const std::string text = service_file_json(file);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + temp + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close and unlink, which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return "cannot write " + temp + ": " + error;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return "cannot write " + path + ": " + error;
  }
  return {};
}

std::string service_directory() {
  const char* dir = std::getenv("ORVANTA_SERVICE_DIRECTORY");
  return dir ? std::string(dir) : std::string();
}

std::string alternative_service_name(const std::string& name) {
  std::string base = name;
  unsigned long number = 2;
  const std::size_t hash = name.rfind(" #");
  // At most eight digits count as a number, so stoul cannot overflow. "Cam #9" gives "Cam" and 10,
  // while a longer run of digits stays in the base and gets " #2" after it.
  if (hash != std::string::npos && hash + 2 < name.size() &&
      name.find_first_not_of("0123456789", hash + 2) == std::string::npos && name.size() - hash - 2 < 9) {
    base = name.substr(0, hash);
    number = std::stoul(name.substr(hash + 2)) + 1;
  }
  const std::string suffix = " #" + std::to_string(number);
  // A DNS label holds 63 bytes; cut the base at a character boundary.
  const std::size_t room = suffix.size() >= 63 ? 0 : 63 - suffix.size();
  if (base.size() > room) {
    // base[cut] is the first byte to go. If it continues a character, the cut moves back to that
    // character's start: with room 60 and a two-byte character at 59 and 60, 59 bytes stay.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return base + suffix;
}

}  // namespace orvanta::discovery
