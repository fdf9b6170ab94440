// The double's upload calls: galleries by album and name, presigned storage
// targets on the double's own host, the storage PUT, the service store
// ("/local"), finalize, and uploads.json.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include <openssl/evp.h>

#include "media_double.h"

namespace orvanta::test {
namespace {

std::string lower_text(std::string s) {
  // The cast is needed because tolower is undefined for a negative char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

double unix_now() {
  // Wall clock time in seconds with the fraction kept; upload targets are stamped and checked with
  // this same clock.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string random_token() {
  // Seeded once per process, so tokens differ from run to run and a test must read them from the
  // answers.
  static std::mt19937_64 r(std::random_device{}());
  static const char* a = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 24; ++i) s += a[r() % 36];
  return s;
}

// The decoded segments of a path after a prefix.
std::vector<std::string> segments_after(const std::string& path, const std::string& prefix) {
  std::vector<std::string> out;
  if (path.compare(0, prefix.size(), prefix) != 0) return out;
  std::size_t pos = prefix.size();
  // The bound is inclusive, so a trailing slash yields a last empty segment: "7/" gives "7" and
  // "". That changes the count the routes check.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    // Decoded after the split, so an encoded slash stays inside its segment and does not make a
    // new one.
    out.push_back(media_percent_decode(path.substr(pos, slash - pos), false));
    pos = slash + 1;
  }
  return out;
}

bool all_digits(const std::string& s) {
  // The limit of 18 digits keeps the value inside an int64_t, so the std::stoll on a presign size
  // cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

MediaResponse missing(const std::string& model, const std::string& id) {
  return MediaResponse::json(404, {{"error", "not_found"}, {"message", "No query results for model [" + model + "] " + id}});
}

MediaResponse refused(int status, const std::string& error, const std::string& message) {
  return MediaResponse::json(status, {{"error", error}, {"message", message}});
}

std::string form_value(const MediaRequest& r, const char* key) {
  // An absent field reads as empty, so the required-field checks cover both cases.
  auto it = r.form.find(key);
  return it == r.form.end() ? std::string() : it->second;
}

// A quoted-string parameter of a header value (backslash escapes undone).
std::optional<std::string> header_parameter(const std::string& value, const std::string& name) {
  const std::string needle = name + "=";
  std::size_t pos = 0;
  while ((pos = value.find(needle, pos)) != std::string::npos) {
    // Keeps a search for "name" from matching inside "filename": in form-data; filename="a.jpg";
    // name="file" the first hit follows an "e", is skipped, and the next one gives "file".
    const bool boundary = pos == 0 || value[pos - 1] == ';' || value[pos - 1] == ' ';
    pos += needle.size();
    if (!boundary) continue;
    std::string out;
    if (pos < value.size() && value[pos] == '"') {
      for (std::size_t i = pos + 1; i < value.size(); ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value.
        if (value[i] == '\\' && i + 1 < value.size()) {
          out += value[++i];
        } else if (value[i] == '"') {
          return out;
        } else {
          out += value[i];
        }
      }
      return std::nullopt;  // an unterminated quote
    }
    // An unquoted value runs to the next semicolon or to the end, with any spaces before the
    // semicolon kept.
    const std::size_t end = value.find(';', pos);
    return value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  }
  return std::nullopt;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  // Sized for the largest digest; SHA-256 fills 32 bytes of it, which give 64 lowercase hex
  // digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xaf becomes "af".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::optional<std::vector<MediaPart>> parse_multipart(const std::string& content_type, const std::string& body) {
  // Any fault in the body's form gives no value at all, never the parts read so far.
  if (lower_text(content_type).rfind("multipart/form-data", 0) != 0) return std::nullopt;
  // Read from the header as sent, not from the lowered copy, because a boundary is case-sensitive.
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string open = "--" + *boundary;
  // The line end before a delimiter belongs to the delimiter. Searching for both together keeps
  // those two bytes out of the part's data, and so out of its size and digest.
  const std::string next = "\r\n" + open;
  // The body must start with the delimiter; a preamble is not accepted.
  if (body.compare(0, open.size(), open) != 0) return std::nullopt;
  std::vector<MediaPart> parts;
  // At the top of each round pos stands just behind a delimiter, where either "--" or a line end
  // must follow.
  std::size_t pos = open.size();
  for (;;) {
    if (body.compare(pos, 2, "--") == 0) {
      // The closing delimiter: only a line end may follow.
      if (body.substr(pos + 2) != "\r\n" && pos + 2 != body.size()) return std::nullopt;
      return parts;
    }
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    const std::size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return std::nullopt;
    MediaPart part;
    std::size_t line = pos;
    bool named = false;
    while (line < headEnd) {
      std::size_t eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > headEnd) eol = headEnd;
      const std::string h = body.substr(line, eol - line);
      const std::size_t colon = h.find(':');
      // A header line without a colon, such as a folded continuation, refuses the whole body.
      if (colon == std::string::npos) return std::nullopt;
      const std::string hname = lower_text(h.substr(0, colon));
      std::string hvalue = h.substr(colon + 1);
      while (!hvalue.empty() && hvalue.front() == ' ') hvalue.erase(0, 1);
      if (hname == "content-disposition") {
        if (lower_text(hvalue).rfind("form-data", 0) != 0) return std::nullopt;
        const auto n = header_parameter(hvalue, "name");
        if (!n) return std::nullopt;
        part.name = *n;
        named = true;
        // Set for a file part even when the name is empty, unset for a plain field; callers tell
        // the two apart by this.
        part.filename = header_parameter(hvalue, "filename");
      } else if (hname == "content-type") {
        part.content_type = hvalue;
      }
      // After the last header line this lands behind headEnd and ends the loop.
      line = eol + 2;
    }
    if (!named) return std::nullopt;
    const std::size_t dataStart = headEnd + 4;
    // The search starts right at the data, so an empty part, whose delimiter follows at once, is
    // found with length 0.
    const std::size_t dataEnd = body.find(next, dataStart);
    if (dataEnd == std::string::npos) return std::nullopt;
    part.data = body.substr(dataStart, dataEnd - dataStart);
    parts.push_back(std::move(part));
    pos = dataEnd + next.size();
  }
}

// Fills in the form fields, file size and digest that the handlers read. The storage PUT compares
// file_size with the declared size, so this has to run before that route.
void MediaDouble::describeFileBody(MediaRequest& r) {
  const std::string type = r.header("content-type");
  if (auto parts = parse_multipart(type, r.body)) {
    for (const auto& p : *parts) {
      if (p.filename) {
        // For a file part the form holds the file's name, not its bytes. With several files, size
        // and digest are those of the last one.
        r.form[p.name] = *p.filename;
        r.file_size = static_cast<int64_t>(p.data.size());
        r.file_sha256 = sha256_hex(p.data);
      } else {
        r.form[p.name] = p.data;
      }
    }
  } else if (r.method == "PUT") {
    // A PUT that is not a multipart form is taken as the raw file.
    r.file_size = static_cast<int64_t>(r.body.size());
    r.file_sha256 = sha256_hex(r.body);
  }
}

std::vector<MediaDouble::MediaGallery> MediaDouble::galleries() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // A copy, so the caller can walk it while later requests change the double.
  return galleries_;
}

void MediaDouble::setPresignStrategy(const std::string& strategy, int64_t gallery) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Gallery 0 sets the default, which is looked up at presign time: it also reaches existing
  // galleries that have no strategy of their own. An unknown gallery id changes nothing.
  if (gallery == 0) {
    defaultStrategy_ = strategy;
    return;
  }
  for (auto& g : galleries_)
    if (g.id == gallery) g.strategy = strategy;
}

void MediaDouble::setPresignExpiresIn(double seconds) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Applies to later presigns only, as each target keeps the expiry it was given. With 0 a storage
  // target has expired as soon as it is issued.
  presignExpiresIn_ = seconds;
}

Json MediaDouble::uploadsJson() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  Json albums = Json::array();
  // Finds or adds the album's entry, so albums appear in the order of their first gallery. The
  // reference holds only until the next album is added and must be used at once.
  auto albumEntry = [&](const std::string& id) -> Json& {
    for (auto& a : albums)
      if (a["id"] == id) return a;
    albums.push_back({{"id", id}, {"galleries", Json::array()}});
    return albums.back();
  };
  for (const auto& g : galleries_) {
    Json images = Json::array();
    for (const auto& im : g.images)
      images.push_back({{"id", im.id}, {"filename", im.filename}, {"size", im.size}, {"sha256", im.sha256}});
    albumEntry(g.album_id)["galleries"].push_back({{"id", g.id}, {"name", g.name}, {"images", images}});
  }
  return {{"albums", albums}};
}

void MediaDouble::writeUploads() const {
  // Without a state directory the uploads live in memory only.
  if (options_.state_dir.empty()) return;
  const std::string path = options_.state_dir + "/uploads.json";
  // Written beside the target and renamed over it, so that a reader does not meet a half-written
  // file. The inner block closes the stream before the rename.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << uploadsJson().dump() << "\n";
    // On a failed write the earlier uploads.json stays in place.
    if (!out) return;
  }
  std::rename(tmp.c_str(), path.c_str());
}

// An upload passes through three steps tied together by its key: presign creates the StoredObject,
// the storage PUT or "local" marks it stored with size and digest, and finalize turns it into an
// image of the gallery. Only finalize makes the image visible in listings and uploads.json.
void MediaDouble::installUploadRoutes() {
  // Gallery get-or-create by album and name.
  route("POST", "/api/v1/albums/*", [](const MediaRequest& r, MediaDouble& d) {
    const auto seg = segments_after(r.path, "/api/v1/albums/");
    if (seg.size() != 2 || seg[1] != "galleries")
      return MediaResponse::json(404, {{"error", "not_found"}, {"message", "The route " + r.path + " could not be found."}});
    if (!d.bearerAccepted(r)) return d.unauthorized();
    const std::string& album = seg[0];
    bool known = false;
    for (const auto& a : d.albums_) {
      // Entries that are no object or have no id are passed over, since a const lookup of a
      // missing member is not allowed.
      if (!a.is_object() || !a.contains("id")) continue;
      const Json& id = a["id"];
      // Album ids may be strings or integers: both "42" and 42 match the path segment 42.
      known = known || (id.is_string() ? id.get<std::string>() == album
                                       : id.is_number_integer() && std::to_string(id.get<int64_t>()) == album);
    }
    if (!known) return missing("Album", album);
    const std::string name = form_value(r, "name");
    if (name.empty()) return refused(422, "invalid", "The name field is required.");
    // The same album and name answer 200 with the existing id, so repeating the call makes no
    // second gallery; a new one answers 201. Names are compared exactly.
    for (const auto& g : d.galleries_)
      if (g.album_id == album && g.name == name) return MediaResponse::json(200, {{"id", g.id}, {"name", g.name}});
    MediaGallery g;
    g.id = d.nextGallery_++;
    g.album_id = album;
    g.name = name;
    d.galleries_.push_back(g);
    d.writeUploads();
    return MediaResponse::json(201, {{"id", g.id}, {"name", g.name}});
  });

  route("POST", "/api/v1/galleries/*", [](const MediaRequest& r, MediaDouble& d) {
    const auto seg = segments_after(r.path, "/api/v1/galleries/");
    // A delete arrives as a POST with a _method field. It leaves here before the bearer check
    // below, and deleteGallery makes that check itself.
    if (seg.size() == 1 && form_value(r, "_method") == "DELETE") return d.deleteGallery(r, seg[0]);
    static const std::set<std::string> calls = {"presign", "local", "finalize", "presign-batch", "finalize-batch"};
    if (seg.size() != 3 || seg[1] != "uploads" || !calls.count(seg[2]))
      return MediaResponse::json(404, {{"error", "not_found"}, {"message", "The route " + r.path + " could not be found."}});
    if (!d.bearerAccepted(r)) return d.unauthorized();
    // Points into galleries_ and is used by both lambdas below; it stays valid because nothing
    // after this point adds or removes a gallery.
    MediaGallery* gallery = nullptr;
    if (all_digits(seg[0]))
      for (auto& g : d.galleries_)
        if (std::to_string(g.id) == seg[0]) gallery = &g;
    if (!gallery) return missing("Gallery", seg[0]);
    const std::string& call = seg[2];

    // One storage target; in a batch a target of the service store carries that store's address.
    const auto presignOne = [&](const std::string& filename, int64_t size, bool batch) {
      StoredObject o;
      o.gallery = gallery->id;
      o.filename = filename;
      // Fixed in the object now, so a later change of strategy does not affect targets already
      // given out.
      o.strategy = gallery->strategy.empty() ? d.defaultStrategy_ : gallery->strategy;
      o.declared_size = size;
      o.expires_at = unix_now() + d.presignExpiresIn_;
      // For gallery 7 the key is "g7/" and a random token, so presigning the same filename twice
      // gives two separate uploads.
      o.key = "g" + std::to_string(gallery->id) + "/" + random_token();
      d.objects_[o.key] = o;
      Json answer = {{"strategy", o.strategy}, {"key", o.key}, {"expires_at", static_cast<int64_t>(o.expires_at)}};
      if (o.strategy == "s3") {
        // The address carries this second token, not the key. The PUT finds the key through
        // storageTokens_ and expects the client to repeat it in the x-orvanta-key header.
        const std::string token = random_token();
        d.storageTokens_[token] = o.key;
        answer["url"] = d.origin() + "/storage/" + token + "?expires=" + std::to_string(static_cast<int64_t>(o.expires_at));
        answer["headers"] = {{"x-orvanta-key", o.key}};
      } else if (batch) {
        answer["url"] = d.origin() + "/api/v1/galleries/" + std::to_string(gallery->id) + "/uploads/local";
      }
      return answer;
    };
    // finalize: once per key; asking again gives the same image.
    const auto finalizeOne = [&](const std::string& key, const std::string& name, int* status) -> Json {
      *status = 200;
      auto it = d.objects_.find(key);
      // A key of another gallery is answered like an unknown one.
      if (it == d.objects_.end() || it->second.gallery != gallery->id) {
        *status = 404;
        return {{"error", "not_found"}, {"message", "No query results for model [Upload] " + key}};
      }
      StoredObject& o = it->second;
      if (!o.stored) {
        *status = 422;
        return {{"error", "not_stored"}, {"message", "Nothing was uploaded under this key."}};
      }
      const std::string filename = name.empty() ? o.filename : name;
      // An image_id of 0 means not finalized yet. Setting it here is what keeps a repeated
      // finalize from adding a second image.
      if (o.image_id == 0) {
        o.image_id = d.nextImage_++;
        // Size and digest are copied, so a later upload under the same key does not alter the
        // image.
        gallery->images.push_back({o.image_id, filename, o.size, o.sha256});
        d.writeUploads();
      }
      return {{"id", o.image_id}, {"filename", filename}};
    };

    if (call == "presign") {
      const std::string filename = form_value(r, "filename");
      const std::string sizeText = form_value(r, "size");
      if (filename.empty()) return refused(422, "invalid", "The filename field is required.");
      if (!all_digits(sizeText) && sizeText != "0") return refused(422, "invalid", "The size must be a number.");
      // The size was checked above to be digits only, so the conversion cannot throw.
      return MediaResponse::json(200, presignOne(filename, std::stoll(sizeText), false));
    }

    // The batches answer position by position: element i belongs to entry i.
    if (call == "presign-batch" || call == "finalize-batch") {
      const bool presign = call == "presign-batch";
      // Parsed without exceptions: bad JSON gives a discarded value, which is not an object and
      // gets the 422 below.
      const Json body = Json::parse(r.body, nullptr, false);
      const char* member = presign ? "files" : "items";
      // The order of the tests matters, as the member may only be read once it is known to exist.
      // An empty list and one of 51 entries are refused as a whole.
      if (!body.is_object() || !body.contains(member) || !body[member].is_array() || body[member].empty() ||
          body[member].size() > 50)
        return refused(422, "invalid", std::string("The ") + member + " field must list 1 to 50 entries.");
      Json list = Json::array();
      for (const auto& e : body[member]) {
        const std::string name = e.is_object() && e.contains("filename") && e["filename"].is_string()
                                     ? e["filename"].get<std::string>() : std::string();
        if (presign) {
          // Zero is a valid size; a missing, negative or fractional one, or one given as text, is
          // not.
          const bool sized = e.is_object() && e.contains("size") && e["size"].is_number_integer() && e["size"] >= 0;
          // A bad entry gets its error in its own place and the others go on: three files with no
          // size on the second give target, error, target.
          list.push_back(name.empty() || !sized ? Json{{"error", "invalid"}}
                                                : presignOne(name, e["size"].get<int64_t>(), true));
        } else {
          const std::string key = e.is_object() && e.contains("key") && e["key"].is_string()
                                      ? e["key"].get<std::string>() : std::string();
          int status = 0;
          Json one = finalizeOne(key, name, &status);
          // The batch itself answers 200 even if items fail; a failed item shows a null id and the
          // message, without its status.
          list.push_back(status == 200 ? one : Json{{"id", nullptr}, {"error", one["message"]}});
        }
      }
      return MediaResponse::json(200, {{presign ? "targets" : "results", list}});
    }

    if (call == "local") {
      const auto parts = parse_multipart(r.header("content-type"), r.body);
      if (!parts) return refused(400, "bad_request", "The body is not a multipart form.");
      const MediaPart* keyPart = nullptr;
      const MediaPart* filePart = nullptr;
      for (const auto& p : *parts) {
        // The key must be a plain field and the file a part with a filename, or they do not count.
        // If one comes twice, the last is used.
        if (p.name == "key" && !p.filename) keyPart = &p;
        if (p.name == "file" && p.filename) filePart = &p;
      }
      if (!keyPart || !filePart) return refused(422, "invalid", "The key and file fields are required.");
      auto it = d.objects_.find(keyPart->data);
      if (it == d.objects_.end() || it->second.gallery != gallery->id) return missing("Upload", keyPart->data);
      it->second.stored = true;
      // Uploading again under the same key replaces size and digest, which counts until the key is
      // finalized.
      it->second.size = static_cast<int64_t>(filePart->data.size());
      it->second.sha256 = sha256_hex(filePart->data);
      return MediaResponse::json(200, {{"key", it->first}, {"stored", true}});
    }

    // Only finalize is left here, because the set of calls was checked at the start.
    int status = 0;
    Json answer = finalizeOne(form_value(r, "key"), form_value(r, "filename"), &status);
    return MediaResponse::json(status, answer);
  });

  // The storage that presigned targets point at (on the double's host).
  route("PUT", "/storage/*", [](const MediaRequest& r, MediaDouble& d) {
    const std::string token = r.path.substr(std::string("/storage/").size());
    auto t = d.storageTokens_.find(token);
    if (t == d.storageTokens_.end()) return refused(404, "NoSuchUpload", "No such upload.");
    // The entry exists for each known token, as presign stores the object before its token.
    StoredObject& o = d.objects_[t->second];
    // The moment of expiry itself already counts as expired.
    if (unix_now() >= o.expires_at) return refused(403, "expired", "Request has expired");
    if (r.header("x-orvanta-key") != o.key) return refused(400, "bad_header", "The upload's headers do not match.");
    // Both lengths must agree with the presigned size. For a multipart body file_size is that of
    // the file inside, smaller than the whole body, so a form sent here is refused.
    if (static_cast<int64_t>(r.body.size()) != o.declared_size || r.file_size != o.declared_size)
      return refused(400, "size_mismatch", "The body is not the declared size.");
    // From here on finalize accepts the key; until then it answers not_stored.
    o.stored = true;
    o.size = r.file_size;
    o.sha256 = r.file_sha256;
    MediaResponse res;
    res.status = 200;
    res.body = "";
    return res;
  });
}

}  // namespace orvanta::test
