// Ids, paths, names, content types, storage targets, the time bound and speeds.
#include <gtest/gtest.h>

#include "online/engine/core/upload_rules.h"

using namespace orvanta::online;

TEST(UploadRules, OnlyDigitIdsAreUsableTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"12", true},   {"1234", true},  {"007", true},       {"0", false},   {"000", false}, {"", false},
      {"-3", false},  {"12 ", false},  {"12/../x", false},  {"1e3", false}, {"12a", false}, {"١٢", false},
      {"123456789012345678", true},    {"1234567890123456789", false},
  };
  for (const auto& [id, usable] : cases) EXPECT_EQ(is_usable_id(id), usable) << id;
}

TEST(UploadRules, PathsEncodeEverySegment) {
  EXPECT_EQ(path_segment("12"), "12");
  EXPECT_EQ(path_segment("a b/../ü?#"), "a%20b%2F..%2F%C3%BC%3F%23");
  EXPECT_EQ(gallery_creation_url("https://h/api/v1", "42"), "https://h/api/v1/albums/42/galleries");
  EXPECT_EQ(gallery_creation_url("https://h/api/v1", "7/../../x"), "https://h/api/v1/albums/7%2F..%2F..%2Fx/galleries");
  EXPECT_EQ(upload_base_url("https://h/api/v1", "101"), "https://h/api/v1/galleries/101/uploads");
}

TEST(UploadRules, GalleryKeyJoinsAlbumAndFolder) {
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
    EXPECT_EQ(finalized_asset_id(c.answered ? c.body : ""), c.asset) << c.body;
  }
}

TEST(UploadRules, StorageTargetsFromPresignAnswers) {
  const StorageTarget t =
      storage_target_from_json(R"({"strategy":"s3","key":"k1","url":"https://s/x","headers":{"X-Example":1,"A":"b","T":true}})");
  EXPECT_EQ(t.strategy, "s3");
  EXPECT_EQ(t.key, "k1");
  EXPECT_EQ(t.url, "https://s/x");
  EXPECT_EQ(t.headers, (std::map<std::string, std::string>{{"A", "b"}, {"T", "1"}, {"X-Example", "1"}}));
  const StorageTarget odd = storage_target_from_json(R"({"strategy":3,"key":["k"],"url":5,"headers":"h"})");
  EXPECT_EQ(odd.strategy, "");
  EXPECT_EQ(odd.key, "");
  EXPECT_FALSE(odd.url.has_value());
  EXPECT_TRUE(odd.headers.empty());
  EXPECT_TRUE(storage_target_from_json("<html>").key.empty());
}

TEST(UploadRules, GalleryAlbumAndContentTypeOfACapture) {
  EXPECT_EQ(gallery_name_for_capture("/t/Anna/Anna_0001.JPG", "Old"), "Anna");
  EXPECT_EQ(gallery_name_for_capture("/Anna_0001.JPG", "Mapped"), "Mapped");
  EXPECT_EQ(gallery_name_for_capture("Anna_0001.JPG", "Mapped"), "Mapped");
  EXPECT_EQ(gallery_name_for_capture("", ""), "");
  EXPECT_EQ(album_for_capture("7", "9"), "7");
  EXPECT_EQ(album_for_capture("", "9"), "9");
  const std::vector<std::pair<std::string, std::string>> types = {
      {"a.png", "image/png"},   {"a.PNG", "image/png"},   {"a.webp", "image/webp"}, {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},  {"a.JPEG", "image/jpeg"}, {"a.heic", "image/jpeg"}, {"/x.png/a", "image/jpeg"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(upload_content_type(path), type) << path;
}

TEST(UploadRules, TransferDeadlines) {
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(26214400, 16384, 120), 1720);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(0, 16384, 120), 120);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(-5, 16384, 120), 120);
  EXPECT_DOUBLE_EQ(transfer_deadline_seconds(16384, 0, 0.2), 1);
}

TEST(UploadRules, SpeedTexts) {
  EXPECT_EQ(fmt_speed(2048), "2 KB/s");
  EXPECT_EQ(fmt_speed(1048576), "1.0 MB/s");
  EXPECT_EQ(fmt_speed(1023), "1023 B/s");
  EXPECT_EQ(fmt_speed(0), "0 B/s");
  EXPECT_EQ(fmt_speed(409600), "400 KB/s");
  EXPECT_EQ(fmt_speed(26214.4), "26 KB/s");
}
