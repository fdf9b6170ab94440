// Browsing, resolving, TXT following and advertising through avahi-daemon.
// One client for the process, made on first use. It waits for the daemon
// when it is not there; when the daemon goes, every browser reports its
// services removed and announcements are withdrawn, and when it is back
// browsing and announcing start again. The field log says so once each way.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QTimer>
#include <map>
#include <set>
#include <vector>

#include "base/field_log.h"
#include "platform/discovery/backends.h"

namespace orvanta::discovery::detail {
namespace {

// Used for browsing, resolving and TXT record names; announcements pass null and leave the domain
// to the daemon.
const char* kDomain = "local";
// A lost system bus is tried again this often (the daemon itself is waited
// for by the client).
constexpr int kBusRetryMs = 5000;

// The client holds only its latest error, so this has to be called before another call on that
// client changes it.
std::string clientError(AvahiClient* c) { return c ? avahi_strerror(avahi_client_errno(c)) : "no client"; }

// TXT record data as the list holds it. The resolver's list is in wire
// order, which avahi_string_list_serialize would reverse.
std::string txtInListOrder(AvahiStringList* txt) {
  // Each entry becomes a length byte and its text: "a=1" gives 3, 'a', '=', '1'. The result can be
  // compared byte for byte with the record data that record() receives.
  std::string data;
  for (AvahiStringList* l = txt; l; l = avahi_string_list_get_next(l)) {
    const std::size_t n = avahi_string_list_get_size(l);
    // One byte holds the length, so longer entries cannot be expressed and empty ones carry
    // nothing.
    if (n == 0 || n > 255) continue;
    data.push_back(static_cast<char>(n));
    data.append(reinterpret_cast<const char*>(avahi_string_list_get_text(l)), n);
  }
  // A TXT record cannot be without data; a single zero length is its empty form.
  if (data.empty()) data.push_back('\0');
  return data;
}

// Told when the client's state changes.
class ClientUser {
 public:
  virtual ~ClientUser() = default;
  // The daemon is there (again): browse, resolve, announce.
  virtual void clientRunning(AvahiClient*) {}
  // The host name changed or collided: announcements are withdrawn until
  // the client runs again.
  virtual void clientResetting() {}
  // The daemon went (or the bus): every Avahi object made with the client
  // is about to be freed with it.
  virtual void clientGone() = 0;
};

// Holds the shared client and the users who depend on it. State reports from Avahi enter at
// stateChanged(), which passes them on to each user. When the client fails it is set aside, the
// users drop what they made with it, and again() makes a replacement. Nothing made with one client
// may be used with the next.
class Link {
 public:
  static Link& get() {
    static Link link;
    return link;
  }

  // The client; none when the system bus cannot be reached. It may still be
  // waiting for the daemon (see running()).
  AvahiClient* client() {
    // Each call without a client makes a new attempt, and one that fails leaves the result null.
    if (!client_) make();
    return client_;
  }

  // A client that exists may still be waiting for the daemon, so a non-null client() alone is not
  // enough to start browsing or announcing.
  bool running() const { return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING; }

  // Adding a user does not report the present state to it. Browsers and announcements therefore
  // check running() themselves right after this.
  void add(ClientUser* u) { users_.insert(u); }
  void remove(ClientUser* u) { users_.erase(u); }

 private:
  // Leaves client_ null on failure. It does not tell the users about a running client; again()
  // does that after it, and a constructor that caused the call starts its own work.
  void make() {
    int error = 0;
    // While this is set stateChanged() ignores reports, because client_ does not hold the new
    // client yet and users must not be handed one that Link does not know.
    creating_ = true;
    AvahiClient* c =
        avahi_client_new(qt_avahi_poll(), AVAHI_CLIENT_NO_FAIL, &Link::stateChanged, this, &error);
    creating_ = false;
    if (c && avahi_client_get_state(c) == AVAHI_CLIENT_FAILURE) {
      // Read before the free, since the error is kept in the client.
      error = avahi_client_errno(c);
      avahi_client_free(c);
      c = nullptr;
    }
    if (!c) return down(avahi_strerror(error));
    client_ = c;
    // The first report came from inside avahi_client_new.
    if (avahi_client_get_state(c) == AVAHI_CLIENT_CONNECTING) down(avahi_strerror(AVAHI_ERR_NO_DAEMON));
    else if (running()) up();
  }

  // After the daemon or the bus went: a new client, which waits for the
  // daemon; the bus is tried again later.
  void again() {
    retrying_ = false;
    // client() may have made a client while the retry was waiting. Without users there is no one
    // to serve, and the next client() call tries by itself.
    if (client_ || users_.empty()) return;
    make();
    if (!client_) {
      // Marks the timer as pending, so that a client failing in the meantime does not start a
      // second chain of retries.
      retrying_ = true;
      QTimer::singleShot(kBusRetryMs, [this] { again(); });
      return;
    }
    // If the daemon is not there yet, stateChanged() tells the users once it answers.
    if (running()) each([c = client_](ClientUser* u) { u->clientRunning(c); });
  }

  void down(const std::string& why) {
    // The flag stays set for the whole outage, so repeated attempts write one line and up() writes
    // its line only after such an outage.
    if (loggedDown_) return;
    loggedDown_ = true;
    orvanta_field_logf(
        "[Orvanta][DISCOVERY] avahi-daemon cannot be reached ({}): nothing on the local network is found or "
        "announced",
        why);
  }
  void up() {
    if (!loggedDown_) return;
    loggedDown_ = false;
    orvanta_field_log("[Orvanta][DISCOVERY] avahi-daemon can be reached again: browsing and announcing on the local "
                      "network");
  }

  template <class F>
  void each(F f) {
    // Walks a copy, so a user may add or remove others during the round. The check skips those
    // removed meanwhile, whose pointers may no longer be valid.
    std::vector<ClientUser*> now(users_.begin(), users_.end());
    for (ClientUser* u : now)
      if (users_.count(u)) f(u);
  }

  // A client other than client_ has been given up and waits to be freed, so its late reports are
  // dropped.
  static void stateChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Link*>(userdata);
    // The first report comes from inside avahi_client_new, which then
    // returns the client or frees it itself.
    if (self->creating_ || c != self->client_) return;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->up();
        // This state comes again after each registering or collision, so clientRunning() has to
        // bear being called twice for one client.
        self->each([c](ClientUser* u) { u->clientRunning(c); });
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        self->each([](ClientUser* u) { u->clientResetting(); });
        break;
      case AVAHI_CLIENT_FAILURE: {
        // The daemon went (it is not waited for once it had answered) or
        // the bus did.
        const std::string why = clientError(c);
        // Cleared before the users are told, so running() is already false for them. The client
        // itself lives on until the timer below fires.
        self->client_ = nullptr;
        // The order of users is not fixed: a browser may free a service's resolver through leave()
        // before that service gets its own call. This works because the client, and so the
        // resolver, still exists here.
        self->each([](ClientUser* u) { u->clientGone(); });
        self->down(why);
        // Not from inside the client's own callback.
        QTimer::singleShot(0, [self, c] {
          // Freed before the replacement is made. If a retry is still pending from before this
          // client was made, its timer calls again() instead.
          avahi_client_free(c);
          if (!self->retrying_) self->again();
        });
        break;
      }
      case AVAHI_CLIENT_CONNECTING:
        // Nothing to rebuild: this client goes on waiting and reports when the daemon appears.
        self->down(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        break;
    }
  }

  AvahiClient* client_ = nullptr;
  bool creating_ = false;
  bool loggedDown_ = false;
  bool retrying_ = false;
  // Not owned; each user removes itself in its destructor.
  std::set<ClientUser*> users_;
};

// One service that a browser found, which can be resolved to an address and watched for TXT
// changes. It is shared with whoever received it and can outlive its browser; after leave() it can
// no longer be resolved. Results do not call the handlers straight from Avahi's callbacks but go
// through post() with alive_, which the destructor sets to false.
class AvahiService : public Service, public ClientUser {
 public:
  AvahiService(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {
    Link::get().add(this);
  }
  ~AvahiService() override {
    *alive_ = false;
    // Frees the resolver and record browser while the client still exists; after clientGone() both
    // pointers are null and there is nothing to free.
    stop();
    Link::get().remove(this);
  }

  const std::string& name() const override { return name_; }
  const std::string& type() const override { return type_; }

  // At most one of the two callbacks is called for a resolve. A new call replaces an unfinished
  // one, whose callbacks are dropped uncalled. The timeout is in seconds: 2.5 becomes 2500 ms.
  void resolve(double timeout, std::function<void(const Resolved&)> resolved,
               std::function<void(const std::string&)> failed) override {
    endResolve();
    resolved_ = std::move(resolved);
    failed_ = std::move(failed);
    AvahiClient* c = gone_ ? nullptr : Link::get().client();
    if (c)
      resolver_ = avahi_service_resolver_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name_.c_str(), type_.c_str(),
                                             kDomain, AVAHI_PROTO_INET, AvahiLookupFlags(0), &AvahiService::found,
                                             this);
    // Covers a service that has gone, no client, and a resolver that could not be made; each is
    // reported through the failure callback rather than to the caller directly.
    if (!resolver_) {
      fail(gone_ ? std::string("the service has gone") : clientError(c));
      return;
    }
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { fail("timed out"); });
    timer_->start(static_cast<int>(timeout * 1000));
  }

  // A second call only swaps the handler and keeps the record browser that is running. When no
  // browser can be made it returns without a report.
  void monitor(std::function<void(const std::string&)> changed) override {
    changed_ = std::move(changed);
    if (record_) return;
    AvahiClient* c = Link::get().client();
    char full[AVAHI_DOMAIN_NAME_MAX] = {};
    // The library joins the parts because it escapes characters such as dots inside the service
    // name, which would otherwise split it into several labels.
    if (!c || avahi_service_name_join(full, sizeof full, name_.c_str(), type_.c_str(), kDomain) < 0) return;
    record_ = avahi_record_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, full, AVAHI_DNS_CLASS_IN,
                                       AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0), &AvahiService::record, this);
  }

  // Ends both activities without calling a handler. The service itself stays usable, so resolve()
  // and monitor() may be called again.
  void stop() override {
    endResolve();
    changed_ = nullptr;
    if (record_) avahi_record_browser_free(record_);
    record_ = nullptr;
  }

  // Final, unlike stop(): gone_ is not reset, and later resolves fail at once.
  void leave() {
    gone_ = true;
    stop();
  }

  // The pointers are cleared first because fail() goes through endResolve(), which would free a
  // resolver that belongs to the failed client. The last check limits the report to a resolve that
  // is still waiting.
  void clientGone() override {
    // The client frees its objects itself.
    resolver_ = nullptr;
    record_ = nullptr;
    if (failed_) fail("avahi-daemon went away");
  }

 private:
  // Drops the callbacks uncalled, so a caller that has a result to deliver moves its callback out
  // first, as fail() and found() do.
  void endResolve() {
    timer_.reset();
    if (resolver_) avahi_service_resolver_free(resolver_);
    resolver_ = nullptr;
    resolved_ = nullptr;
    failed_ = nullptr;
  }

  // Does nothing more than clean up when no resolve is waiting, since the callback is then empty.
  void fail(std::string error) {
    auto failed = std::move(failed_);
    endResolve();
    if (failed) post(alive_, [failed, error] { failed(error); });
  }

  static void found(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                    const char*, const char*, const char* host_name, const AvahiAddress* address, uint16_t port,
                    AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiService*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND) {
      // The message is built before fail() runs, because fail() frees the resolver that leads to
      // the client.
      self->fail(clientError(self->resolver_ ? avahi_service_resolver_get_client(self->resolver_) : nullptr));
      return;
    }
    Resolved r;
    r.host_name = host_name ? host_name : "";
    r.port = port;
    // Only an IPv4 address is passed on; otherwise the list stays empty though the resolve still
    // succeeds.
    if (address && address->proto == AVAHI_PROTO_INET) {
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, address);
      r.ipv4.emplace_back(text);
    }
    r.txt = txtInListOrder(txt);
    // Remembered so that the record browser's first report, which normally repeats this data, is
    // not taken for a change.
    self->lastTxt_ = r.txt;
    auto resolved = std::move(self->resolved_);
    self->endResolve();  // freeing the resolver in its callback is Avahi's way
    if (resolved) post(self->alive_, [resolved, r] { resolved(r); });
  }

  // Follows the TXT record by its new versions alone; removals are ignored. The same data seen on
  // several interfaces is reported once, as it equals lastTxt_ after the first. Without an earlier
  // resolve lastTxt_ is empty, and the first record counts as a change.
  static void record(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*,
                     uint16_t, uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiService*>(userdata);
    if (event != AVAHI_BROWSER_NEW || !rdata) return;
    std::string data(static_cast<const char*>(rdata), size);
    if (data == self->lastTxt_ || !self->changed_) return;
    self->lastTxt_ = data;
    auto changed = self->changed_;
    post(self->alive_, [self, changed, data] {
      // Checked again because stop() may have run between the posting and this call.
      if (self->changed_) changed(data);
    });
  }

  std::string name_, type_;
  AvahiServiceResolver* resolver_ = nullptr;
  AvahiRecordBrowser* record_ = nullptr;
  std::unique_ptr<QTimer> timer_;
  std::function<void(const Resolved&)> resolved_;
  std::function<void(const std::string&)> failed_;
  std::function<void(const std::string&)> changed_;
  std::string lastTxt_;
  bool gone_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Turns Avahi's reports, which come per interface and protocol, into one found and one removed
// call per service name. services_ holds what is there now. A service is marked with leave()
// before its removal is posted, so the handler receives one that no longer resolves.
class AvahiBrowser : public Browser, public ClientUser {
 public:
  AvahiBrowser(std::string type, BrowseHandlers handlers) : type_(std::move(type)), handlers_(std::move(handlers)) {
    Link::get().add(this);
    AvahiClient* c = Link::get().client();
    // If the daemon has not answered yet, Link calls clientRunning() later.
    if (c && Link::get().running()) clientRunning(c);
  }
  ~AvahiBrowser() override {
    *alive_ = false;
    // Leaves Link first, so no client report can reach a half-destroyed browser. The services may
    // still be held elsewhere, so they are told to stop rather than assumed to end here.
    Link::get().remove(this);
    if (browser_) avahi_service_browser_free(browser_);
    for (auto& [name, entry] : services_) entry.service->leave();
  }

  void clientRunning(AvahiClient* c) override {
    // Running can be reported again after a host name change, while the browser made earlier still
    // works.
    if (browser_) return;
    browser_ = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), kDomain,
                                         AvahiLookupFlags(0), &AvahiBrowser::event, this);
    if (!browser_) orvanta_field_logf("[Orvanta][DISCOVERY] cannot browse for {}: {}", type_, clientError(c));
  }

  // What the daemon had found is no longer known to be there.
  void clientGone() override {
    // Not freed here, since the client frees it. A null pointer also lets clientRunning() make a
    // new one when the daemon is back.
    browser_ = nullptr;
    // The list starts empty for the next client, so services that are still there are reported as
    // found again, as new objects.
    auto gone = std::move(services_);
    services_.clear();
    for (auto& [name, entry] : gone) {
      auto service = entry.service;
      service->leave();
      post(alive_, [this, service] {
        // The handler is copied before the call, so it stays alive even if it destroys this
        // browser.
        if (auto removed = handlers_.removed) removed(service);
      });
    }
  }

 private:
  struct Entry {
    std::shared_ptr<AvahiService> service;
    std::set<std::pair<AvahiIfIndex, AvahiProtocol>> seenOn;  // one service, seen on several links
  };

  static void event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                    const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowser*>(userdata);
    if (!name) return;
    const std::pair<AvahiIfIndex, AvahiProtocol> link{interface, protocol};
    if (event == AVAHI_BROWSER_NEW) {
      // A service seen on interface 2 over IPv4 and then IPv6 gives two reports: the first adds
      // the entry and is passed on, the second only extends seenOn. On removal the entry goes with
      // the last of the two.
      auto [it, added] = self->services_.try_emplace(name);
      it->second.seenOn.insert(link);
      if (!added) return;
      it->second.service = std::make_shared<AvahiService>(name, self->type_);
      auto service = it->second.service;
      post(self->alive_, [self, service] {
        if (auto found = self->handlers_.found) found(service);
      });
    } else if (event == AVAHI_BROWSER_REMOVE) {
      auto it = self->services_.find(name);
      if (it == self->services_.end()) return;
      it->second.seenOn.erase(link);
      if (!it->second.seenOn.empty()) return;
      // Copied before the erase, which would otherwise drop the map's reference while the service
      // is still needed.
      auto service = it->second.service;
      self->services_.erase(it);
      service->leave();
      post(self->alive_, [self, service] {
        if (auto removed = self->handlers_.removed) removed(service);
      });
    } else if (event == AVAHI_BROWSER_FAILURE) {
      orvanta_field_logf("[Orvanta][DISCOVERY] browsing for {} stopped: {}", self->type_,
                         clientError(Link::get().client()));
    }
  }

  std::string type_;
  BrowseHandlers handlers_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<std::string, Entry> services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Announces one service through an entry group and keeps it announced across host name changes and
// daemon restarts. The name may change on the way: a collision picks an alternative, which is kept
// for later announcements, and the published handler receives the name really in use.
class AvahiAdvertisement : public Advertisement, public ClientUser {
 public:
  AvahiAdvertisement(std::string name, std::string type, uint16_t port, const TxtEntries& txt,
                     AdvertiseHandlers handlers)
      : name_(std::move(name)), type_(std::move(type)), port_(port), txt_(txt_data(txt)),
        handlers_(std::move(handlers)) {
    Link::get().add(this);
    AvahiClient* c = Link::get().client();
    // Only a missing client is a failure. One still waiting for the daemon is not reported, and
    // clientRunning() makes the announcement later.
    if (!c)
      failed("avahi-daemon cannot be reached");
    else if (Link::get().running())
      clientRunning(c);
  }
  ~AvahiAdvertisement() override {
    *alive_ = false;
    Link::get().remove(this);
    if (group_) avahi_entry_group_free(group_);
  }

  void clientRunning(AvahiClient* c) override {
    if (!group_) group_ = avahi_entry_group_new(c, &AvahiAdvertisement::groupChanged, this);
    if (!group_) {
      failed(clientError(c));
      return;
    }
    // A group that still holds the service is left alone, since adding it again would clash with
    // itself. It is empty when new or after clientResetting().
    if (avahi_entry_group_is_empty(group_)) add();
  }
  void clientResetting() override {
    // Empties the group but keeps it, which is what lets the next clientRunning() add the service
    // again.
    if (group_) avahi_entry_group_reset(group_);
  }
  void clientGone() override {
    // The group is freed with the client; a new one is made when the daemon runs again, so a
    // failure reported here can be followed by a published.
    group_ = nullptr;
    failed("avahi-daemon went away");
  }

 private:
  // Fills the group and commits it; only the commit makes the daemon announce. Success is not
  // reported here but by groupChanged() once the group is established.
  void add() {
    AvahiStringList* list = nullptr;
    // Data of at most one byte holds no entry. Without a list, also when parsing fails, the
    // service is announced with no TXT entries.
    if (txt_.size() > 1 && avahi_string_list_parse(txt_.data(), txt_.size(), &list) < 0) list = nullptr;
    int rc = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      rc = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                name_.c_str(), type_.c_str(), nullptr, nullptr, port_, list);
      // A collision here is with a name the local daemon already knows, so the next name is tried
      // at once. After 100 collisions the error remains in rc and is reported below.
      if (rc != AVAHI_ERR_COLLISION) break;
      name_ = alternative_service_name(name_);
    }
    avahi_string_list_free(list);
    if (rc >= 0) rc = avahi_entry_group_commit(group_);
    if (rc < 0) failed(avahi_strerror(rc));
  }

  static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<AvahiAdvertisement*>(userdata);
    if (!self->group_) self->group_ = g;  // the first report may come from inside avahi_entry_group_new
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->published();
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Here the clash appeared after the commit, such as with another host. The group has to be
        // emptied before add(), because it still holds the entry under the old name.
        self->name_ = alternative_service_name(self->name_);
        avahi_entry_group_reset(g);
        self->add();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->failed(clientError(avahi_entry_group_get_client(g)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void published() {
    // The name is captured as it is now, since a later collision may change name_ before the
    // handler runs.
    post(alive_, [this, name = name_] {
      if (auto published = handlers_.published) published(name);
    });
  }
  void failed(std::string error) {
    post(alive_, [this, error] {
      if (auto failed = handlers_.failed) failed(error);
    });
  }

  std::string name_, type_;
  uint16_t port_;
  // Kept as record data, so the list can be built anew for each announcement.
  std::string txt_;
  AdvertiseHandlers handlers_;
  AvahiEntryGroup* group_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<Browser> avahi_browse(const std::string& type, BrowseHandlers handlers) {
  return std::make_unique<AvahiBrowser>(type, std::move(handlers));
}

std::unique_ptr<Advertisement> avahi_advertise(const std::string& name, const std::string& type, uint16_t port,
                                               const TxtEntries& txt, AdvertiseHandlers handlers) {
  return std::make_unique<AvahiAdvertisement>(name, type, port, txt, std::move(handlers));
}

// May make the shared client as a side effect. Empty when there is no client or it has no name to
// give.
std::string avahi_host_name() {
  AvahiClient* c = Link::get().client();
  const char* name = c ? avahi_client_get_host_name(c) : nullptr;
  return name ? std::string(name) : std::string();
}

}  // namespace orvanta::discovery::detail
