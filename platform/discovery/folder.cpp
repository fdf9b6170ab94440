// The service folder in place of Avahi: each "*.json" file is one service.
// A new file is a service found, a changed file a TXT change, a removed file
// a removal; an advertisement writes a file of its own and removes it when
// it ends. The folder is watched with inotify (a 1 s look when inotify is
// out of watches).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/discovery/backends.h"

namespace orvanta::discovery::detail {
namespace {

namespace fs = std::filesystem;

// Nothing when the file can't be opened, for instance because it was removed after the listing; an
// empty file gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The service files of the folder by path, in name order; hidden files (the
// writers' temporaries) are not services.
std::vector<std::string> serviceFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms don't throw: a missing folder gives an empty list, and an error midway
  // ends the list with what was gathered.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.empty() || file[0] == '.' || it->path().extension() != ".json") continue;
    out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isIPv4(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The file's addresses, else its host's IPv4 addresses.
std::vector<std::string> ipv4Of(const ServiceFile& f, std::string& error) {
  std::vector<std::string> out;
  for (const auto& a : f.addresses)
    if (isIPv4(a)) out.push_back(a);
  // A list of addresses is final: if it holds none that are IPv4, that is an error, and the host
  // isn't tried.
  if (!f.addresses.empty()) {
    if (out.empty()) error = "no IPv4 address";
    return out;
  }
  if (f.host.empty()) {
    error = "no host";
    return out;
  }
  if (isIPv4(f.host)) return {f.host};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps getaddrinfo from repeating each address for every type; the search below
  // drops repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(f.host.c_str(), nullptr, &hints, &res); rc != 0) {
    error = f.host + ": " + ::gai_strerror(rc);
    return out;
  }
  for (addrinfo* p = res; p; p = p->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, text, sizeof text);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(res);
  if (out.empty()) error = f.host + ": no IPv4 address";
  return out;
}

// Calls `changed` on the main loop whenever something in the folder moves.
class FolderWatch {
 public:
  // Creates the folder if needed, since inotify can't watch a path that doesn't exist. If either
  // inotify call fails, the one-second timer takes over, and `changed` then runs whether or not
  // anything moved.
  FolderWatch(const std::string& folder, std::function<void()> changed) : changed_(std::move(changed)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        ::inotify_add_watch(fd_, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buf[4096];
        // Reads until the non-blocking descriptor is empty, otherwise the notifier would fire
        // again at once. The events themselves are ignored: a burst becomes one call, and the
        // receiver looks at the whole folder.
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
        changed_();
      });
      return;
    }
    // Reached with an open descriptor when only adding the watch failed; -1 then keeps the
    // destructor from closing it twice.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    timer_ = std::make_unique<QTimer>();
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { changed_(); });
    timer_->start(1000);
  }
  ~FolderWatch() {
    // The notifier goes before the descriptor it listens on is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::function<void()> changed_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> timer_;
};

class FolderService : public Service {
 public:
  // name_ and type_ are read from file_ after it has been filled, which relies on file_ being
  // declared first.
  FolderService(ServiceFile file) : file_(std::move(file)), name_(file_.name), type_(file_.type) {}
  ~FolderService() override { *alive_ = false; }

  const std::string& name() const override { return name_; }
  const std::string& type() const override { return type_; }

  // The work is posted, so no handler runs inside this call. The time-out isn't used. The file's
  // data is read when the posted call runs, so an update that arrives in between is included.
  void resolve(double, std::function<void(const Resolved&)> resolved,
               std::function<void(const std::string&)> failed) override {
    const unsigned long long generation = ++resolveGeneration_;
    post(alive_, [this, generation, resolved = std::move(resolved), failed = std::move(failed)] {
      // A newer resolve or a stop() has raised the count, and this one ends without calling either
      // handler.
      if (generation != resolveGeneration_) return;
      // Only a resolve started after leave() gets here, because leave() also cancels those already
      // waiting.
      if (gone_) {
        failed("the service has gone");
        return;
      }
      std::string error;
      Resolved r;
      r.ipv4 = ipv4Of(file_, error);
      if (r.ipv4.empty()) {
        failed(error);
        return;
      }
      r.host_name = file_.host;
      r.port = file_.port;
      r.txt = txt_data(file_.txt);
      // What the caller has just been given becomes the baseline, so the monitor reports only
      // later differences.
      lastTxt_ = r.txt;
      resolved(r);
    });
  }

  void monitor(std::function<void(const std::string&)> changed) override {
    // Without an earlier resolve the present record is the baseline. With one, the record seen
    // then is kept, so a change made between resolve() and monitor() is still reported by the next
    // scan.
    if (lastTxt_.empty()) lastTxt_ = txt_data(file_.txt);
    changed_ = std::move(changed);
  }

  void stop() override {
    ++resolveGeneration_;
    changed_ = nullptr;
  }

  // The file changed; a TXT record that differs goes to the monitor.
  void update(const ServiceFile& file) {
    file_ = file;
    const std::string txt = txt_data(file_.txt);
    // lastTxt_ is left alone while nobody monitors, so it stays the record last seen by the caller
    // and not the file's latest.
    if (!changed_ || txt == lastTxt_) return;
    lastTxt_ = txt;
    // A copy, since the handler may call stop() or monitor() and so replace the function that is
    // running.
    auto changed = changed_;
    changed(txt);
  }

  // Callers may keep the object after its removal; gone_ stays set so that a later resolve fails
  // instead of answering from old data.
  void leave() {
    gone_ = true;
    stop();
  }

 private:
  ServiceFile file_;
  std::string name_, type_;
  std::string lastTxt_;
  bool gone_ = false;
  unsigned long long resolveGeneration_ = 0;
  std::function<void(const std::string&)> changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FolderBrowser;
// The live browsers, not owned: each enters itself in its constructor and leaves in its
// destructor, and folder_rescan_all() works from this set.
std::set<FolderBrowser*>& browsers() {
  static std::set<FolderBrowser*> all;
  return all;
}

class FolderBrowser : public Browser {
 public:
  FolderBrowser(std::string folder, std::string type, BrowseHandlers handlers)
      : folder_(std::move(folder)), type_(std::move(type)), handlers_(std::move(handlers)) {
    browsers().insert(this);
    // The watch starts before the first scan, so a file that appears in between isn't missed. That
    // scan is posted so that `found` can't run before the caller holds the browser.
    watch_ = std::make_unique<FolderWatch>(folder_, [this] { scan(); });
    post(alive_, [this] { scan(); });
  }
  ~FolderBrowser() override {
    *alive_ = false;
    browsers().erase(this);
    // Callers may still hold these services; leaving cancels their waiting resolves and ends their
    // monitoring.
    for (auto& [name, service] : services_) service->leave();
  }

  // A handler may bring about another scan of this browser. It isn't nested, which would change
  // services_ under the running one, but noted in again_ and done as a further round.
  void scan() {
    if (scanning_) {
      again_ = true;
      return;
    }
    scanning_ = true;
    do {
      again_ = false;
      // Returns without touching a member, scanning_ included, because the object no longer
      // exists.
      if (!scanOnce()) return;  // a handler destroyed the browser
    } while (again_);
    scanning_ = false;
  }

 private:
  // False when a handler destroyed the browser.
  bool scanOnce() {
    // Compares the folder with services_ in two steps: services whose name has gone are reported
    // removed, then the rest are updated or reported found. Handlers run in the middle of this and
    // may destroy the browser, so the flag is checked after each one.
    std::map<std::string, ServiceFile> now;  // path → file
    for (const auto& path : serviceFiles(folder_)) {
      std::optional<ServiceFile> f;
      if (auto text = readFile(path)) f = parse_service_file(*text);
      // A file caught half written reads as it was.
      if (f)
        lastGood_[path] = *f;
      else if (auto it = lastGood_.find(path); it != lastGood_.end())
        f = it->second;
      if (f) now[path] = *f;
    }
    // Forgets files that are no longer listed, so a path used again later doesn't revive its old
    // contents.
    for (auto it = lastGood_.begin(); it != lastGood_.end();)
      it = now.count(it->first) ? std::next(it) : lastGood_.erase(it);

    // `now` runs in path order and emplace keeps the first entry: if a.json and b.json both name
    // "Desk", a.json counts. When a.json goes, "Desk" isn't removed but updated from b.json.
    std::map<std::string, ServiceFile> byName;  // the first file of a name holds it
    for (auto& [path, f] : now)
      if (f.type == type_) byName.emplace(f.name, f);

    // Cleared when a handler ends the browser.
    const std::shared_ptr<bool> alive = alive_;
    // Departed services are taken out of services_ before any handler runs, so no handler can
    // disturb that loop, and `left` keeps them alive until they are reported.
    std::vector<std::shared_ptr<FolderService>> left;
    for (auto it = services_.begin(); it != services_.end();) {
      if (byName.count(it->first)) {
        ++it;
        continue;
      }
      left.push_back(it->second);
      it = services_.erase(it);
    }
    for (auto& service : left) {
      // Comes before the handler, so a resolve started from within `removed` fails.
      service->leave();
      // A copy: the handler may end the browser that holds it.
      if (auto removed = handlers_.removed) removed(service);
      if (!*alive) return false;
    }
    for (auto& [name, f] : byName) {
      auto it = services_.find(name);
      if (it != services_.end()) {
        // This copy keeps the service alive if its own TXT handler destroys the browser. An
        // unchanged file is passed on too; update() decides whether there is news.
        auto service = it->second;
        service->update(f);
      } else {
        auto service = std::make_shared<FolderService>(f);
        services_.emplace(name, service);
        if (auto found = handlers_.found) found(service);
      }
      if (!*alive) return false;
    }
    return true;
  }

  std::string folder_, type_;
  BrowseHandlers handlers_;
  std::unique_ptr<FolderWatch> watch_;
  // Keyed by service name, whereas lastGood_ is keyed by path, so a file may be renamed without
  // its service being removed.
  std::map<std::string, std::shared_ptr<FolderService>> services_;
  std::map<std::string, ServiceFile> lastGood_;
  bool scanning_ = false, again_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FolderAdvertisement : public Advertisement {
 public:
  // Settles the name and writes the file at once, but posts the outcome, so neither handler runs
  // before the caller has the object.
  FolderAdvertisement(std::string folder, ServiceFile file, AdvertiseHandlers handlers)
      : folder_(std::move(folder)), handlers_(std::move(handlers)) {
    static std::atomic<unsigned> counter{0};
    // The process id separates programs sharing the folder and the counter separates
    // advertisements within one: the second in process 4120 writes advertised-4120-2.json.
    fileName_ = "advertised-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".json";
    // Another name while a service of this type already goes by it.
    std::set<std::string> taken;
    for (const auto& path : serviceFiles(folder_)) {
      // A file left by an earlier process with the same id is about to be overwritten, so its name
      // doesn't count as taken.
      if (fs::path(path).filename() == fileName_) continue;
      if (auto text = readFile(path))
        if (auto other = parse_service_file(*text); other && other->type == file.type) taken.insert(other->name);
    }
    while (taken.count(file.name)) file.name = alternative_service_name(file.name);
    const std::string error = write_service_file(folder_, fileName_, file);
    written_ = error.empty();
    post(alive_, [this, error, name = file.name] {
      if (!error.empty()) {
        // A copy, because the handler may destroy the advertisement that holds it.
        if (auto failed = handlers_.failed) failed(error);
      } else if (auto published = handlers_.published) {
        published(name);
      }
    });
  }
  ~FolderAdvertisement() override {
    *alive_ = false;
    // Only when the write succeeded, so a failed advertisement doesn't delete a file it didn't
    // write.
    if (written_) ::unlink((folder_ + "/" + fileName_).c_str());
  }

 private:
  std::string folder_, fileName_;
  AdvertiseHandlers handlers_;
  bool written_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<Browser> folder_browse(const std::string& folder, const std::string& type, BrowseHandlers handlers) {
  return std::make_unique<FolderBrowser>(folder, type, std::move(handlers));
}

std::unique_ptr<Advertisement> folder_advertise(const std::string& folder, const std::string& name,
                                                const std::string& type, uint16_t port, const TxtEntries& txt,
                                                AdvertiseHandlers handlers) {
  // No addresses are filled in, so ipv4Of() falls through to the host, which is numeric and needs
  // no lookup.
  ServiceFile file;
  file.name = name;
  file.type = type;
  // A service of this computer, reached on loopback.
  file.host = "127.0.0.1";
  file.port = port;
  file.txt = txt;
  return std::make_unique<FolderAdvertisement>(folder, std::move(file), std::move(handlers));
}

void folder_rescan_all() {
  // A handler may end a browser (or start one) while the others are looked at.
  std::vector<FolderBrowser*> now(browsers().begin(), browsers().end());
  // The list is a snapshot, so each pointer is looked up again before use: an earlier handler may
  // have destroyed that browser. One started meanwhile isn't in the list but has its own first
  // scan posted.
  for (FolderBrowser* b : now)
    if (browsers().count(b)) b->scan();
}

}  // namespace orvanta::discovery::detail
