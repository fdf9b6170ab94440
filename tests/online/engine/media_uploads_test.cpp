// The double's upload calls, as one photo's road uses them: gallery,
// presign, storage PUT or service store, finalize; its log and uploads.json.
#include <gtest/gtest.h>

#include <fstream>

#include "media_double.h"
#include "online/account/core/http.h"
#include "online/engine/core/transfers.h"
#include "sandbox_home.h"
#include "tests/online/account/media_fixture.h"

using namespace orvanta::online;
using orvanta::test::Json;
using orvanta::test::MediaFault;

namespace {

// Drives the media double over HTTP with the client's own calls and checks what it answers, stores
// and logs. The set-up gives it album 7 and one accepted token; a test then creates a gallery,
// asks for an upload target, sends the bytes and finalizes with the key from that target. The key
// ties the steps together, so they must run in that order. The remaining tests break one step at a
// time and check the refusal.
class DoubleUploads : public orvanta::test::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    media.addAlbum(7, "Gala");
    media.acceptToken("tok");
    photos = orvanta::test::makeTempDir("photos");
  }
  // Sends the form and hands back the parsed answer, with the HTTP status in the out parameter.
  // Parsing does not throw: a body that is not JSON comes back as a discarded value. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  Json post(const std::string& path, const FormFields& fields, int* status, const std::string& token = "tok") {
    std::string body;
    EXPECT_TRUE(authed_post_fields(url(path), token, fields, status, &body, nullptr, 5)) << path;
    const Json j = Json::parse(body, nullptr, false);
    return j;
  }
  // Binary mode keeps the bytes as given, so size and digest match the string. The temporary
  // stream closes at the end of its statement, so the file is complete before the path is
  // returned.
  std::string photo(const std::string& name, const std::string& bytes) {
    const std::string p = photos + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  Json uploadsFile() {
    std::ifstream in(media.stateDir() + "/uploads.json");
    return Json::parse(in, nullptr, false);
  }
  std::string photos;
};

TEST_F(DoubleUploads, APhotoReachesItsGalleryByPut) {
  int status = 0;
  const Json created = post("/api/v1/albums/7/galleries", {{"env", "prod"}, {"name", "Anna"}}, &status);
  EXPECT_EQ(status, 201);
  const int64_t gallery = created.value("id", int64_t(0));
  ASSERT_GT(gallery, 0);
  const Json again = post("/api/v1/albums/7/galleries", {{"env", "prod"}, {"name", "Anna"}}, &status);
  EXPECT_EQ(status, 200) << "get-or-create by album and name";
  EXPECT_EQ(again.value("id", int64_t(0)), gallery);

  const std::string base = "/api/v1/galleries/" + std::to_string(gallery) + "/uploads";
  const std::string bytes(5000, 'x');
  const std::string path = photo("Anna_0001.JPG", bytes);
  // The size declared here is the length of the string above, 5000, and the storage PUT is held to
  // it.
  const Json target =
      post(base + "/presign", {{"filename", "Anna_0001.JPG"}, {"content_type", "image/jpeg"}, {"size", "5000"}}, &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(target.value("strategy", ""), "s3");
  const std::string key = target.value("key", "");
  ASSERT_FALSE(key.empty());
  const std::string storage = target.value("url", "");
  EXPECT_EQ(storage.rfind(media.origin() + "/storage/", 0), 0u) << "on the service host";
  EXPECT_GT(target.value("expires_at", int64_t(0)), 0);
  // The PUT has to carry the headers that came with the target, so they are copied over before the
  // content type is set.
  std::map<std::string, std::string> headers;
  for (auto it = target["headers"].begin(); it != target["headers"].end(); ++it) headers[it.key()] = it.value();
  headers["Content-Type"] = "image/jpeg";

  // The declared size is checked.
  const std::string shorter = photo("short.jpg", "abc");
  // Three bytes are sent where 5000 were declared. put_file still returns true, because an answer
  // came; the refusal shows only in the status. The right file then goes to the same target, so a
  // refused PUT must not use the target up.
  int putStatus = 0;
  ASSERT_TRUE(put_file(storage, headers, shorter, {}, &putStatus, nullptr, {}));
  EXPECT_EQ(putStatus, 400);
  ASSERT_TRUE(put_file(storage, headers, path, {}, &putStatus, nullptr, {}));
  EXPECT_EQ(putStatus, 200);

  const Json image = post(base + "/finalize", {{"key", key}, {"filename", "Anna_0001.JPG"}}, &status);
  EXPECT_EQ(status, 200);
  const int64_t imageId = image.value("id", int64_t(0));
  EXPECT_GT(imageId, 0);
  const Json twice = post(base + "/finalize", {{"key", key}, {"filename", "Anna_0001.JPG"}}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(twice.value("id", int64_t(0)), imageId) << "finalize is idempotent per key";

  // The comparison is exact, so the repeated gallery creation and the repeated finalize must have
  // left one gallery and one image. The album id is text here, while the gallery and image ids are
  // numbers. The extra braces around the objects make the one-element arrays.
  const Json want = {{"albums",
                      {{{"id", "7"},
                        {"galleries",
                         {{{"id", gallery},
                           {"name", "Anna"},
                           {"images",
                            {{{"id", imageId},
                              {"filename", "Anna_0001.JPG"},
                              {"size", 5000},
                              {"sha256", orvanta::test::sha256_hex(bytes)}}}}}}}}}}};
  EXPECT_EQ(uploadsFile(), want);
  EXPECT_EQ(media.uploadsJson(), want);

  // The log's lines carry the answer's status and the file body's size and digest.
  std::ifstream log(media.stateDir() + "/requests.jsonl");
  std::string line;
  bool sawPut = false, sawFinalize = false;
  while (std::getline(log, line)) {
    const Json j = Json::parse(line);
    EXPECT_TRUE(j.contains("status")) << line;
    // The status test skips the earlier PUT of 3 bytes, which was logged with 400 and would fail
    // the size check.
    if (j["method"] == "PUT" && j["status"] == 200) {
      sawPut = true;
      EXPECT_EQ(j["size"], 5000);
      EXPECT_EQ(j["sha256"], orvanta::test::sha256_hex(bytes));
    }
    // A later finalize line overwrites the flag, so the last one decides; both finalizes above
    // sent the same key.
    if (j["path"] == base + "/finalize") sawFinalize = j["form"]["key"] == key;
  }
  EXPECT_TRUE(sawPut);
  EXPECT_TRUE(sawFinalize);
}

TEST_F(DoubleUploads, APhotoReachesItsGalleryByTheServiceStore) {
  int status = 0;
  const int64_t gallery = post("/api/v1/albums/7/galleries", {{"name", "Ben"}}, &status).value("id", int64_t(0));
  // The strategy is set for one gallery, so the gallery must exist first to supply its id.
  media.setPresignStrategy("local", gallery);
  const std::string base = "/api/v1/galleries/" + std::to_string(gallery) + "/uploads";
  const Json target = post(base + "/presign", {{"filename", "Ben_0001.JPG"}, {"size", "4"}}, &status);
  EXPECT_EQ(target.value("strategy", ""), "local");
  // Without a url there is no storage address to PUT to; the bytes go to the gallery's own local
  // path together with the key.
  EXPECT_FALSE(target.contains("url"));
  const std::string key = target.value("key", "");
  std::string body;
  ASSERT_TRUE(authed_upload_local(url(base + "/local"), "tok", key, photo("Ben_0001.JPG", "BEN!"), {}, &status, &body,
                                  nullptr, {}));
  EXPECT_EQ(status, 200);
  const Json image = post(base + "/finalize", {{"key", key}, {"filename", "Ben_0001.JPG"}}, &status);
  EXPECT_EQ(status, 200);
  const auto galleries = media.galleries();
  // The size checks are assertions because the lines below index the first gallery and its first
  // image.
  ASSERT_EQ(galleries.size(), 1u);
  ASSERT_EQ(galleries[0].images.size(), 1u);
  EXPECT_EQ(galleries[0].images[0].sha256, orvanta::test::sha256_hex("BEN!"));
  EXPECT_EQ(galleries[0].images[0].id, image.value("id", int64_t(0)));
}

TEST_F(DoubleUploads, RefusalsAndTheirBodiesTable) {
  int status = 0;
  const int64_t gallery = post("/api/v1/albums/7/galleries", {{"name", "Cy"}}, &status).value("id", int64_t(0));
  const std::string base = "/api/v1/galleries/" + std::to_string(gallery) + "/uploads";
  struct Case {
    const char* what;
    std::string path;
    FormFields fields;
    std::string token;
    int status;
    bool noQueryResults;
  };
  // Two kinds of 404 are kept apart: a record that was not found says "No query results" in its
  // message, a call that does not exist does not. The id "12%2F..%2Fx" decodes to "12/../x" and
  // must be answered as an unknown gallery. The last row is a valid presign, so only its bearer
  // can cause the 401.
  const std::vector<Case> cases = {
      {"an unknown album", "/api/v1/albums/99/galleries", {{"name", "X"}}, "tok", 404, true},
      {"an unknown gallery", "/api/v1/galleries/999/uploads/presign", {{"filename", "a"}, {"size", "1"}}, "tok", 404, true},
      {"a gallery id that is not one", "/api/v1/galleries/12%2F..%2Fx/uploads/presign", {}, "tok", 404, true},
      {"an unknown key", base + "/finalize", {{"key", "nope"}}, "tok", 404, true},
      {"a call the service lacks", base + "/rotate", {}, "tok", 404, false},
      {"a bearer it did not issue", base + "/presign", {{"filename", "a"}, {"size", "1"}}, "other", 401, false},
  };
  for (const auto& c : cases) {
    const Json j = post(c.path, c.fields, &status, c.token);
    EXPECT_EQ(status, c.status) << c.what;
    // Reading a member with value() throws on anything but an object, so the row stops here if the
    // body is something else.
    ASSERT_TRUE(j.is_object()) << c.what;
    EXPECT_TRUE(j.contains("error") && j.contains("message")) << c.what;
    EXPECT_EQ(j.value("message", "").find("No query results") != std::string::npos, c.noQueryResults) << c.what;
  }
  std::string body;
  // The path exists but takes POST, so a GET is answered with 405 and not with 404.
  ASSERT_TRUE(authed_get(url(base + "/presign"), "tok", &status, &body));
  EXPECT_EQ(status, 405);

  // A presign finalized before anything was stored is refused.
  const Json t = post(base + "/presign", {{"filename", "a.jpg"}, {"size", "1"}}, &status);
  // This key was issued, so the refusal is 422 and not the 404 that an unknown key gets.
  post(base + "/finalize", {{"key", t.value("key", "")}}, &status);
  EXPECT_EQ(status, 422);
}

TEST_F(DoubleUploads, StorageSaysExpiredOnceTheTargetLapsed) {
  int status = 0;
  const int64_t gallery = post("/api/v1/albums/7/galleries", {{"name", "Di"}}, &status).value("id", int64_t(0));
  // A lifetime of 0 lets the target lapse at once, so the test needs no waiting. It must be set
  // before the presign that hands the target out. The three bytes match the declared size, which
  // leaves the expiry as the reason for the 403.
  media.setPresignExpiresIn(0);
  const Json t = post("/api/v1/galleries/" + std::to_string(gallery) + "/uploads/presign",
                      {{"filename", "a.jpg"}, {"size", "3"}}, &status);
  std::map<std::string, std::string> headers;
  for (auto it = t["headers"].begin(); it != t["headers"].end(); ++it) headers[it.key()] = it.value();
  int putStatus = 0;
  ASSERT_TRUE(put_file(t.value("url", ""), headers, photo("a.jpg", "abc"), {}, &putStatus, nullptr, {}));
  EXPECT_EQ(putStatus, 403);
}

}  // namespace
