/*
 * Unpacks a signed image into a folder beside it and words the steps for replacing the app by
 * hand. unpackBesideImage checks and extracts through one ImageFile, and the app path it returns
 * is what manualInstallSteps takes as its first argument.
 */
#include "update/core/manual.h"

#include <cctype>
#include <sys/stat.h>

#include "update/core/install.h"
#include "update/core/tree.h"

namespace orvanta::update {

std::string besideImageFolder(const std::string& imagePath) {
  std::string p = imagePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.size() > 4) {
    std::string tail = p.substr(p.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name that is only ".dmg" keeps it: "/x/.dmg" gives "/x/.dmg.unpacked", not "/x/". The size
    // test above makes the fifth character from the end exist.
    if (tail == ".dmg" && p[p.size() - 5] != '/') return p.substr(0, p.size() - 4);
  }
  return p + ".unpacked";
}

std::optional<std::string> unpackBesideImage(const std::string& imagePath, const std::string& appName,
                                             const PublicKey& key, const ExtractLimits& limits, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const std::string folder = besideImageFolder(imagePath);
  // This comes before the image is opened, so an earlier unpacked copy is gone even when the image
  // is then refused.
  if (pathExists(folder) && !removeTree(folder)) return *why = "cannot remove " + folder, std::nullopt;
  ImageFile image;
  if (!image.open(imagePath)) return *why = "cannot read " + imagePath, std::nullopt;
  if (!image.signedBy(key)) return *why = "the image is not signed by the maker's key", std::nullopt;
  // mkdir fails if the name exists, so extraction starts in a new folder, open to this user only.
  if (::mkdir(folder.c_str(), 0700) != 0) return *why = "cannot make " + folder, std::nullopt;
  const std::string app = folder + "/" + appName;
  // A good signature does not say which app is inside, so the expected folder is looked for as
  // well.
  if (!image.extractTo(folder, limits, why) || !isFolder(app)) {
    if (why->empty()) *why = "it does not hold " + appName;
    removeTree(folder);
    return std::nullopt;
  }
  return app;
}

std::string shellQuoted(const std::string& path) {
  std::string out = "'";
  // Inside single quotes the shell gives meaning only to the closing quote, so no other character
  // needs care.
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string manualInstallSteps(const std::string& unpackedApp, const std::string& appPath, bool folderWritable) {
  std::string text = "The new version is in " + parentFolder(unpackedApp) +
                     ", shown in the file manager. Quit Orvanta Tether, replace the folder " + appPath +
                     " with it, then open it again.";
  // "&&" lets the copy run only once the old folder is removed, and "--" ends the options.
  if (!folderWritable)
    text += "\n\nThis user can't change " + parentFolder(appPath) + ". An administrator can run in a terminal:\nsudo rm -rf -- " +
            shellQuoted(appPath) + " && sudo cp -R -- " + shellQuoted(unpackedApp) + " " + shellQuoted(appPath);
  return text;
}

}  // namespace orvanta::update
