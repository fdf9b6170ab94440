#pragma once
// The one stand-in for the Orvanta Media service: HTTPS on 127.0.0.1 with a
// certificate for the service host, its sibling "login.<parent domain>" and
// 127.0.0.1, issued by a CA made at start. It records every request, can be
// told what to answer next (status, body, Retry-After, delay, a stalled body,
// a dropped connection) and keeps the service's state: the account, albums,
// accepted tokens, device sign-ins. Later parts of the API join as routes
// (`route`), so one double serves the whole service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanta::test {

using Json = nlohmann::json;

// One part of a multipart/form-data body.
struct MediaPart {
  std::string name;
  std::optional<std::string> filename;  // unquoted
  std::string content_type;
  std::string data;
};
// The parts of a multipart/form-data body with the boundary of the content
// type; none when the body does not have that form.
std::optional<std::vector<MediaPart>> parse_multipart(const std::string& content_type, const std::string& body);
std::string sha256_hex(const std::string& bytes);
// %XX escapes undone (and "+" as a blank in form bodies).
std::string media_percent_decode(const std::string& text, bool plusIsBlank);
// Whether a path matches a route's pattern: exact, or by prefix when the
// pattern ends in "*"; an empty pattern matches every path.
bool media_path_matches(const std::string& pattern, const std::string& path);

struct MediaRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // without the "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::map<std::string, std::string> form;     // a form body, decoded; a multipart's fields and "file" = its file name
  std::string body;     // kept in the log only up to 1 MiB
  int status = 0;       // the answer's status (0: none was sent)
  int64_t file_size = -1;    // a file body's size (a PUT's body, a multipart's file part)
  std::string file_sha256;   // and its SHA-256 (lower-case hex)
  std::string listener;  // the host whose listener took it (empty: the service; "<host>:8443" its second port)
  std::optional<Json> frame;  // a WebSocket text frame received (method "WS-TEXT"), as JSON

  std::string header(const std::string& lowerName) const;
  // A cookie the request carries; empty when absent.
  std::string cookie(const std::string& name) const;
  // The query's items, decoded.
  std::map<std::string, std::string> queryItems() const;
  // The bearer token after "Bearer " (none when the header is absent).
  std::optional<std::string> bearer() const;
  Json toJson() const;  // the request log's line
};

// A body written while the connection stays open (an event stream, a long
// poll): the server sends the head, then every chunk as it comes, and closes
// the connection when the stream is closed (or after `idleAfter` seconds
// without a chunk, writing `idleBody` first).
class MediaStream {
 public:
  void write(std::string chunk);
  void close();
  bool closed() const;
  // The server's side: what came since the last call; true while open.
  bool take(std::string* out);
  double idleAfter = 0;  // 0: never
  std::string idleBody;

 private:
  mutable std::mutex mu_;
  std::string pending_;
  bool closed_ = false;
};

struct MediaResponse {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  std::vector<std::string> cookies;  // one Set-Cookie line each
  double delay = 0;    // seconds before answering
  bool stall = false;  // send the head and half the body, then nothing
  bool drop = false;   // close the connection without an answer
  // A hostile peer: a body without a length that never ends (as fast as the
  // connection takes it), or one sent a byte every `drip` seconds (forever
  // with `endless`); the head goes at once.
  bool endless = false;
  double drip = 0;
  std::shared_ptr<MediaStream> stream;  // a body written as it comes (no Content-Length)

  static MediaResponse json(int status, const Json& body);
};

// A scripted answer for the next request(s) that match.
struct MediaFault {
  std::string method;  // empty: any
  std::string path;    // exact, or a prefix ending in "*"; empty: any
  std::string listener;  // the host of the listener; empty: any
  std::optional<int> status;
  std::map<std::string, std::string> headers;  // added to the answer (a Location, say)
  std::optional<std::string> body;  // default: the route's own body, or {} for a scripted status
  std::optional<std::string> retry_after;  // sent even when empty
  double delay = 0;
  bool stall = false;
  bool drop = false;
  bool endless = false;  // as MediaResponse's
  double drip = 0;
  int count = 1;  // how many requests it applies to; 0 or less: every one
  // Faults of the request's body, taken when its head has come: the double
  // stops reading the body (and holds the connection), or closes the
  // connection after this many bytes of it.
  bool stop_reading = false;
  int64_t close_after = -1;
  // A batch answer's list ("targets" or "results") loses this many of its
  // last elements: an answer of the wrong length.
  int trim = 0;

  static MediaFault fromJson(const Json& j);
  // A scripted answer with this status and body.
  static MediaFault answer(const std::string& method, const std::string& path, int status,
                           const std::string& body = "{}", int count = 1);
  // Requests taken and never answered; `count` 0: every one.
  static MediaFault dropped(const std::string& method, const std::string& path, int count = 0);
};

// One device sign-in the double issued.
struct MediaGrant {
  enum class State { Pending, Approved, Denied, Expired, Used };
  std::string device_code;
  std::string user_code;
  std::string client_id;
  std::string scope;
  std::string device_name;
  State state = State::Pending;
  int slow_downs = 0;  // slow_down answers still to give
  int polls = 0;
};

struct MediaTokenPair {
  std::string access_token;
  std::string refresh_token;
  bool device = false;  // issued for a device code (not an account sign-in)
};

class MediaDouble;

// One WebSocket a client opened on the double. Sends go through the double's
// I/O thread, one frame after another; any thread may call them.
class MediaSocket {
 public:
  // What carries the frames (the server's side of one connection).
  struct Wire {
    virtual ~Wire() = default;
    virtual void send(bool binary, std::string data) = 0;
    // One message in frames of at most `frame` bytes.
    virtual void sendFragments(bool binary, std::string data, std::size_t frame) = 0;
    virtual void close(uint16_t code, std::string reason) = 0;
    virtual void drop() = 0;
    // Bytes written as they are, after what is queued (no framing).
    virtual void sendRaw(std::string bytes) = 0;
    // See MediaSocket::hush.
    virtual void hush() = 0;
  };
  MediaSocket(uint64_t id, MediaRequest upgrade, std::shared_ptr<Wire> wire)
      : id_(id), upgrade_(std::move(upgrade)), wire_(std::move(wire)) {}

  uint64_t id() const { return id_; }
  const MediaRequest& upgrade() const { return upgrade_; }
  // Nothing happens once the connection has gone.
  void sendText(std::string text) {
    if (auto w = wire_.lock()) w->send(false, std::move(text));
  }
  void sendJson(const Json& j) { sendText(j.dump()); }
  void sendBinary(std::string data) {
    if (auto w = wire_.lock()) w->send(true, std::move(data));
  }
  // One text message sent as several frames of at most `frame` bytes.
  void sendTextFragments(std::string text, std::size_t frame) {
    if (auto w = wire_.lock()) w->sendFragments(false, std::move(text), frame);
  }
  // A close frame with the code, then the connection ends.
  void close(uint16_t code = 1000, std::string reason = {}) {
    if (auto w = wire_.lock()) w->close(code, std::move(reason));
  }
  // The connection cut without a close frame.
  void drop() {
    if (auto w = wire_.lock()) w->drop();
  }
  // Bytes on the connection as they are: a frame cut short, a header
  // announcing more than will ever come.
  void sendRaw(std::string bytes) {
    if (auto w = wire_.lock()) w->sendRaw(std::move(bytes));
  }
  // From the route's `opened` handler: what is queued still goes out, and
  // from then on the server answers nothing (no pong, no close, no message);
  // what the client sends is read and dropped, its close code noted. A
  // server that went quiet with the connection up.
  void hush() {
    if (auto w = wire_.lock()) w->hush();
  }
  bool isOpen() const { return open_.load(); }
  // The client's close code once it has closed (0: none, or not yet).
  int peerCloseCode() const { return peerClose_.load(); }
  // Pings the client sent (answered or not).
  int pings() const { return pings_.load(); }
  void countPing() { ++pings_; }
  void markClosed(int peerCloseCode) {
    peerClose_ = peerCloseCode;
    open_ = false;
  }
  void notePeerClose(int code) { peerClose_ = code; }
  // What the route keeps about this connection (under the double's lock).
  Json state = Json::object();

 private:
  uint64_t id_;
  MediaRequest upgrade_;
  std::weak_ptr<Wire> wire_;  // owned by the connection on the double's I/O thread
  std::atomic<bool> open_{true};
  std::atomic<int> peerClose_{0};
  std::atomic<int> pings_{0};
};
using MediaSocketPtr = std::shared_ptr<MediaSocket>;

// WebSocket upgrades at a path. The handlers run with the double's state
// locked, on its I/O thread.
struct MediaSocketRoute {
  std::string path;  // exact, or a prefix ending in "*"
  // The answer to the upgrade: status 101 accepts it, any other refuses it
  // with that answer. Default: 101.
  std::function<MediaResponse(const MediaRequest&, MediaDouble&)> upgrade;
  std::function<void(const MediaSocketPtr&, MediaDouble&)> opened;
  std::function<void(const MediaSocketPtr&, const std::string& data, bool binary, MediaDouble&)> message;
  std::function<void(const MediaSocketPtr&, MediaDouble&)> closed;
};

class MediaDouble {
 public:
  struct Options {
    std::string host;            // the service host; default ORVANTA_MEDIA_HOST, else "media.orvanta.test"
    // A host of another domain with its own listener: it answers every
    // request with a page and keeps the request in the log.
    std::string foreign_host = "media.elsewhere.test";
    std::string state_dir;       // ca.pem and requests.jsonl go here; default a new temporary folder
    uint16_t port = 0;           // 0: any free port
    bool auto_approve = false;   // a sign-in is approved at its first poll
    int interval = 5;            // the device sign-in's poll interval
    int64_t expires_in = 3600;   // life of issued access tokens
    // Plain HTTP and ws:// instead of TLS (a venue hub on the local network);
    // ca.pem is still written.
    bool plain = false;
    // The names the certificate is issued for; default the host, its
    // "login." sibling and 127.0.0.1.
    std::vector<std::string> certificate_names;
  };

  MediaDouble();
  explicit MediaDouble(Options options);
  ~MediaDouble();
  MediaDouble(const MediaDouble&) = delete;
  MediaDouble& operator=(const MediaDouble&) = delete;

  bool start(std::string* error = nullptr);
  void stop();

  uint16_t port() const;
  // The service host's second listener, its port 8443 (the relays' sockets).
  uint16_t port8443() const;
  // The listeners of the sibling login host and of the foreign host.
  uint16_t loginPort() const;
  uint16_t foreignPort() const;
  const std::string& host() const;
  std::string loginHost() const;  // "login.<parent domain>"; empty without one
  std::string parentDomain() const;
  const std::string& foreignHost() const { return options_.foreign_host; }
  std::string stateDir() const;
  std::string caFile() const;
  // The connect-to entries that send the service's hosts here.
  std::string connectTo() const;
  std::string origin() const { return "https://" + host(); }

  // Points this process's HTTP layer and service environment at the double
  // (ORVANTA_MEDIA_HOST, ORVANTA_MEDIA_CONNECT_TO, ORVANTA_MEDIA_CA_FILE).
  void exportEnvironment() const;

  // The account.
  void setUser(const Json& user);
  void setAlbums(const Json& albums);
  void addAlbum(const Json& id, const std::string& name, const std::string& role = "owner");
  void setStorage(const std::string& albumId, const Json& storage);
  // Tokens accepted as issued.
  void acceptToken(const std::string& access, const std::string& refresh = {});
  bool tokenAccepted(const std::string& access) const;
  std::vector<MediaTokenPair> acceptedTokens() const;
  // Ends a sign-in: its access token is refused, its refresh token answers
  // "revoked".
  void revokeSignIn(const std::string& access);
  // Renewals answered with new tokens.
  int renewals() const;
  // Device codes a studio owner assigned (code sign-in).
  void addDeviceCode(const std::string& code);
  void loadFixture(const Json& fixture);
  // The web login's accounts (e-mail, password).
  void addAccount(const std::string& email, const std::string& password);
  // The release gate's answer, sent written compactly.
  void setVersion(const Json& version);
  // Event Data: an album's line-ups ({"id", "name", "rows"}), the rows of its
  // default line-up (else the first line-up's), its pre-order names.
  void setLineups(const std::string& albumId, const Json& lineups);
  void setDefaultLineup(const std::string& albumId, const Json& rows);
  void setPreorder(const std::string& albumId, const Json& names);

  // Veriz Arad (media_stage.cpp): an album's running state, served at
  // <api>/albums/<id>/lineup/state. A new stage starts at version 1;
  // "ended": true answers 410.
  void setStage(const std::string& albumId, const Json& members);
  // Merges the members into the album's stage (a new one starts at version
  // 1) and raises its version by one; "contentVersion" changes only when
  // given. Returns the new version.
  int64_t changeStage(const std::string& albumId, const Json& members);
  Json stage(const std::string& albumId) const;
  // The answer to a state request for the album: 404 without a state, 410
  // for an ended one, {"changed":false,"version":N} and the caller at its
  // version; with "wait" (seconds) at its version the answer waits that
  // long for a change. Used by the route and by a venue hub's double.
  MediaResponse stateAnswer(const std::string& albumId, const MediaRequest& r);

  // Device sign-ins.
  std::vector<MediaGrant> grants() const;
  // The latest sign-in when the user code is empty; false when none matched.
  bool approve(const std::string& userCode = {});
  bool deny(const std::string& userCode = {});
  bool expire(const std::string& userCode = {});
  bool slowDown(int times = 1, const std::string& userCode = {});

  // Scripted answers, in the order given.
  void scriptFault(const MediaFault& fault);
  void clearFaults();
  // Every TLS handshake from now on waits this long before it starts.
  void delayHandshakes(double seconds) { handshakeDelay_ = seconds; }
  double handshakeDelay() const { return handshakeDelay_; }
  // The connections a client holds open to the double now, and the bytes of
  // endless and dripped bodies it managed to send.
  int openConnections() const { return openConnections_.load(); }
  int64_t hostileBytesSent() const { return hostileBytes_.load(); }
  void noteConnection(int delta) { openConnections_ += delta; }
  void noteHostileBytes(int64_t n) { hostileBytes_ += n; }

  // The request log.
  std::vector<MediaRequest> requests() const;
  int count(const std::string& method, const std::string& path) const;
  void clearRequests();

  // Further routes of the API. A path ending in "*" matches by prefix. The
  // handler runs with the double's state locked.
  using Handler = std::function<MediaResponse(const MediaRequest&, MediaDouble&)>;
  void route(const std::string& method, const std::string& path, Handler handler);

  // WebSocket routes (media_sockets.cpp). Upgrades are logged like
  // requests, with the answer's status (101 when accepted); scripted faults
  // apply to them (a status refuses, a drop cuts the connection).
  void socketRoute(MediaSocketRoute route);
  // The open sockets, of one path (or prefix ending in "*") or all.
  std::vector<MediaSocketPtr> sockets(const std::string& path = {}) const;
  // A text frame kept in the log as {"method":"WS-TEXT","path","json"} (the
  // JSON as given; a text that is not JSON is kept as a string).
  void logFrame(const MediaSocket& socket, const Json& json);
  // A quiet socket's client close, as {"method":"WS-CLOSE","path","json":{"code"}}.
  void logClose(const MediaSocket& socket, int code);
  // Used by the server.
  const MediaSocketRoute* socketRouteFor(const std::string& path) const;
  MediaResponse handleUpgrade(MediaRequest request, const MediaSocketRoute& route);
  MediaSocketPtr socketOpened(const MediaRequest& upgrade, std::shared_ptr<MediaSocket::Wire> wire,
                              const MediaSocketRoute& route);
  void socketMessage(const MediaSocketPtr& socket, const std::string& data, bool binary,
                     const MediaSocketRoute& route);
  void socketClosed(const MediaSocketPtr& socket, int peerCloseCode, const MediaSocketRoute& route);

  // The voice relay (media_voice.cpp): refuse the next `count` upgrades with
  // the status; drop the open voice connections; binary messages forwarded.
  void refuseVoice(int status, int count = 1);
  // The Veriz Arad relay (media_relay.cpp): /live/v1/ws (443 and 8443),
  // /live/v1/sse and /live/v1/poll carry a hello and a "version" frame for
  // each change of an album's state. `relayControl` takes the body of
  // POST /__double/relay: {"refuse": n, "status"}, {"silent": n} (sockets
  // that say nothing), {"huge_frame": n} (sockets whose hello is followed by
  // a frame header announcing 2^62 bytes, then nothing answered),
  // {"sse_no_hello": n}, {"fail_polls": n, "status"}, {"drop": true}.
  MediaResponse relayControl(const Json& body);
  // The frames the relay sent so far, oldest first.
  std::vector<Json> relayFrames() const;
  // Called on the double's I/O thread each time a socket message of any
  // route has been written whole to its connection (a benchmark times a
  // frame from there). Set before the sockets open.
  void onSocketMessageWritten(std::function<void()> fn) { messageWritten_ = std::move(fn); }
  const std::function<void()>& socketMessageWritten() const { return messageWritten_; }
  void dropVoice();
  int voiceForwarded() const;
  // The fixture's "voice": {"account":{"name","id"},"roster":[…],"relay_url"};
  // without it the session request answers 404.
  void setVoice(const Json& voice);
  // What POST /__double/voice does: {"refuse": status, "count": n},
  // {"drop": true}, {"reauth": true}, {"bye": code, "message": m},
  // {"close": status} (the connections dropped, the next upgrade refused).
  bool voiceCommand(const Json& body);
  // Serves voice as a venue hub does (a plain double): the protocol at
  // `path` with "env" and "k" checked (401 otherwise), a welcome with "hub"
  // and verified false. {"welcome": false} to /__double/voice makes it close
  // new connections before their welcome.
  struct VoiceHubOptions {
    std::string path = "/voice/v1/ws";
    std::string key;
    std::string env = "prod";
    std::string name = "Venue Hub";
    bool online = true;
    // A hub that goes quiet: "" never; "before-welcome" (the upgrade
    // accepted, then nothing), "after-welcome" (its welcome, then nothing),
    // "mid-frame" (its welcome, then part of a frame), "huge-frame" (its
    // welcome, then a frame header announcing 2^62 bytes). Quiet, it answers
    // no ping and no close (MediaSocket::hush).
    std::string silence;
  };
  void serveVoiceHub(const VoiceHubOptions& hub);

  // For handlers: whether the request's bearer is an accepted token.
  bool bearerAccepted(const MediaRequest& request) const;
  MediaResponse unauthorized() const;
  // Issues a new token pair and accepts it.
  MediaTokenPair issueTokens(bool device = false);
  Json tokenAnswer(const MediaTokenPair& pair, const std::string& scope) const;
  const Options& options() const { return options_; }

  // Answers one request (without the network); used by the server.
  MediaResponse handle(MediaRequest request);
  // A body fault scripted for this request, taken (and the request logged)
  // when its head has come; used by the server.
  std::optional<MediaFault> takeBodyFault(const MediaRequest& head);

  // Uploads (see docs/online.md): galleries of the albums, presigned storage
  // targets, stored files and the images finalized from them. The state is
  // also written to <state>/uploads.json after every change.
  struct MediaImage {
    int64_t id = 0;
    std::string filename;
    int64_t size = 0;
    std::string sha256;
    bool favorite = false;  // a creator favourite
  };
  struct MediaGallery {
    int64_t id = 0;
    std::string album_id;
    std::string name;
    std::string strategy;  // empty: the double's default
    std::vector<MediaImage> images;
  };
  std::vector<MediaGallery> galleries() const;
  Json uploadsJson() const;
  // "s3" (PUT to the double's storage) or any other value (multipart
  // "/local"), for one gallery or (gallery 0) as the default.
  void setPresignStrategy(const std::string& strategy, int64_t gallery = 0);
  // Life of the storage targets handed out from now on.
  void setPresignExpiresIn(double seconds);

  // Favourites, relocations, gallery deletes and listings (media_sync.cpp).
  // An image put in a gallery as if uploaded elsewhere; 0 when the gallery is unknown.
  int64_t addImage(int64_t gallery, const std::string& filename);
  // The same as another station's upload of these bytes makes it: listed
  // with their size and SHA-256.
  int64_t addUploadedImage(int64_t gallery, const std::string& filename, const std::string& bytes);
  // What a gallery's listing gives of an uploaded image besides its id and
  // name: its size, its bytes' SHA-256 (both by default); for one gallery
  // or (gallery 0) every gallery without its own choice.
  void setListing(bool sizes, bool digests, int64_t gallery = 0);
  // Removes an image (it goes "missing"); false when unknown.
  bool removeImage(int64_t image);
  // Renames an image as the website would; false when unknown.
  bool renameImage(int64_t image, const std::string& filename);
  // An image's creator-favourite mark; none for an unknown image.
  std::optional<bool> favoriteOf(int64_t image) const;
  // Moves into this gallery are answered 422 from now on.
  void refuseGallery(int64_t gallery);
  // The gallery holding an image (0: none) and the images of a gallery.
  int64_t galleryOf(int64_t image) const;

 private:
  struct Server;
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  void installServiceRoutes();
  void installWebLoginRoutes();
  MediaResponse loginHostAnswer(const MediaRequest& r);
  void installUploadRoutes();
  void installSyncRoutes();
  void installVoiceRoutes();
  void installRelayRoutes();
  Json relayHello(const std::string& albumId) const;
  Json relayVersionFrame(const std::string& albumId) const;
  void relayChanged(const std::string& albumId);
  struct Relay {
    int refuseCount = 0, refuseStatus = 503;
    int silent = 0;        // sockets to open without sending anything
    int hugeFrame = 0;     // sockets whose hello is followed by a header announcing 2^62 bytes
    int sseNoHello = 0;    // event streams without their hello
    int failPolls = 0, failPollStatus = 503;
    struct Stream {
      std::weak_ptr<MediaStream> stream;
      std::string album;
      bool longPoll = false;
      int64_t since = -1;
    };
    std::vector<Stream> streams;
    std::vector<Json> sent;
  } relay_;
  void voiceForward(const MediaSocketPtr& from, const std::string& data);
  bool voiceControl(const Json& body);
  Json voicePeer(const MediaSocket& s) const;
  void voiceTeam(MediaSocket& s, const Json& team);
  std::vector<MediaSocketPtr> voiceAlbumPeers(const MediaSocketPtr& of, bool liveOnly) const;
  MediaSocketRoute voiceRoute(const std::string& path, std::optional<VoiceHubOptions> hub);
  struct VoiceRelay {
    Json fixture;  // null: no voice on this server
    bool refuseWelcome = false;
    int refuseStatus = 0;
    int refuseCount = 0;
    uint32_t members = 0;
    int forwarded = 0;
  } voice_;
  MediaResponse deleteGallery(const MediaRequest& r, const std::string& id);
  void writeUploads() const;
  // Fills a request's file size and SHA-256 (a PUT's body, a multipart's
  // file part) and a multipart's fields.
  static void describeFileBody(MediaRequest& r);
  MediaResponse control(const MediaRequest& r);
  // The first scripted answer (not a body fault) that matches, taken.
  std::optional<MediaFault> takeFault(const MediaRequest& r);
  // Web login sessions, by the value of their session cookie.
  struct WebSession {
    std::string xsrf;  // the token as the X-XSRF-TOKEN header must carry it
    bool signedIn = false;
  };
  WebSession& webSession(const MediaRequest& r, const std::string& cookieName, MediaResponse& res,
                         const std::string& domain);
  bool formHeadersValid(const MediaRequest& r, const std::string& origin, const WebSession& s) const;
  bool accountKnown(const MediaRequest& r) const;
  MediaGrant* findGrant(const std::string& userCode);
  void record(const MediaRequest& r);

  Options options_;
  bool ownsStateDir_ = false;  // made by start(): removed with the double
  std::atomic<double> handshakeDelay_{0};
  std::atomic<int> openConnections_{0};
  std::atomic<int64_t> hostileBytes_{0};
  mutable std::recursive_mutex mu_;
  std::function<void()> messageWritten_;
  std::vector<Route> routes_;
  std::vector<std::unique_ptr<MediaSocketRoute>> socketRoutes_;
  std::vector<MediaSocketPtr> sockets_;
  uint64_t nextSocket_ = 1;
  std::vector<MediaFault> faults_;
  std::vector<MediaRequest> requests_;
  std::vector<MediaGrant> grants_;
  std::vector<MediaTokenPair> tokens_;
  std::vector<std::string> deviceCodes_;
  std::vector<std::string> revokedRefresh_;
  int renewals_ = 0;
  Json user_;
  Json albums_;
  std::map<std::string, Json> storage_;
  std::vector<std::pair<std::string, std::string>> accounts_;
  std::map<std::string, WebSession> webSessions_;
  std::vector<std::string> ssoTokens_;
  Json version_ = Json::object();
  std::map<std::string, Json> lineups_, defaultRows_, preorder_;
  std::map<std::string, Json> stages_;
  struct StateHold {
    std::weak_ptr<MediaStream> stream;
    std::string album;
  };
  std::vector<StateHold> stateHolds_;
  MediaResponse stageControl(const Json& body);
  MediaResponse eventDataAnswer(const std::string& albumId, const std::string& what, const MediaRequest& r);
  uint64_t serial_ = 0;
  std::unique_ptr<Server> server_;

  struct StoredObject {
    std::string key;
    int64_t gallery = 0;
    std::string filename;
    std::string strategy;
    int64_t declared_size = 0;
    double expires_at = 0;  // Unix seconds
    bool stored = false;
    int64_t size = 0;
    std::string sha256;
    int64_t image_id = 0;
  };
  std::vector<MediaGallery> galleries_;
  std::map<std::string, StoredObject> objects_;        // by storage key
  std::map<std::string, std::string> storageTokens_;   // storage path token -> key
  std::string defaultStrategy_ = "s3";
  double presignExpiresIn_ = 3600;
  int64_t nextGallery_ = 101;
  int64_t nextImage_ = 5001;
  std::vector<int64_t> refusedGalleries_;
  struct ListingFields {
    bool sizes = true, digests = true;
  };
  std::map<int64_t, ListingFields> listing_;  // by gallery; 0: every other one
  std::map<std::string, bool> favoriteKeys_;  // op_key -> the desired state last applied
};

}  // namespace orvanta::test
