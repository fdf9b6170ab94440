#pragma once
// The update site over HTTPS (libcurl, TLS always verified): the feed request
// and the image download with its own redirect loop. The build carries the
// update host (empty: updates are not published yet) and the maker's public
// key. In a build for tests (ORVANTA_TEST_OVERRIDES) ORVANTA_UPDATE_HOST,
// ORVANTA_UPDATE_CONNECT_TO ("host:443:127.0.0.1:port", comma-separated),
// ORVANTA_UPDATE_CA_FILE (only that CA is trusted then) and
// ORVANTA_UPDATE_PUBLIC_KEY (a PEM file) replace them, for a double; any
// other build never reads them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/core/feed.h"
#include "update/core/signing.h"

namespace orvanta::update {

struct UpdateSite {
  std::string host;
  std::vector<std::string> connectTo;
  std::string caFile;
  // Seconds without a byte (and to connect), and for a whole transfer: a
  // feed that drips is given up like a silent one.
  double feedTimeout = 15;
  double feedDeadline = 60;
  double downloadIdleTimeout = 60;
  double downloadTimeout = 3600;
  std::uint64_t maxDownloadBytes = 2'000'000'000;
};

// The build's values (in a build for tests, with the environment's replacements).
UpdateSite builtUpdateSite();
// The maker's key: the build's, or in a build for tests the file
// ORVANTA_UPDATE_PUBLIC_KEY names (`note` then says so, for the log). None
// when neither gives an Ed25519 key.
std::optional<PublicKey> makerPublicKey(std::string* note);

// GET of the feed address (redirects followed, https only); blocks.
FeedResponse fetchFeed(const UpdateSite& site, const std::string& url, const std::string& userAgent,
                       const std::atomic<bool>* cancel = nullptr);

// One image download on a thread of the shared pool. Every redirect's
// address and the final address pass `allowed` or the transfer ends there;
// the body goes to a temporary in the destination's folder and is moved to
// the destination only for a 200 answer that is not a web page.
class UpdateDownload : public std::enable_shared_from_this<UpdateDownload> {
 public:
  std::function<bool(const std::string& url)> allowed;
  std::function<void(double fraction)> onProgress;  // -1 while the size is unknown
  std::function<void(const std::optional<std::string>& path, const std::optional<std::string>& error)> onDone;
  std::function<void(const std::string& line)> log;
  std::string destination;
  std::string userAgent;

  explicit UpdateDownload(UpdateSite site) : site_(std::move(site)) {}
  void start(const std::string& url);
  // onDone never comes after this.
  void cancel();
  bool allowsRedirectTo(const std::optional<std::string>& url) const;
  // Runs onDone once; later calls and calls after cancel do nothing.
  void finishWithPath(const std::optional<std::string>& path, const std::optional<std::string>& error);
  bool finished() const;

 private:
  void run(const std::string& url);
  UpdateSite site_;
  mutable std::mutex mu_;
  bool finished_ = false;
  std::atomic<bool> cancelled_{false};
};

}  // namespace orvanta::update
