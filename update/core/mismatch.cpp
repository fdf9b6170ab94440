/*
 * Compares three strings of an app's Info.plist with the expected ones and words the first
 * difference as a sentence for the user.
 */
#include "update/core/mismatch.h"

#include "update/core/versions.h"

namespace orvanta::update {

std::optional<std::string> orvanta_update_mismatch(const orvanta::bundle::PlistStrings& info,
                                                   const std::optional<std::string>& bundleId,
                                                   const std::string& environment,
                                                   const std::optional<std::string>& version) {
  // A missing key reads as an empty string, so it is treated just like an empty value.
  auto member = [&info](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  const std::string id = member("CFBundleIdentifier");
  // With no expected identifier, only an app that has none itself gets past this test.
  if (id != bundleId.value_or(""))
    return "The download is a different app (" + (id.empty() ? std::string("no bundle id") : id) + "), not " +
           bundleId.value_or("this one") + ".";
  const std::string env = member("OrvantaOnlineEnv");
  if (!environment.empty() && env != environment)
    return "The download was built for " + (env.empty() ? std::string("an unknown") : env) + " environment, not " +
           environment + ".";
  const std::string v = member("CFBundleShortVersionString");
  // Equality is what compare_versions says, not equal text. An expected version that is not set is
  // compared as an empty string.
  if (compare_versions(v, version.value_or("")) != 0)
    return "The download is version " + (v.empty() ? std::string("unknown") : v) + ", not " + version.value_or("?") +
           ".";
  return std::nullopt;
}

}  // namespace orvanta::update
