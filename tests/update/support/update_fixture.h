#pragma once
// Apps, keys and update images made at run time for the update tests.
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle/plist.h"
#include "update/core/signing.h"

namespace orvanta::test {

// "<folder>/<name>" laid out like an install: bin/orvanta-tether (a small
// shell script), libexec/, lib/ with a versioned library and its link,
// share/, and Contents/Info.plist with these values (an absent one is left out).
struct AppSpec {
  std::string name = "Orvanta Tether.app";
  std::optional<std::string> identifier = std::string("com.orvanta.tether");
  std::optional<std::string> version = std::string("7.5");
  std::optional<std::string> environment = std::string("prod");
  std::uint64_t payloadBytes = 4096;  // bytes of lib/liborvanta.so.1
};
std::string makeApp(const std::string& folder, const AppSpec& spec);
void writePlist(const std::string& app, const orvanta::bundle::PlistStrings& values);

// Seals the app and packs it into an image at `out`.
bool packApp(const std::string& app, const orvanta::update::SigningKey& key, const std::string& out);

// One archive entry of a hand-made payload.
struct TarEntry {
  std::string path;
  char type = 'f';  // 'f' file, 'd' folder, 'l' link, 'h' hard link, 'c' character device, 'p' FIFO
  unsigned mode = 0644;
  std::string data;
  std::string target;  // links
  std::int64_t announcedSize = -1;  // the header's size when not the data's
  // A sparse file: its regions (offset, length), `data` holding their bytes
  // one after another, `announcedSize` its whole length.
  std::vector<std::pair<std::int64_t, std::int64_t>> sparse;
};
// The gzip tar of the entries (no filter when gzip is false).
std::string tarPayload(const std::vector<TarEntry>& entries, bool gzip = true);

// Every entry below the folder, relative, sorted (folders end in "/").
std::vector<std::string> treeBelow(const std::string& folder);

void writeText(const std::string& path, const std::string& text);

}  // namespace orvanta::test
