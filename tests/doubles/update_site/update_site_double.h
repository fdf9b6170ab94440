#pragma once
// The stand-in for the maker's update site: HTTPS on 127.0.0.1 with a CA made
// at start, serving a folder (the feed at /orvanta-tether/update-feed as
// application/json, everything else as application/octet-stream) under the
// update host and its "cdn." sibling. Rules change what a path answers
// (status, redirect, content type, an announced size, a stalled or dripped
// body); every
// request is recorded and logged to <state>/requests.jsonl.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

struct UpdateSiteRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string host;  // the Host header without a port
  std::map<std::string, std::string> headers;  // lower-case names
  int status = 0;
};

struct UpdateSiteRule {
  std::string path;  // exact, or a prefix ending in "*"
  std::optional<int> status;
  std::optional<std::string> location;     // sent as Location (status 302 unless given)
  std::optional<std::string> contentType;  // instead of the path's own
  std::optional<std::string> body;         // instead of the file
  std::optional<std::uint64_t> announce;   // Content-Length sent instead of the real one; the body then stops
  bool stall = false;                      // the head and half the body, then nothing
  double drip = 0;                         // seconds between the body's bytes, sent one at a time
  int count = 0;                           // requests it applies to; 0: all
};

class UpdateSiteDouble {
 public:
  struct Options {
    std::string stateDir;  // made under TMPDIR when empty
    std::string host = "updates.orvanta.test";
    std::string root;      // the served folder
    std::uint16_t port = 0;
    // The certificate's names; by default the host, "cdn.<host>" and 127.0.0.1.
    std::vector<std::string> certificateNames;
  };
  explicit UpdateSiteDouble(Options options);
  ~UpdateSiteDouble();
  UpdateSiteDouble(const UpdateSiteDouble&) = delete;
  UpdateSiteDouble& operator=(const UpdateSiteDouble&) = delete;

  bool start(std::string* error);
  void stop();

  void addRule(const UpdateSiteRule& rule);
  void clearRules();
  std::vector<UpdateSiteRequest> requests() const;

  std::uint16_t port() const;
  const std::string& host() const { return options_.host; }
  std::string cdnHost() const { return "cdn." + options_.host; }
  std::string caFile() const { return options_.stateDir + "/ca.pem"; }
  const std::string& stateDir() const { return options_.stateDir; }
  const std::string& root() const { return options_.root; }
  // Every host name to this listener: "host:443:127.0.0.1:port,cdn.host:443:…".
  std::string connectTo() const;
  // ORVANTA_UPDATE_HOST, ORVANTA_UPDATE_CONNECT_TO and ORVANTA_UPDATE_CA_FILE.
  void exportEnvironment() const;

  // For the server (any thread).
  struct Answer {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string file;      // streamed when set
    std::string body;      // else this
    std::optional<std::uint64_t> announce;
    bool stall = false;
    double drip = 0;
  };
  Answer answer(UpdateSiteRequest& request);

 private:
  struct Server;
  Options options_;
  std::unique_ptr<Server> server_;
  mutable std::mutex mu_;
  std::vector<UpdateSiteRule> rules_;
  std::vector<UpdateSiteRequest> requests_;
};

// A fresh CA and a server certificate it issued, as PEM texts (for tests of
// another CA).
std::string update_site_other_ca_pem();

}  // namespace orvanta::test
