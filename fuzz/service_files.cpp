// One file of the service folder, the discovery layer's stand-in for the
// network: the input is the file's text. A file that reads is written back
// (through the folder's own writer) and reads back as the same service, its
// TXT entries as TXT record data included.
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "platform/discovery/records.h"

namespace discovery = orvanta::discovery;
using orvanta::fuzz::require;

namespace {

bool same(const discovery::ServiceFile& a, const discovery::ServiceFile& b) {
  return a.name == b.name && a.type == b.type && a.host == b.host && a.port == b.port && a.addresses == b.addresses &&
         a.txt == b.txt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = orvanta::fuzz::scratchDir() + "/services";
  const auto file = discovery::parse_service_file(orvanta::fuzz::asText(data, size));
  if (!file) return 0;
  require(!file->name.empty() && !file->type.empty(), "a service without a name or type");
  require(file->type == discovery::normalized_type(file->type), "a type not normalized");

  const auto again = discovery::parse_service_file(discovery::service_file_json(*file));
  require(again && same(*file, *again), "a service file does not read back as written");

  require(discovery::write_service_file(folder, "fuzz.json", *file).empty(), "the service file cannot be written");
  std::ifstream in(folder + "/fuzz.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto fromDisk = discovery::parse_service_file(text.str());
  require(fromDisk && same(*file, *fromDisk), "a service file written to the folder reads otherwise");

  // Its TXT entries as a browser would deliver them.
  discovery::TxtEntries fitting;
  for (const auto& [key, value] : file->txt)
    if (!key.empty() && key.find('=') == std::string::npos && key.size() + 1 + value.size() <= 255)
      fitting.emplace_back(key, value);
  require(discovery::txt_entries(discovery::txt_data(fitting)) == fitting, "TXT entries do not read back");
  return 0;
}
