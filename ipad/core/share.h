#pragma once
// The iPad share: a small HTTP/1.1 server for paired iPads on the local
// network (or through the USB tunnel). One Asio io_context thread is its
// serial queue "com.orvanta.tether.ipads": the listener, every connection,
// request and pairing check, and every change of the paired devices run
// there. The main side keeps copies of the counts for the settings section.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "ipad/core/http.h"
#include "ipad/core/pairing.h"
#include "ipad/core/time.h"

namespace boost::asio {
class io_context;
}

namespace orvanta::ipad {

// The preferences the share keeps. Called from the main thread and the
// share's queue.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual bool boolean(const std::string& key) = 0;
  virtual std::optional<std::string> text(const std::string& key) = 0;
  virtual void setBoolean(const std::string& key, bool value) = 0;
  virtual void setText(const std::string& key, const std::string& value) = 0;
};

// Puts the share on the local network by name, port and identity, and takes
// it off again; called on the share's queue.
class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual void announce(const std::string& name, uint16_t port, const std::string& id) = 0;
  virtual void withdraw() = 0;
};

// The TXT record of the announcement: "v", "id", "host" (the local host
// name and ".local", or ""), "port".
std::vector<std::pair<std::string, std::string>> share_txt(const std::string& id, const std::string& hostName,
                                                            uint16_t port);

// What the share needs of the application, all injectable.
struct ShareSetup {
  std::function<void(std::function<void()>)> main;  // runs work on the main thread
  std::function<bool()> onMainThread;
  std::shared_ptr<Announcer> announcer;             // none: not announced
  std::shared_ptr<Time> time;                       // none: the system's
  RandomBytes random;                               // none: RAND_bytes
  std::string bindAddress = "::";                   // both IPv4 and IPv6 ("0.0.0.0" where IPv6 is off)
  std::string port = "47815";
  std::string version;                              // the application's short version
  std::function<std::string()> computerName;        // none: the system's
  std::function<void(std::size_t)> chunkSent;       // tests: each file chunk handed to the socket
  // Whether a peer address is this computer itself, whose connections (the
  // USB tunnel's spare ones, idle until the iPad uses them) are neither timed
  // nor counted per address. None: the loopback addresses.
  std::function<bool(const std::string& address)> fromThisComputer;
  std::function<void()> acceptFailed;               // tests: each accept that failed
};

// Bounds on what peers on the network can make the share hold: the pause
// after a failed accept (descriptors run out, say), the time a connection has
// to send a whole request when it has none answered or has begun another,
// the time an answered connection may idle before its next request (an iPad
// that left the network never closes its own), and the connections one
// address may hold open (a new one takes the place of the one idle longest).
inline constexpr double kAcceptPause = 1.0;
inline constexpr double kRequestTime = 10.0;
inline constexpr double kIdleTime = 120.0;
inline constexpr std::size_t kConnectionsPerAddress = 32;

inline constexpr const char* kShareEnabledKey = "OrvantaIPadShareEnabled";
inline constexpr const char* kShareCodeKey = "OrvantaIPadShareCode";
inline constexpr const char* kShareIdKey = "OrvantaIPadShareId";

// The computer's name: the pretty host name, else the host name.
std::string system_computer_name();

}  // namespace orvanta::ipad

struct OrvantaIPadConn;

class OrvantaIPadShare : public std::enable_shared_from_this<OrvantaIPadShare> {
 public:
  using Root = std::function<std::optional<std::string>()>;
  // The root block gives the Target Folder (none when none is set); it is
  // called on the queue.
  static std::shared_ptr<OrvantaIPadShare> create(Root root, std::string keysPath,
                                                  std::shared_ptr<orvanta::ipad::Preferences> defaults,
                                                  std::optional<std::string> serviceName,
                                                  orvanta::ipad::ShareSetup setup);
  ~OrvantaIPadShare();
  OrvantaIPadShare(const OrvantaIPadShare&) = delete;
  OrvantaIPadShare& operator=(const OrvantaIPadShare&) = delete;

  // Main thread.
  bool enabled() const { return _enabled; }
  std::string code() const { return _code; }
  uint64_t pairedCount() const { return _pairedCount; }
  uint64_t connectedCount() const { return _connectedCount; }
  uint16_t port() const { return _port; }
  std::optional<std::string> problem() const { return _problem; }
  std::string serviceName() const;
  void setOnChange(std::function<void()> onChange) { _onChange = std::move(onChange); }
  const std::function<void()>& onChange() const { return _onChange; }
  void setEnabled(bool on);
  void newCode();
  void unpairAll();
  void photoSaved(const std::string& path);

  // Any thread.
  void changed();

  // Tests: runs fn on the queue and waits for it (never from the queue).
  void syncOnQueueForTesting(std::function<void()> fn);
  // Tests: the listener goes as a failed one would, the open connections stay.
  void loseListenerForTesting();
  std::string keysPath() const { return _keysPath; }

 private:
  friend struct OrvantaIPadConn;
  OrvantaIPadShare() = default;
  using Conn = std::shared_ptr<OrvantaIPadConn>;

  void async(std::function<void()> fn);
  // The queue's side.
  void startOnQueue();
  void stopOnQueue();
  void listenOn(const std::string& port);
  void listenerFailed(int error);
  void advertise();
  void acceptNext();
  void acceptFailed(const std::string& error);
  void accept(Conn conn);
  void armDeadline(const Conn& conn, bool idle);
  void disarmDeadline(const Conn& conn);
  void receive(const Conn& conn);
  void pump(const Conn& conn);
  void done(const Conn& conn);
  void send(const Conn& conn, std::string bytes, bool closeAfter, std::function<void(bool)> then);
  void sendFile(const Conn& conn, int fd, int64_t offset, int64_t length, std::function<void(bool)> then);
  void writeNext(const Conn& conn);
  void writeFile(const Conn& conn);
  void wrote(const Conn& conn, bool ok);
  void reply(const Conn& conn, int status, const std::string& json);
  // The headers every answer on the connection carries besides its own.
  orvanta::ipad::Headers answerHeaders(const Conn& conn, orvanta::ipad::Headers extra);
  void close(const Conn& conn);
  void forget(const Conn& conn);
  void mirror();
  void saveKeys();
  void broadcast(const std::string& bytes);
  void answer(const orvanta::ipad::Request& request, const Conn& conn);
  void pair(const orvanta::ipad::Request& request, const Conn& conn);
  void list(const std::string& path, const std::string& root, const Conn& conn);
  void file(const std::string& path, const std::string& range, const Conn& conn);
  void stream(int fd, int64_t offset, int64_t left, const Conn& conn);
  void armKeepAlive();
  bool listening() const;

  Root _root;
  std::string _keysPath;
  std::shared_ptr<orvanta::ipad::Preferences> _defaults;
  std::optional<std::string> _fixedName;
  orvanta::ipad::ShareSetup _setup;

  struct Queue;
  std::shared_ptr<Queue> _q;  // the io_context and its thread

  // Queue side.
  bool _triedAnyPort = false;
  std::optional<std::string> _qProblem;
  std::optional<std::string> _saveProblem;  // a failed save of the paired devices, until one succeeds
  std::set<Conn> _conns;
  std::map<std::string, std::size_t> _perAddress;  // open connections by peer address, this computer's left out
  uint64_t _listenerSerial = 0;  // raised by every listener, so a late retry finds out it is stale
  uint64_t _acceptFailures = 0;  // accepts failed in a row
  std::string _acceptError;      // the first one's error
  bool _addressFullLogged = false;
  uint64_t _activity = 0;  // raised by every read and answer, so connections compare by their last
  uint64_t _keepAlive = 0;  // the timer's id; 0 when none runs
  bool _keepAliveArmed = false;
  orvanta::ipad::Keys _keys;
  std::unique_ptr<orvanta::ipad::Pairing> _pairing;

  // Main side.
  bool _enabled = false;
  std::string _code;
  uint64_t _pairedCount = 0;
  uint64_t _connectedCount = 0;
  uint16_t _port = 0;
  std::optional<std::string> _problem;
  std::function<void()> _onChange;
};
