// What the share answers: hello, pairing, the event stream, listings and
// files under the Target Folder, and the photo events.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ipad/core/share_conn.h"

namespace ipad = orvanta::ipad;

namespace {

// The longest span handed to one sendFile call, in bytes. A file of 1,200,000 bytes goes out as
// 524288, 524288 and 151424.
constexpr int64_t kChunk = 524288;

// Resolves links and dot segments; none when the path does not exist or cannot be reached.
// realpath allocates its result, so it is freed once copied.
std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Goes by the text after the last dot, ASCII capitals lowered: "A.JPG" gives image/jpeg. A name
// without a dot or with another ending is sent as plain bytes.
std::string contentType(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "heic") return "image/heic";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

const char* kNotFound = "{\"error\":\"not_found\"}";

}  // namespace

// The checks run in a fixed order: hello and pairing first, then the token, the method, the event
// stream, and last the folder and path. So an unknown path without a valid token gets 401, not
// 404.
void OrvantaIPadShare::answer(const ipad::Request& request, const Conn& conn) {
  const std::string& path = request.path;
  if (path == "/v1/hello") {
    if (request.method != "GET") return reply(conn, 405, "{\"error\":\"method\"}");
    const std::string body = "{\"id\":\"" + ipad::json_escape(_defaults->text(ipad::kShareIdKey).value_or("")) +
                             "\",\"name\":\"" + ipad::json_escape(serviceName()) + "\",\"version\":\"" +
                             ipad::json_escape(_setup.version) + "\",\"pairing\":" +
                             (listening() ? "true" : "false") + "}";
    return reply(conn, 200, body);
  }
  if (path == "/v1/pair") {
    if (request.method != "POST") return reply(conn, 405, "{\"error\":\"method\"}");
    return pair(request, conn);
  }
  // Everything below needs a paired device's token. Hello and pairing stand above because an iPad
  // has no token until it has paired.
  if (!_keys.knows(ipad::bearer(request))) return reply(conn, 401, "{\"error\":\"unauthorized\"}");
  if (request.method != "GET") return reply(conn, 405, "{\"error\":\"method\"}");
  if (path == "/v1/events") {
    conn->events = true;
    // A line that starts with a colon is a comment in an event stream, so clients skip this
    // greeting.
    send(conn,
         ipad::response_head(200, "text/event-stream", -1, {{"Connection", "keep-alive"}}) + ": hello\n\n", false,
         nullptr);
    mirror();
    // The stream has no last byte, so this goes straight back to reading instead of through
    // done(), which ends a file's answer.
    receive(conn);
    return;
  }
  // Asked again for each request, so a newly chosen folder counts from the next one on.
  const std::optional<std::string> root = _root ? _root() : std::nullopt;
  if (!root || root->empty()) return reply(conn, 503, "{\"error\":\"no_folder\"}");
  std::string cleaned;
  auto it = request.query.find("path");
  if (!ipad::clean_relative_path(it == request.query.end() ? "" : it->second, cleaned))
    return reply(conn, 404, kNotFound);
  const std::string full = cleaned.empty() ? *root : *root + "/" + cleaned;
  const auto resolvedRoot = realPath(*root);
  const auto resolved = realPath(full);
  // Both sides are compared fully resolved. A link under the root that points outside it is
  // refused, while a root that is itself a link still works.
  if (!resolvedRoot || !resolved || !ipad::inside(*resolvedRoot, *resolved)) return reply(conn, 404, kNotFound);
  if (path == "/v1/list") return list(*resolved, *resolvedRoot, conn);
  if (path == "/v1/file") {
    auto range = request.headers.find("range");
    return file(*resolved, range == request.headers.end() ? "" : range->second, conn);
  }
  reply(conn, 404, kNotFound);
}

void OrvantaIPadShare::pair(const ipad::Request& request, const Conn& conn) {
  if (!listening()) return reply(conn, 403, "{\"error\":\"pairing_off\"}");
  // With exceptions turned off, a malformed body comes back as a discarded value, which the next
  // check turns into a 400.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("code") || !body["code"].is_string())
    return reply(conn, 400, "{\"error\":\"bad_request\"}");
  std::string device;
  if (auto d = body.find("device"); d != body.end() && d->is_string()) device = d->get<std::string>();
  device = ipad::device_name_for(device);
  // One reading of the clock serves the check, the stored pairing time and the remaining wait, so
  // they agree.
  const int64_t now = _setup.time->wall_seconds();
  switch (_pairing->check(body["code"].get<std::string>(), now)) {
    case ipad::accepted: {
      // The key is added and saved before the reply, so the token is already known here when the
      // iPad first uses it.
      const std::string token = ipad::new_token(_setup.random);
      _keys.add(token, device, now);
      saveKeys();
      mirror();
      return reply(conn, 200, "{\"token\":\"" + token + "\"}");
    }
    case ipad::wrong:
      return reply(conn, 401, "{\"error\":\"wrong_code\"}");
    case ipad::locked: {
      // Seconds left of the lock: locked until 1000 at time 940 gives 60. A lock already past
      // gives 0, never a negative wait.
      const int64_t wait = _pairing->locked_until - now;
      return reply(conn, 429,
                   "{\"error\":\"too_many_tries\",\"retry_after\":" + std::to_string(wait < 0 ? 0 : wait) + "}");
    }
  }
}

// Both paths arrive resolved from answer(); the root is needed again to judge the links found
// inside the folder.
void OrvantaIPadShare::list(const std::string& path, const std::string& root, const Conn& conn) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return reply(conn, 404, kNotFound);
  std::vector<ipad::Entry> entries;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // Only what /v1/file and /v1/list would serve: names a path may
      // carry, and links that stay inside the Target Folder.
      std::string cleaned;
      if (name.empty() || name[0] == '.' || !ipad::clean_relative_path(name, cleaned) || cleaned != name) continue;
      const std::string full = path + "/" + name;
      struct stat s {};
      // lstat, so that a link shows as a link and gets the check below. An entry that vanished
      // since readdir is skipped.
      if (::lstat(full.c_str(), &s) != 0) continue;
      if (S_ISLNK(s.st_mode)) {
        const auto target = realPath(full);
        // The second stat overwrites s, so a link is listed with its target's kind, size and time.
        if (!target || !ipad::inside(root, *target) || ::stat(target->c_str(), &s) != 0) continue;
      }
      const bool isDir = S_ISDIR(s.st_mode);
      if (!isDir && !S_ISREG(s.st_mode)) continue;
      // Milliseconds since 1970: 1700000000 s and 250000000 ns give 1700000000250. A folder's size
      // is given as 0.
      entries.push_back(ipad::Entry{name, isDir, isDir ? 0 : static_cast<int64_t>(s.st_size),
                                    static_cast<int64_t>(s.st_mtim.tv_sec) * 1000 + s.st_mtim.tv_nsec / 1000000});
    }
    ::closedir(dir);
  }
  reply(conn, 200, ipad::list_json(entries));
}

void OrvantaIPadShare::file(const std::string& path, const std::string& rangeText, const Conn& conn) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return reply(conn, 404, kNotFound);
  // Not blocking on a special file that took the name since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return reply(conn, 404, kNotFound);
  // Checked again on the open descriptor, because the name may have changed hands since the first
  // stat. The size below then belongs to the very file that is sent.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return reply(conn, 404, kNotFound);
  }
  const int64_t size = st.st_size;
  int64_t offset = 0, length = size;
  ipad::Headers extra{{"Accept-Ranges", "bytes"}};
  ipad::Range range;
  // Range ends are inclusive: 0 to 99 of a 5000-byte file gives length 100, status 206 and "bytes
  // 0-99/5000". A range that parse_range rejects is ignored and the whole file goes out with 200.
  const bool partial = !rangeText.empty() && ipad::parse_range(rangeText, size, range);
  if (partial) {
    offset = range.start;
    length = range.end - range.start + 1;
    extra.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                                            "/" + std::to_string(size));
  }
  // The head goes first and the callback takes over the descriptor: stream() closes it at the end,
  // or the callback does when the head could not be sent.
  send(conn, ipad::response_head(partial ? 206 : 200, contentType(path), length, answerHeaders(conn, extra)), false,
       [this, fd, offset, length, conn](bool sent) {
         if (sent)
           stream(fd, offset, length, conn);
         else
           ::close(fd);
       });
}

// Sends one chunk and calls itself from that chunk's callback until nothing is left, so only one
// chunk of a file is queued at a time. An empty file arrives with left at 0 and is finished at
// once.
void OrvantaIPadShare::stream(int fd, int64_t offset, int64_t left, const Conn& conn) {
  if (left <= 0) {
    ::close(fd);
    return done(conn);
  }
  const int64_t n = std::min(left, kChunk);
  if (_setup.chunkSent) _setup.chunkSent(static_cast<std::size_t>(n));
  // A file that ends before the promised length closes the connection.
  sendFile(conn, fd, offset, n, [this, fd, offset, left, n, conn](bool sent) {
    if (sent)
      stream(fd, offset + n, left - n, conn);
    else
      ::close(fd);
  });
}

void OrvantaIPadShare::broadcast(const std::string& bytes) {
  // Loops over a copy, so the iteration stays valid if a send ends up removing a connection from
  // _conns.
  const auto conns = _conns;
  for (const auto& c : conns)
    if (c->events && !c->closed) send(c, bytes, false, nullptr);
}

void OrvantaIPadShare::photoSaved(const std::string& path) {
  async([this, path] {
    if (!listening()) return;
    const std::optional<std::string> root = _root ? _root() : std::nullopt;
    if (!root || root->empty()) return;
    const auto resolvedRoot = realPath(*root);
    const auto resolved = realPath(path);
    if (!resolvedRoot || !resolved || !ipad::inside(*resolvedRoot, *resolved)) return;
    // Cuts the root off the front: "/a/Photos/2024/x.jpg" under "/a/Photos" leaves "/2024/x.jpg",
    // and the loop drops the slash. The min keeps substr from throwing on a start past the end.
    std::string relative = resolved->substr(std::min(resolvedRoot->size(), resolved->size()));
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    if (relative.empty()) return;
    broadcast(ipad::sse_event("photo", "{\"path\":\"" + ipad::json_escape(relative) + "\"}"));
  });
}
