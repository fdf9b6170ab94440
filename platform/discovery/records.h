#pragma once
// What a service on the local network carries, in the forms the browsers
// deliver and the service folder holds. No Qt: the doubles and the cores use
// it too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::discovery {

// A TXT record's entries in order: key and value bytes ("key" alone has an
// empty value).
using TxtEntries = std::vector<std::pair<std::string, std::string>>;

// TXT record data as DNS-SD carries it: each entry a length byte and
// "key=value". An entry longer than 255 bytes is left out; an empty record
// is one zero byte.
std::string txt_data(const TxtEntries& entries);

// The entries of TXT record data, in order. A length running past the end
// ends the reading; empty strings are skipped.
TxtEntries txt_entries(std::string_view data);

// The value of the first entry whose key matches, none when absent.
std::optional<std::string> txt_value(std::string_view data, std::string_view key);

// "_x._tcp." and "_x._tcp" name the same type.
std::string normalized_type(std::string_view type);

// One file of the service folder (ORVANTA_SERVICE_DIRECTORY): a service that
// tests and doubles put on the "network" without multicast.
//   {"name": "...", "type": "_x._tcp", "host": "127.0.0.1", "port": 8080,
//    "addresses": ["127.0.0.1", "192.168.1.20"],   (optional, else from host)
//    "txt": {"key": "value", "raw": {"hex": "ff00"}}}
// A TXT value is text, or {"hex": …} for bytes that are not UTF-8.
struct ServiceFile {
  std::string name;
  std::string type;
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> addresses;
  TxtEntries txt;
};

// None when the text is not such a file (no name or type, a port out of range).
std::optional<ServiceFile> parse_service_file(std::string_view json);
std::string service_file_json(const ServiceFile& file);

// Writes the file whole into `folder` under `file_name` (a ".json" name):
// through a hidden temporary file and a rename, so a browser never reads half
// of it. The folder is made when missing. Empty on success, else the error.
std::string write_service_file(const std::string& folder, const std::string& file_name, const ServiceFile& file);

// The folder the service folder's fake uses instead of Avahi: the value of
// ORVANTA_SERVICE_DIRECTORY, empty when it is not set.
std::string service_directory();

// Avahi's rule for another name after a collision: "Name" → "Name #2",
// "Name #2" → "Name #3".
std::string alternative_service_name(const std::string& name);

}  // namespace orvanta::discovery
