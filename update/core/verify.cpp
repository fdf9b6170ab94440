/*
 * Checks a downloaded update image and, for an in-place install, leaves a checked copy beside the
 * running app. Control runs in one line: signature, private work folder, unpacking, then name,
 * Info.plist and seal of the app, then the staged copy with the same Info.plist and seal tests.
 * The first failure sets the result's text and skips the rest, while the cleanup at the end runs
 * for each outcome once the work folder exists.
 */
#include "update/core/verify.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle/plist.h"
#include "update/core/install.h"
#include "update/core/mismatch.h"
#include "update/core/seal.h"
#include "update/core/tree.h"

namespace orvanta::update {

VerifyResult verifyUpdate(const VerifyRequest& rq, const VerifyEnv& env) {
  auto log = [&env](const std::string& line) {
    if (env.log) env.log(line);
  };
  VerifyResult r;
  const std::string notOpened = "The download could not be opened.";

  // The image's own signature, before anything reads its payload.
  ImageFile image;
  if (!env.key || !image.open(rq.imagePath) || !image.signedBy(*env.key)) {
    r.failure = "The download is not signed by Orvanta, Inc.";
    return r;
  }
  // (The system's assessment of the image has no counterpart here.)

  const std::string work = env.tempDir + "/OrvantaTetherUpdate-" + uuidString();
  const std::string mount = work + "/mount";
  // mkdir refuses a name that exists, so the unpacking starts in an empty folder made by this
  // call.
  if (!makeFolders(work, 0700) || ::mkdir(mount.c_str(), 0700) != 0) {
    r.failure = notOpened;
    ::rmdir(work.c_str());
    return r;
  }

  std::optional<std::string> staging, staged;
  bool stagedNeedsTrash = false;
  // The steps sit in a lambda so that an early return still reaches the cleanup below.
  [&] {
    std::string why;
    if (!image.extractTo(mount, env.limits, &why)) {
      log("[Orvanta][UPDATE] the download was refused while unpacking: " + why);
      r.failure = notOpened;
      return;
    }
    const std::string app = mount + "/" + rq.appName;
    if (!isFolder(app)) {
      r.failure = "The download does not hold " + rq.appName + ". It may be the other environment's build.";
      return;
    }
    const auto info = orvanta::bundle::readPlistStrings(app + "/Contents/Info.plist").value_or(orvanta::bundle::PlistStrings{});
    if (auto m = orvanta_update_mismatch(info, rq.bundleId, rq.environment, rq.version)) {
      r.failure = m;
      return;
    }
    if (auto seal = sealMismatch(app, rq.bundleId.value_or(""), *env.key)) {
      log("[Orvanta][UPDATE] the app in the download does not check out: " + *seal);
      r.failure = "The app in the download is not signed by Orvanta, Inc. as " + rq.bundleId.value_or("") + ".";
      return;
    }
    // (Nor has the system's assessment of the app.)
    if (!rq.appPath) return;
    if (env.beforeStaging) env.beforeStaging(app);

    std::string tmpl = parentFolder(*rq.appPath) + "/.orvanta-update-XXXXXX";
    // mkdtemp overwrites the X characters in place, so tmpl names the real folder from here on.
    if (!mkdtemp(tmpl.data())) {
      log("[Orvanta][UPDATE] no staging folder beside " + *rq.appPath + ": " + std::strerror(errno));
      r.failure = "The new version could not be copied next to this one.";
      return;
    }
    staging = tmpl;
    // Set before copying, so the cleanup can find a half-made copy.
    staged = tmpl + "/" + rq.appName;
    if (!copyTree(app, *staged, &why)) {
      log("[Orvanta][UPDATE] copying the new version out failed: " + why);
      r.failure = "The new version could not be copied out of the download.";
      stagedNeedsTrash = true;
      return;
    }
    const auto stagedInfo =
        orvanta::bundle::readPlistStrings(*staged + "/Contents/Info.plist").value_or(orvanta::bundle::PlistStrings{});
    // The copy is what gets installed, so it has to pass by itself; the seal is read only when
    // Info.plist fits.
    std::optional<std::string> again = orvanta_update_mismatch(stagedInfo, rq.bundleId, rq.environment, rq.version);
    if (!again) again = sealMismatch(*staged, rq.bundleId.value_or(""), *env.key);
    if (again) {
      log("[Orvanta][UPDATE] the copied app does not check out: " + *again);
      r.failure = "The copied app did not check out.";
      stagedNeedsTrash = true;
      return;
    }
    r.staged = staged;
  }();

  // The failed copy leaves first, because rmdir removes only an empty staging folder. On success
  // that folder stays for the caller to install from.
  if (stagedNeedsTrash && staged && pathExists(*staged) && env.trash) env.trash(*staged);
  if (r.failure && staging) ::rmdir(staging->c_str());
  // "Detach": the unpacked tree goes; then the two folders, when empty.
  removeTree(mount);
  ::rmdir(work.c_str());
  return r;
}

}  // namespace orvanta::update
