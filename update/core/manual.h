#pragma once
// The route by hand, where the app cannot replace itself: the verified image
// unpacked beside itself, and what the person does with the copy.
#include <optional>
#include <string>

#include "update/core/image.h"
#include "update/core/signing.h"

namespace orvanta::update {

// "<folder>/OrvantaTether-99.0" for "<folder>/OrvantaTether-99.0.dmg" (any
// case of ".dmg"; another name gets ".unpacked" added).
std::string besideImageFolder(const std::string& imagePath);

// Unpacks the image, whose signature is checked again on the file as it is
// now, into the folder beside it (anything there before is removed first);
// the unpacked app's path, or none with the reason. Nothing is left behind
// on a failure.
std::optional<std::string> unpackBesideImage(const std::string& imagePath, const std::string& appName,
                                             const PublicKey& key, const ExtractLimits& limits, std::string* why);

// The path in single quotes for a shell ('it'\''s').
std::string shellQuoted(const std::string& path);

// How to put the unpacked copy at the app's place; with the command for an
// administrator when this user cannot change the folder the app is in.
std::string manualInstallSteps(const std::string& unpackedApp, const std::string& appPath, bool folderWritable);

}  // namespace orvanta::update
