#pragma once
// A share on 127.0.0.1 with the test's thread as its main thread, a time
// moved by hand, preferences in memory and a Target Folder in the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "deliver_inbox.h"
#include "ipad/core/share.h"
#include "ipad_client.h"
#include "manual_time.h"
#include "memory_preferences.h"
#include "sandbox_home.h"

namespace orvanta::test {

class RecordingAnnouncer : public orvanta::ipad::Announcer {
 public:
  struct Call {
    std::string name;
    uint16_t port;
    std::string id;
  };
  void announce(const std::string& name, uint16_t port, const std::string& id) override {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back({name, port, id});
    on_ = true;
  }
  void withdraw() override {
    std::lock_guard<std::mutex> l(mu_);
    on_ = false;
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy, so the test can inspect it while further announcements arrive.
    return calls_;
  }
  bool on() {
    std::lock_guard<std::mutex> l(mu_);
    return on_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
  bool on_ = false;
};

class ShareFixture : public testing::Test {
 protected:
  void SetUp() override {
    target = makeTempDir("target");
    keysPath = makeTempDir("data") + "/com.orvanta.tether/ipad-pairings.txt";
    setRoot(target);
  }
  void TearDown() override {
    // The share goes first, so what is left in the inbox runs while the fixture's members still
    // exist.
    share.reset();
    main.runDelivered();
  }

  void setRoot(std::optional<std::string> root) {
    std::lock_guard<std::mutex> l(rootMu);
    rootValue = std::move(root);
  }

  orvanta::ipad::ShareSetup setup() {
    orvanta::ipad::ShareSetup s;
    s.main = main.deliver();
    // Captures the id of the calling thread, so setup() must be called on the thread that is to
    // count as main.
    s.onMainThread = [id = std::this_thread::get_id()] { return std::this_thread::get_id() == id; };
    s.announcer = announcer;
    s.time = time;
    s.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port; client() reads the real one from the share.
    s.port = "0";
    s.version = "7.04";
    s.computerName = [] { return std::string("studio"); };
    s.chunkSent = [this](std::size_t n) {
      std::lock_guard<std::mutex> l(rootMu);
      chunks.push_back(n);
    };
    return s;
  }

  std::shared_ptr<OrvantaIPadShare> make(orvanta::ipad::ShareSetup s) {
    // The folder is looked up on each call, so setRoot() also affects a share that is already
    // made.
    return OrvantaIPadShare::create(
        [this]() -> std::optional<std::string> {
          std::lock_guard<std::mutex> l(rootMu);
          return rootValue;
        },
        keysPath, prefs, std::nullopt, std::move(s));
  }

  // A share that listens, with a code.
  void start(orvanta::ipad::ShareSetup s) {
    share = make(std::move(s));
    share->setEnabled(true);
    // Startup ends either with a port or with a problem, so a test of a failed start does not wait
    // for the timeout.
    ASSERT_TRUE(main.runUntil([&] { return share->port() != 0 || share->problem(); }));
  }
  void start() { start(setup()); }

  // Waits until the main side has heard everything the queue did before now.
  void settle() {
    bool done = false;
    share->syncOnQueueForTesting([] {});
    share->syncOnQueueForTesting([] {});
    // Posted after both queue passes, so it lines up behind what they sent to main.
    main.deliver()([&] { done = true; });
    ASSERT_TRUE(main.runUntil([&] { return done; }));
  }

  IPadClient client() { return IPadClient(share->port()); }

  std::string pairBody(const std::string& code, const std::string& device = "Anna's iPad") {
    // Nothing is escaped: a quote or backslash in an argument changes the JSON.
    return "{\"code\":\"" + code + "\",\"device\":\"" + device + "\"}";
  }
  std::optional<Response> pairWith(IPadClient& c, const std::string& body) {
    return c.send(IPadClient::request("POST", "/v1/pair", {{"Content-Type", "application/json"}}, body));
  }
  // A token from a real pairing.
  std::string pair(const std::string& device = "Anna's iPad") {
    IPadClient c = client();
    auto r = pairWith(c, pairBody(share->code(), device));
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    // EXPECT does not stop the function, and substr would throw on a body shorter than the prefix.
    if (!r || r->status != 200) return {};
    const std::string prefix = "{\"token\":\"";
    // The prefix is 10 characters, so the token is characters 10 to 73 of the body.
    return r->body.substr(prefix.size(), 64);
  }

  void writeFile(const std::string& rel, const std::string& bytes) {
    const std::string path = target + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  Inbox main;
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
  std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
  std::string target, keysPath;
  // Guards both rootValue and chunks.
  std::mutex rootMu;
  std::optional<std::string> rootValue;
  std::vector<std::size_t> chunks;
  // Declared last, so it is destroyed before the members its callbacks use.
  std::shared_ptr<OrvantaIPadShare> share;
};

}  // namespace orvanta::test
