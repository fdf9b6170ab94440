// Browsing, resolving, following and advertising through the service folder
// that stands in for Avahi in tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/discovery/discovery.h"
#include "main_loop.h"
#include "sandbox_home.h"

using namespace orvanta::discovery;
using orvanta::test::settle;
using orvanta::test::until;

namespace {

// Ends in a dot while the service files below write the type without one; both spellings must
// match.
const char* kHubs = "_orvanta-production._tcp.";

ServiceFile hub(const std::string& name, TxtEntries txt = {{"id", "h1"}, {"album", "101"}, {"key", "k"}}) {
  ServiceFile f;
  f.name = name;
  f.type = "_orvanta-production._tcp";
  f.host = "127.0.0.1";
  f.port = 8123;
  f.txt = std::move(txt);
  return f;
}

// Gives each test a service folder of its own through ORVANTA_SERVICE_DIRECTORY and collects what
// one browser reports. The put and drop helpers rescan the folder themselves, so once a browser is
// running a test can check the reports right after the call, without waiting for the folder watch.
class ServiceFolder : public testing::Test {
 protected:
  void SetUp() override {
    // The inner folder is only named here, not created, so the tests start from a folder that does
    // not exist yet.
    folder = orvanta::test::makeTempDir("services") + "/services";
    setenv("ORVANTA_SERVICE_DIRECTORY", folder.c_str(), 1);
  }
  void TearDown() override { unsetenv("ORVANTA_SERVICE_DIRECTORY"); }

  void put(const std::string& file, const ServiceFile& f) {
    // A failed ASSERT returns from this helper only; the test body goes on with the failure
    // recorded.
    ASSERT_EQ(write_service_file(folder, file, f), "");
    rescan_service_folder();
  }
  // Writes text as it stands, for contents that write_service_file would not produce, such as
  // broken JSON. The temporary stream closes at the end of its statement, so the rescan sees the
  // whole text.
  void putText(const std::string& file, const std::string& text) {
    std::ofstream(folder + "/" + file) << text;
    rescan_service_folder();
  }
  void drop(const std::string& file) {
    ASSERT_EQ(::unlink((folder + "/" + file).c_str()), 0);
    rescan_service_folder();
  }
  void startBrowsing(const char* type = kHubs) {
    browser = browse(type, {[this](const std::shared_ptr<Service>& s) { found.push_back(s); },
                            [this](const std::shared_ptr<Service>& s) { removed.push_back(s); }});
  }
  // Runs the loop until one of the two callbacks has answered, and returns nothing when the
  // resolve failed. The first service must already have been found, or at(0) throws.
  std::optional<Resolved> resolveFirst(std::string* error = nullptr) {
    std::optional<Resolved> got;
    bool failed = false;
    found.at(0)->resolve(
        10, [&](const Resolved& r) { got = r; },
        [&](const std::string& e) {
          failed = true;
          if (error) *error = e;
        });
    EXPECT_TRUE(until([&] { return got || failed; }));
    return got;
  }

  std::string folder;
  std::unique_ptr<Browser> browser;
  std::vector<std::shared_ptr<Service>> found, removed;
};

TEST_F(ServiceFolder, AFileIsFoundResolvedFollowedAndRemoved) {
  put("hub.json", hub("Hub A"));
  put("other.json", [] {
    auto f = hub("Other");
    f.type = "_other._tcp";
    return f;
  }());
  putText(".half.json.tmp", "{");
  // The type matches what is browsed for, so only the file's extension can keep this one out.
  putText("notes.txt", R"({"name":"Notes","type":"_orvanta-production._tcp"})");
  startBrowsing();
  EXPECT_TRUE(found.empty()) << "never inside the call that started it";
  ASSERT_TRUE(until([&] { return !found.empty(); }));
  settle();
  ASSERT_EQ(found.size(), 1u) << "another type, hidden and non-json files are no services";
  EXPECT_EQ(found[0]->name(), "Hub A");

  auto r = resolveFirst();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ipv4, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(r->port, 8123);
  EXPECT_EQ(txt_entries(r->txt), (TxtEntries{{"id", "h1"}, {"album", "101"}, {"key", "k"}}));

  std::vector<std::string> changes;
  found[0]->monitor([&](const std::string& txt) { changes.push_back(txt); });
  put("hub.json", hub("Hub A", {{"id", "h1"}, {"album", "202"}, {"key", "k"}}));
  // The loop has not run since the put, so the change was reported inside the rescan itself.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(txt_value(changes[0], "album"), "202");

  auto samePortMoved = hub("Hub A", {{"id", "h1"}, {"album", "202"}, {"key", "k"}});
  // Only the port differs from the file before, and the TXT record is equal, so the monitor must
  // stay quiet.
  samePortMoved.port = 9000;
  put("hub.json", samePortMoved);
  putText("hub.json", "{\"name\": \"Hub A\", \"ty");  // caught half written
  EXPECT_EQ(changes.size(), 1u) << "only a TXT record that differs is a change";
  EXPECT_TRUE(removed.empty()) << "a file caught half written reads as it was";

  drop("hub.json");
  ASSERT_EQ(removed.size(), 1u);
  // Pointers are compared, not names: a caller can use the pointer it was given to find its own
  // entry again.
  EXPECT_EQ(removed[0], found[0]) << "the removal brings the object that was found";
  put("hub.json", hub("Hub A", {{"album", "303"}}));
  EXPECT_EQ(changes.size(), 1u) << "a service gone follows nothing";
  ASSERT_EQ(found.size(), 2u) << "its return is a new service";
  EXPECT_NE(found[1], found[0]);
}

// Writes and unlinks directly instead of through put and drop, so no rescan is asked for and both
// reports have to come from the watch on the folder.
TEST_F(ServiceFolder, TheFolderIsWatched) {
  startBrowsing();
  settle();
  ASSERT_EQ(write_service_file(folder, "late.json", hub("Late")), "");
  ASSERT_TRUE(until([&] { return found.size() == 1; }));
  ASSERT_EQ(::unlink((folder + "/late.json").c_str()), 0);
  ASSERT_TRUE(until([&] { return removed.size() == 1; }));
}

TEST_F(ServiceFolder, AddressesComeInTheFilesOrderAndOnlyIPv4) {
  struct Case {
    std::vector<std::string> addresses;
    std::string host;
    // The third case has a usable host but lists only ::1, and still fails: the host is not a
    // fallback once addresses are listed.
    std::vector<std::string> ipv4;  // empty: the resolve fails
  } cases[] = {
      {{"127.0.0.1", "192.168.1.20"}, "hub.local", {"127.0.0.1", "192.168.1.20"}},
      {{"::1", "10.0.0.7"}, "hub.local", {"10.0.0.7"}},
      {{"::1"}, "127.0.0.1", {}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    auto f = hub("Hub");
    f.addresses = c.addresses;
    f.host = c.host;
    put("hub.json", f);
    // Cleared after the put, because the browser of the previous case is still alive during that
    // rescan. What comes next is the new browser's report, which resolveFirst takes at index 0.
    found.clear();
    startBrowsing();
    ASSERT_TRUE(until([&] { return !found.empty(); }));
    std::string error;
    auto r = resolveFirst(&error);
    if (c.ipv4.empty()) {
      EXPECT_FALSE(r) << c.host;
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(r) << error;
      EXPECT_EQ(r->ipv4, c.ipv4);
    }
  }
}

TEST_F(ServiceFolder, NothingRunsAfterStopOrTheEndOfTheBrowser) {
  put("a.json", hub("A"));
  put("b.json", hub("B"));
  // The first find ends the browsing: B is never reported.
  browser = browse(kHubs, {[this](const std::shared_ptr<Service>& s) {
                             found.push_back(s);
                             // Destroys the browser from inside its own callback while the second
                             // service is still to be reported.
                             browser.reset();
                           },
                           nullptr});
  ASSERT_TRUE(until([&] { return !found.empty(); }));
  settle();
  EXPECT_EQ(found.size(), 1u);

  bool ran = false;
  found[0]->resolve(10, [&](const Resolved&) { ran = true; }, [&](const std::string&) { ran = true; });
  // The resolve answers through the loop, which has not run yet, so stop comes before either
  // callback. The service itself outlives its browser because found shares ownership of it.
  found[0]->stop();
  settle();
  EXPECT_FALSE(ran);
}

TEST_F(ServiceFolder, AnAdvertisementIsAFileOfItsOwnAndTakesAnotherNameWhenTaken) {
  const TxtEntries txt{{"v", "1"}, {"id", "X"}, {"host", "studio.local"}, {"port", "47815"}};
  std::vector<std::string> published;
  auto handlers = AdvertiseHandlers{[&](const std::string& n) { published.push_back(n); },
                                    [](const std::string& e) { ADD_FAILURE() << e; }};
  auto first = advertise("Orvanta Tether on studio", "_orvanta-tether._tcp", 47815, txt, handlers);
  auto second = advertise("Orvanta Tether on studio", "_orvanta-tether._tcp", 47816, txt, handlers);
  auto otherType = advertise("Orvanta Tether on studio", "_another._tcp", 1, txt, handlers);
  ASSERT_TRUE(until([&] { return published.size() == 3; }));
  // Names collide only within one type: the second advertisement moves on to #2, while the one of
  // another type keeps the plain name.
  EXPECT_EQ(published, (std::vector<std::string>{"Orvanta Tether on studio", "Orvanta Tether on studio #2",
                                                 "Orvanta Tether on studio"}));

  startBrowsing("_orvanta-tether._tcp");
  ASSERT_TRUE(until([&] { return found.size() == 2; }));
  auto r = resolveFirst();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ipv4, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(r->port, 47815);
  EXPECT_EQ(txt_entries(r->txt), txt) << "in the order given";

  // Destroying the advertisement takes its file away, and the rescan then reports the service
  // removed.
  first.reset();
  rescan_service_folder();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]->name(), "Orvanta Tether on studio");
}

TEST_F(ServiceFolder, AnAdvertisementThatCannotBeWrittenFails) {
  const std::string file = orvanta::test::sandboxHome() + "/a-file";
  std::ofstream(file) << "x";
  // The path runs through a regular file, so the folder cannot be created even by root, for whom a
  // mere lack of permissions would be no obstacle.
  setenv("ORVANTA_SERVICE_DIRECTORY", (file + "/services").c_str(), 1);
  std::string error;
  bool published = false;
  auto ad = advertise("Name", "_x._tcp", 1, {},
                      {[&](const std::string&) { published = true; }, [&](const std::string& e) { error = e; }});
  ASSERT_TRUE(until([&] { return !error.empty(); }));
  EXPECT_FALSE(published);
}

}  // namespace
