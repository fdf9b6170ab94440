#pragma once
// The verification of a downloaded image, off the main thread: the image's
// signature, its unpacking into a private folder, the app in it (name,
// Info.plist, seal), and for an in-place install a staged copy beside the
// running app, checked again. Nothing outside the private folders and the
// staging folder changes; both private folders are gone afterwards.
#include <functional>
#include <optional>
#include <string>

#include "update/core/image.h"
#include "update/core/signing.h"

namespace orvanta::update {

struct VerifyRequest {
  std::string imagePath;
  std::string version;
  std::optional<std::string> bundleId;
  std::string environment;  // "prod"
  std::string appName;      // the running app's folder name
  std::optional<std::string> appPath;  // only for the in-place route
};

struct VerifyEnv {
  std::optional<PublicKey> key;  // the maker's; none fails every image
  std::string tempDir;           // where "OrvantaTetherUpdate-<uuid>" is made
  ExtractLimits limits;
  // Moves a path to the Trash; false (and a log line of its own) on failure.
  std::function<bool(const std::string&)> trash;
  std::function<void(const std::string&)> log;
  // Tests change the unpacked app here, after its checks and before its copy.
  std::function<void(const std::string& mountedApp)> beforeStaging;
};

struct VerifyResult {
  std::optional<std::string> failure;
  std::optional<std::string> staged;
};

VerifyResult verifyUpdate(const VerifyRequest& request, const VerifyEnv& env);

}  // namespace orvanta::update
