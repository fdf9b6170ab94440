// The discovery layer against a real avahi-daemon, with its own system bus
// and network namespace: the client waits for the daemon, the iPad's record
// is announced, a hub published with avahi-publish is found and resolved
// with its TXT record in wire order, and when the daemon restarts what was
// found is reported removed, found again once announced again, and our own
// announcement comes back. Skipped where namespaces cannot be made.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "field_log_lines.h"
#include "ipad/core/share.h"
#include "main_loop.h"
#include "platform/discovery/backends.h"
#include "platform/discovery/discovery.h"
#include "private_avahi.h"
#include "sandbox_home.h"

using namespace orvanta::discovery;

namespace {

using orvanta::test::fieldLogLinesWith;
using orvanta::test::PrivateAvahi;
using orvanta::test::settle;
using orvanta::test::until;

// A service's TXT record exactly as the daemon holds it, read with a
// client of the test's own.
class RawTxt {
 public:
  RawTxt(const std::string& name, const std::string& type) {
    int error = 0;
    client_ = avahi_client_new(detail::qt_avahi_poll(), AvahiClientFlags(0), nullptr, nullptr, &error);
    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    if (client_ && avahi_service_name_join(full, sizeof full, name.c_str(), type.c_str(), "local") == 0)
      avahi_record_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, full, AVAHI_DNS_CLASS_IN,
                               AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0), &RawTxt::record, this);
  }
  ~RawTxt() {
    if (client_) avahi_client_free(client_);
  }
  std::optional<std::string> data;

 private:
  static void record(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                     uint16_t, uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags, void* userdata) {
    if (event == AVAHI_BROWSER_NEW && rdata)
      static_cast<RawTxt*>(userdata)->data = std::string(static_cast<const char*>(rdata), size);
  }
  AvahiClient* client_ = nullptr;
};

// What one browser reported, by service name.
struct Seen {
  std::map<std::string, int> found, removed;
  std::shared_ptr<Service> last;
  BrowseHandlers handlers() {
    return {[this](const std::shared_ptr<Service>& s) {
              ++found[s->name()];
              last = s;
            },
            [this](const std::shared_ptr<Service>& s) { ++removed[s->name()]; }};
  }
};

std::optional<Resolved> resolveNow(Service& s) {
  std::optional<Resolved> r;
  bool failed = false;
  s.resolve(10, [&](const Resolved& got) { r = got; }, [&](const std::string&) { failed = true; });
  EXPECT_TRUE(until([&] { return r || failed; }));
  return r;
}

TEST(AvahiDaemon, DiscoveryOutlivesARestartOfTheDaemon) {
  if (const std::string why = PrivateAvahi::unavailable(); !why.empty()) GTEST_SKIP() << why;
  PrivateAvahi avahi(orvanta::test::makeTempDir("avahi"));
  std::string error;
  if (!avahi.start(&error)) {
    if (error.rfind("cannot", 0) == 0) GTEST_SKIP() << error;
    FAIL() << error;
  }
  const std::string kHubType = "_orvanta-production._tcp";
  const std::string kPadType = "_orvanta-tether._tcp";
  const std::string kHub = "Gala Hub";
  const std::vector<std::string> hubTxt = {"id=hub-1", "album=101", "key=k1", "voice=8080", "voice_v=1", "primary=1"};
  const TxtEntries hubEntries = {{"id", "hub-1"},  {"album", "101"},  {"key", "k1"},
                                 {"voice", "8080"}, {"voice_v", "1"}, {"primary", "1"}};

  // Before the daemon runs the layer waits for it, and says so once.
  Seen hubs, pads;
  auto hubBrowser = browse(kHubType + ".", hubs.handlers());
  auto padBrowser = browse(kPadType, pads.handlers());
  std::vector<std::string> published;
  const TxtEntries padTxt =
      orvanta::ipad::share_txt("6B1F2A3C-0000-4000-8000-00000000AA01", PrivateAvahi::kHostName, 47815);
  auto ad = advertise("Orvanta Tether on test", kPadType, 47815, padTxt,
                      {[&](const std::string& name) { published.push_back(name); }, nullptr});
  settle();
  EXPECT_EQ(fieldLogLinesWith("avahi-daemon cannot be reached"), 1);
  ASSERT_TRUE(avahi.startDaemon(&error)) << error;
  ASSERT_TRUE(until([&] { return published.size() == 1 && pads.found[published[0]] == 1; }))
      << "the advertisement and the browser started once the daemon came";
  EXPECT_EQ(fieldLogLinesWith("avahi-daemon can be reached again"), 1);
  EXPECT_EQ(local_host_name(), PrivateAvahi::kHostName);
  const std::string padName = published[0];
  {
    RawTxt raw(padName, kPadType);
    ASSERT_TRUE(until([&] { return raw.data.has_value(); }));
    EXPECT_EQ(*raw.data, txt_data(padTxt)) << "the iPad's record goes out in the order it was given";
  }

  // A hub: found, resolved with its TXT record in wire order, and no change
  // follows the resolve when nothing changed.
  auto seeHub = [&](int times) {
    ASSERT_TRUE(until([&] { return hubs.found[kHub] == times; })) << times;
    auto r = resolveNow(*hubs.last);
    ASSERT_TRUE(r) << times;
    EXPECT_EQ(r->ipv4, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(r->port, 8080);
    EXPECT_EQ(txt_entries(r->txt), hubEntries) << "wire order";
    int changes = 0;
    hubs.last->monitor([&](const std::string&) { ++changes; });
    RawTxt raw(kHub, kHubType);
    ASSERT_TRUE(until([&] { return raw.data.has_value(); }));
    EXPECT_EQ(r->txt, *raw.data) << "the resolved record is the daemon's, byte for byte";
    settle();
    EXPECT_EQ(changes, 0) << "no change reported for the record just resolved";
  };
  ASSERT_TRUE(avahi.publish(kHub, kHubType, 8080, hubTxt, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(seeHub(1));

  // The daemon goes: everything it had found is reported removed, once.
  avahi.stopDaemon();
  ASSERT_TRUE(until([&] { return hubs.removed[kHub] == 1 && pads.removed[padName] == 1; }));
  EXPECT_EQ(fieldLogLinesWith("avahi-daemon cannot be reached"), 2);
  avahi.withdraw(kHub);

  // Back: our announcement returns and is found again; a hub announced now
  // is seen, its withdrawal reported, and seen again when announced again.
  ASSERT_TRUE(avahi.startDaemon(&error)) << error;
  ASSERT_TRUE(until([&] { return published.size() == 2 && pads.found[padName] == 2; }));
  EXPECT_EQ(published[1], padName);
  EXPECT_EQ(fieldLogLinesWith("avahi-daemon can be reached again"), 2);
  ASSERT_TRUE(avahi.publish(kHub, kHubType, 8080, hubTxt, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(seeHub(2));
  avahi.withdraw(kHub);
  ASSERT_TRUE(until([&] { return hubs.removed[kHub] == 2; })) << "a hub withdrawn after the restart is reported gone";
  ASSERT_TRUE(avahi.publish(kHub, kHubType, 8080, hubTxt, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(seeHub(3));
  EXPECT_EQ(pads.removed[padName], 1);
}

}  // namespace
