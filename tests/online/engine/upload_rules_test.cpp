// Ids, paths, names, content types, storage targets, the time bound, speeds
// and the images of a gallery listing.
#include <gtest/gtest.h>

#include "online/engine/core/upload_rules.h"
#include "online/engine/core/sync_rules.h"
#include "sandbox_home.h"

#include <filesystem>
#include <fstream>

using namespace orvanta::online;

// A usable id is made of ASCII digits only, has at least one digit that is not zero and is at most
// 18 digits long. Leading zeros do no harm, so "007" passes while "000" fails. Any 18-digit number
// fits a signed 64-bit integer, which not every 19-digit number does.
TEST(UploadRules, OnlyDigitIdsAreUsableTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"12", true},   {"1234", true},  {"007", true},       {"0", false},   {"000", false}, {"", false},
      {"-3", false},  {"12 ", false},  {"12/../x", false},  {"1e3", false}, {"12a", false}, {"١٢", false},
      {"123456789012345678", true},    {"1234567890123456789", false},
  };
  for (const auto& [id, usable] : cases) EXPECT_EQ(is_usable_id(id), usable) << id;
}

// A slash inside an id becomes %2F, so a value such as "7/../../x" stays one path segment and
// cannot climb to another resource. Dots are left as they are, and ü turns into its two UTF-8
// bytes, %C3%BC.
TEST(UploadRules, PathsEncodeEverySegment) {
  EXPECT_EQ(path_segment("12"), "12");
  EXPECT_EQ(path_segment("a b/../ü?#"), "a%20b%2F..%2F%C3%BC%3F%23");
  EXPECT_EQ(gallery_creation_url("https://h/api/v1", "42"), "https://h/api/v1/albums/42/galleries");
  EXPECT_EQ(gallery_creation_url("https://h/api/v1", "7/../../x"), "https://h/api/v1/albums/7%2F..%2F..%2Fx/galleries");
  EXPECT_EQ(upload_base_url("https://h/api/v1", "101"), "https://h/api/v1/galleries/101/uploads");
}

TEST(UploadRules, GalleryKeyJoinsAlbumAndFolder) {
  // The separator is the control byte 0x1F. A hex escape in a literal takes in every hex digit
  // that follows it, so this spelling works because N is not one; a folder starting with A to F
  // would need the literal split.
  EXPECT_EQ(gallery_key("42", "Noah P"), std::string("42\x1fNoah P"));
  EXPECT_NE(gallery_key("42", "Noah P"), gallery_key("43", "Noah P"));
  EXPECT_EQ(gallery_key("", ""), std::string("\x1f"));
}

TEST(UploadRules, AnswerIdsTable) {
  struct Case {
    bool answered;
    int status;
    std::string body;
    std::optional<std::string> gallery;
    std::string asset;
  };
  // A gallery id needs an answer with status 200 or 201 here, and 202 gives none even with a good
  // id. The asset id is read from the body alone, which is why the 202 row still yields "5". Both
  // take a JSON integer or a string of digits and turn down null, zero, negative numbers,
  // fractions and bodies that are not objects.
  const std::vector<Case> cases = {
      {true, 201, R"({"id":1234})", "1234", "1234"},
      {true, 200, R"({"id":"88"})", "88", "88"},
      {true, 200, R"({"name":"x"})", std::nullopt, ""},
      {true, 200, R"({"id":null})", std::nullopt, ""},
      {true, 200, R"({"id":"12/../x"})", std::nullopt, ""},
      {true, 200, R"({"id":0})", std::nullopt, ""},
      {true, 200, R"({"id":-4})", std::nullopt, ""},
      {true, 200, R"({"id":1.5})", std::nullopt, ""},
      {true, 200, "not json", std::nullopt, ""},
      {true, 200, "[1]", std::nullopt, ""},
      {true, 202, R"({"id":5})", std::nullopt, "5"},
      {false, 0, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(created_gallery_id(c.answered, c.status, c.body), c.gallery) << c.body << " " << c.status;
    // A request without an answer is passed on as an empty body, since this function has no
    // argument for the status.
    EXPECT_EQ(finalized_asset_id(c.answered ? c.body : ""), c.asset) << c.body;
  }
}

TEST(UploadRules, StorageTargetsFromPresignAnswers) {
  const StorageTarget t =
      storage_target_from_json(R"({"strategy":"s3","key":"k1","url":"https://s/x","headers":{"X-Example":1,"A":"b","T":true}})");
  // Header values that are not strings are turned into text: the number 1 and the boolean true
  // both become "1".
  EXPECT_EQ(t.strategy, "s3");
  EXPECT_EQ(t.key, "k1");
  EXPECT_EQ(t.url, "https://s/x");
  EXPECT_EQ(t.headers, (std::map<std::string, std::string>{{"A", "b"}, {"T", "1"}, {"X-Example", "1"}}));
  // A field of the wrong type counts as absent and does not throw. The url is optional, so a
  // missing one can be told from an empty one, while strategy and key fall back to empty strings.
  const StorageTarget odd = storage_target_from_json(R"({"strategy":3,"key":["k"],"url":5,"headers":"h"})");
  EXPECT_EQ(odd.strategy, "");
  EXPECT_EQ(odd.key, "");
  EXPECT_FALSE(odd.url.has_value());
  EXPECT_TRUE(odd.headers.empty());
  EXPECT_TRUE(storage_target_from_json("<html>").key.empty());
}

TEST(UploadRules, GalleryAlbumAndContentTypeOfACapture) {
  // The folder holding the photo names the gallery. The second argument is used only when the path
  // has no such folder, as for a file at the root or a bare file name.
  EXPECT_EQ(gallery_name_for_capture("/t/Anna/Anna_0001.JPG", "Old"), "Anna");
  EXPECT_EQ(gallery_name_for_capture("/Anna_0001.JPG", "Mapped"), "Mapped");
  EXPECT_EQ(gallery_name_for_capture("Anna_0001.JPG", "Mapped"), "Mapped");
  EXPECT_EQ(gallery_name_for_capture("", ""), "");
  // A folder beside a file lying where a person's folder would be is that person's.
  const std::string target = orvanta::test::makeTempDir("target");
  // This is a plain file named Zoë, so no folder of that name can exist beside it. That is what
  // lets the " (2)" be dropped below; Ben has no such file and keeps the full folder name.
  std::ofstream(target + "/Zoë") << "notes";
  std::filesystem::create_directory(target + "/Zoë (2)");
  std::filesystem::create_directory(target + "/Ben (2)");
  EXPECT_EQ(gallery_name_for_capture(target + "/Zoë (2)/Zoë (2)_0001.JPG", "Zoë (2)"), "Zoë");
  EXPECT_EQ(gallery_name_for_capture(target + "/Ben (2)/Ben (2)_0001.JPG", ""), "Ben (2)") << "nothing in Ben's way";
  EXPECT_EQ(album_for_capture("7", "9"), "7");
  EXPECT_EQ(album_for_capture("", "9"), "9");
  // The ending is matched without regard to case and only in the last path component, so
  // "/x.png/a" is not a PNG. Anything unknown, HEIC included, is sent as image/jpeg.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"a.png", "image/png"},   {"a.PNG", "image/png"},   {"a.webp", "image/webp"}, {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},  {"a.JPEG", "image/jpeg"}, {"a.heic", "image/jpeg"}, {"/x.png/a", "image/jpeg"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(upload_content_type(path), type) << path;
}

TEST(UploadRules, TransferDeadlines) {
  // The deadline is the size divided by the slowest accepted rate, plus a base: 26214400 / 16384 =
  // 1600, and 1600 + 120 = 1720 seconds. A negative size counts as zero, and a zero rate gives a
  // finite deadline of one second here.
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(26214400, 16384, 120), 1720);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(0, 16384, 120), 120);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(-5, 16384, 120), 120);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(16384, 0, 0.2), 1);
}

TEST(UploadRules, SpeedTexts) {
  // Units step up at 1024 and at 1048576 bytes. Bytes and kilobytes are shown whole and rounded,
  // so 26214.4 / 1024 = 25.6 becomes 26, while megabytes keep one decimal.
  EXPECT_EQ(fmt_speed(2048), "2 KB/s");
  EXPECT_EQ(fmt_speed(1048576), "1.0 MB/s");
  EXPECT_EQ(fmt_speed(1023), "1023 B/s");
  EXPECT_EQ(fmt_speed(0), "0 B/s");
  EXPECT_EQ(fmt_speed(409600), "400 KB/s");
  EXPECT_EQ(fmt_speed(26214.4), "26 KB/s");
}

// A photo stored without its image id on record is the one image of its
// name (and size and bytes, where the listing has them) that no other photo
// claims.
TEST(UploadRules, AnUnrecordedImageIsTheOneOfItsNameTable) {
  const std::string a(64, 'a'), b(64, 'b');
  const std::string upperA(64, 'A');
  const auto listing = parse_gallery_listing(
      R"({"images":[{"id":11,"filename":"Anna_0001.JPG","size":500},{"id":12,"filename":"Anna_0002.JPG"},)"
      R"({"id":13,"filename":"Anna_0003.JPG","size":700},{"id":14,"filename":"Anna_0003.JPG","size":800},)"
      R"({"id":15,"filename":"Anna_0004.JPG","size":900},{"id":16,"filename":"Anna_0004.JPG","size":900},)"
      R"({"id":"x","filename":"Anna_0005.JPG"},{"id":17,"filename":"Anna_0006.JPG","size":"big"},)"
      R"({"id":18,"filename":"Zoë_0001.JPG","size":300,"sha256":")" + upperA + R"("},)"
      R"({"id":19,"filename":"Zoë_0001.JPG","size":300,"sha256":")" + b + R"("},)"
      R"({"id":20,"filename":"Zoë_0002.JPG","size":300,"sha256":"not hex"}]})");
  ASSERT_TRUE(listing);
  // A size that is missing or not a number is stored as -1, meaning unknown. Checksums are brought
  // to lower case, and one that is not hex is stored as empty, so neither can rule an image out by
  // mistake.
  EXPECT_EQ(listing->at("11").size, 500);
  EXPECT_EQ(listing->at("12").size, -1);
  EXPECT_EQ(listing->at("17").size, -1);
  EXPECT_EQ(listing->at("18").sha256, a);
  EXPECT_EQ(listing->at("20").sha256, "");
  struct Case {
    std::string name;
    int64_t size;
    std::string checksum;
    std::string claimed;
    std::string found;
  };
  // Each fact known on both sides narrows the candidates, and a fact missing on either side is
  // passed over. Claimed images drop out as well: 15 and 16 both fit Anna_0004.JPG, so neither is
  // taken until 15 is claimed, which leaves 16 as the single fit.
  const std::vector<Case> cases = {
      {"Anna_0001.JPG", 500, "", "", "11"},
      {"Anna_0001.JPG", 501, "", "", ""},         // another photo of that name
      {"Anna_0001.JPG", 500, "", "11", ""},       // already another capture's
      {"Anna_0002.JPG", 123, "", "", "12"},       // no size listed: the name decides
      {"Anna_0003.JPG", 800, "", "", "14"},       // the size tells the two apart
      {"Anna_0004.JPG", 900, "", "", ""},         // two fit: none is taken on a guess
      {"Anna_0004.JPG", 900, "", "15", "16"},
      {"Anna_0005.JPG", 100, "", "", ""},         // an id that is no usable id
      {"Anna_0006.JPG", 100, "", "", "17"},
      {"", 100, "", "", ""},
      {"Zoë_0001.JPG", 300, "sha256:" + a, "", "18"},  // the bytes tell ours from another station's
      {"Zoë_0001.JPG", 300, "sha256:" + b, "", "19"},
      {"Zoë_0001.JPG", 300, "sha256:" + std::string(64, 'c'), "", ""},  // neither is ours
      {"Zoë_0001.JPG", 300, "", "", ""},               // no checksum of ours: two fit
      {"Zoë_0002.JPG", 300, "sha256:" + a, "", "20"},  // no usable checksum listed
  };
  // The predicate tells whether another photo already owns an id. An empty `claimed` equals no
  // listed id, so those rows run with every image free.
  for (const auto& k : cases)
    EXPECT_EQ(unrecorded_image_id(*listing, {k.name, k.size, k.checksum},
                                  [&](const std::string& id) { return id == k.claimed; }),
              k.found)
        << k.name << " " << k.size << " " << k.checksum;
}
