// Without avahi-daemon (a test process has no system bus) browsing finds
// nothing, an advertisement fails and the field log says so once; Avahi's
// poll interface runs its watches and time-outs on the Qt loop.
#include <avahi-common/watch.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/field_log.h"
#include "platform/discovery/backends.h"
#include "platform/discovery/discovery.h"
#include "main_loop.h"
#include "field_log_lines.h"

using namespace orvanta::discovery;

namespace {

using orvanta::test::settle;
using orvanta::test::until;


TEST(AvahiWithoutDaemon, FindsNothingAnnouncesNothingAndSaysSoOnce) {
  // With a service folder set, discovery would read files instead of asking Avahi, so the rest of
  // the test means nothing unless this is empty.
  ASSERT_EQ(service_directory(), "");
  int found = 0;
  auto hubs = browse("_orvanta-production._tcp.", {[&](const std::shared_ptr<Service>&) { ++found; }, nullptr});
  // Two browsers and an advertisement all meet the missing daemon, yet the log count below must be
  // one.
  auto again = browse("_orvanta-production._tcp.", {[&](const std::shared_ptr<Service>&) { ++found; }, nullptr});
  std::string error;
  bool published = false;
  auto ad = advertise("Orvanta Tether on test", "_orvanta-tether._tcp", 47815, {{"v", "1"}},
                      {[&](const std::string&) { published = true; }, [&](const std::string& e) { error = e; }});
  ASSERT_TRUE(until([&] { return !error.empty(); }));
  settle();
  EXPECT_EQ(found, 0);
  EXPECT_FALSE(published);
  EXPECT_EQ(orvanta::test::fieldLogLinesWith("avahi-daemon cannot be reached"), 1);

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string shortName(host);
  // A name without a dot gives npos, and substr then keeps it whole: "studio.lan" becomes
  // "studio", and "studio" stays as it is.
  shortName = shortName.substr(0, shortName.find('.'));
  EXPECT_EQ(local_host_name(), shortName);
  EXPECT_EQ(orvanta::test::fieldLogLinesWith("avahi-daemon cannot be reached"), 1);
}

// Handed over as userdata, because Avahi takes plain function pointers and the lambdas can capture
// nothing. It carries the poll interface too, so that a callback can free or re-arm its own watch
// or time-out.
struct Calls {
  int watch = 0;
  AvahiWatchEvent seen{};
  int timeout = 0;
  const AvahiPoll* api = nullptr;
  bool freeInCallback = false;
};

TEST(AvahiPollOnTheQtLoop, WatchesAndTimeOutsRunAndMayBeFreedInTheirCallbacks) {
  const AvahiPoll* api = detail::qt_avahi_poll();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Calls calls;
  calls.api = api;
  calls.freeInCallback = true;
  AvahiWatch* w = api->watch_new(
      api, fds[0], AVAHI_WATCH_IN,
      [](AvahiWatch* w, int fd, AvahiWatchEvent event, void* userdata) {
        auto* c = static_cast<Calls*>(userdata);
        ++c->watch;
        // The events are read before the watch may be freed below, since the handle is no longer
        // valid after that.
        c->seen = c->api->watch_get_events(w);
        char b;
        EXPECT_EQ(::read(fd, &b, 1), 1);
        EXPECT_EQ(event, AVAHI_WATCH_IN);
        if (c->freeInCallback) c->api->watch_free(w);
      },
      &calls);
  ASSERT_TRUE(w);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(until([&] { return calls.watch == 1; }));
  EXPECT_EQ(calls.seen, AVAHI_WATCH_IN);
  // Nobody reads this byte while no watch exists. It stays in the pipe and is what the next watch
  // finds.
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  settle();
  EXPECT_EQ(calls.watch, 1) << "a freed watch is not called again";

  // A watch turned off by an update stays quiet until turned on again.
  Calls quiet;
  quiet.api = api;
  // Starts with no events although "y" already waits in the pipe, so its silence comes from the
  // empty event mask and not from a lack of data.
  AvahiWatch* q = api->watch_new(
      api, fds[0], AvahiWatchEvent(0),
      [](AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
        ++static_cast<Calls*>(userdata)->watch;
        char b;
        (void)::read(fd, &b, 1);
      },
      &quiet);
  settle();
  EXPECT_EQ(quiet.watch, 0);
  // No write is needed here: the leftover "y" makes the descriptor readable as soon as reading is
  // switched on.
  api->watch_update(q, AVAHI_WATCH_IN);
  ASSERT_TRUE(until([&] { return quiet.watch == 1; }));
  api->watch_free(q);

  timeval now{};
  ::gettimeofday(&now, nullptr);
  // The time is absolute and already reached, so it fires as soon as the loop runs. The first call
  // arms it again and the second frees it, which makes exactly two calls.
  AvahiTimeout* t = api->timeout_new(
      api, &now,
      [](AvahiTimeout* t, void* userdata) {
        auto* c = static_cast<Calls*>(userdata);
        if (++c->timeout == 1) {
          timeval later{};
          ::gettimeofday(&later, nullptr);
          c->api->timeout_update(t, &later);  // armed again from its own callback
        } else {
          c->api->timeout_free(t);
        }
      },
      &calls);
  ASSERT_TRUE(t);
  ASSERT_TRUE(until([&] { return calls.timeout == 2; }));
  settle();
  EXPECT_EQ(calls.timeout, 2);

  // A disabled time-out never fires.
  Calls never;
  // A null time creates the time-out disabled.
  AvahiTimeout* off = api->timeout_new(
      api, nullptr, [](AvahiTimeout*, void* userdata) { ++static_cast<Calls*>(userdata)->timeout; }, &never);
  settle();
  EXPECT_EQ(never.timeout, 0);
  api->timeout_free(off);
  ::close(fds[0]);
  ::close(fds[1]);
  settle();  // the notifiers Qt drops later
}

}  // namespace
