/*
 * Writes small app trees to disk, seals and packs them, and builds tar archives in memory from
 * entries described one by one. makeApp puts its text files, its library and its plist in place
 * through writeText, and packApp later reads the plist back from disk, so a plist rewritten
 * between the two calls decides which identifier is sealed. tarPayload is separate from that path
 * and passes on sizes, modes and links as given, even when they disagree with the data.
 */
#include "update_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "update/core/image.h"
#include "update/core/seal.h"

namespace fs = std::filesystem;

namespace orvanta::test {

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void writePlist(const std::string& app, const orvanta::bundle::PlistStrings& values) {
  writeText(app + "/Contents/Info.plist", orvanta::bundle::plistText(values));
}

std::string makeApp(const std::string& folder, const AppSpec& spec) {
  const std::string app = folder + "/" + spec.name;
  fs::create_directories(app + "/bin");
  fs::create_directories(app + "/libexec/orvanta-tether");
  fs::create_directories(app + "/share/orvanta-tether/legal");
  writeText(app + "/bin/orvanta-tether", "#!/bin/sh\necho orvanta\n");
  ::chmod((app + "/bin/orvanta-tether").c_str(), 0755);
  writeText(app + "/libexec/orvanta-tether/orvanta_cpp_worker", "#!/bin/sh\n");
  ::chmod((app + "/libexec/orvanta-tether/orvanta_cpp_worker").c_str(), 0755);
  std::string bytes(spec.payloadBytes, '\0');
  // A fixed pattern, so equal sizes give equal libraries: byte 0 is 7, byte 1 is 138, byte 2 is
  // 269 & 0xFF = 13. It repeats every 256 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  writeText(app + "/lib/liborvanta.so.1", bytes);
  // The target is relative, so the link still resolves after the app is moved. create_symlink
  // throws when the link exists, so each app needs a fresh place.
  fs::create_symlink("liborvanta.so.1", app + "/lib/liborvanta.so");
  writeText(app + "/share/orvanta-tether/legal/EULA.md", "# Agreement\n");
  orvanta::bundle::PlistStrings info{{"CFBundleName", "Orvanta Tether"}};
  if (spec.identifier) info["CFBundleIdentifier"] = *spec.identifier;
  if (spec.version) info["CFBundleShortVersionString"] = *spec.version;
  if (spec.environment) info["OrvantaOnlineEnv"] = *spec.environment;
  writePlist(app, info);
  return app;
}

bool packApp(const std::string& app, const orvanta::update::SigningKey& key, const std::string& out) {
  // A plist that cannot be read counts as an empty one, and the app is then sealed with an empty
  // identifier.
  const auto info = orvanta::bundle::readPlistStrings(app + "/Contents/Info.plist").value_or(orvanta::bundle::PlistStrings{});
  auto it = info.find("CFBundleIdentifier");
  std::string why;
  return orvanta::update::sealApp(app, it == info.end() ? "" : it->second, key, &why) &&
         orvanta::update::writeImage(app, out, key, &why);
}

std::string tarPayload(const std::vector<TarEntry>& entries, bool gzip) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The whole archive must fit in these 64 << 20 = 67,108,864 bytes; libarchive writes straight
  // into them and counts in used.
  std::vector<char> buf(64 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.path.c_str());
    archive_entry_set_perm(e, t.mode);
    switch (t.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.target.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.target.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        // With 5 bytes of data, announcedSize 100 puts 100 in the header and -1 puts 5; 0 is an
        // announced size too.
        archive_entry_set_size(e, t.announcedSize >= 0 ? t.announcedSize : static_cast<std::int64_t>(t.data.size()));
        for (const auto& [offset, length] : t.sparse) archive_entry_sparse_add_entry(e, offset, length);
    }
    archive_write_header(a, e);
    if (t.type == 'f' && !t.data.empty()) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the filter and the end of the archive, so used is final only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

std::vector<std::string> treeBelow(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), folder).string();
    // is_directory follows links, so the second test keeps the slash off a link to a folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
    out.push_back(rel);
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvanta::test
