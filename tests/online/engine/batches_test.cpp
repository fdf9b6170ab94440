// The bodies of the two batch calls and the reading of their answers: only a
// list with one element per file sent counts, element by element.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "online/engine/core/batches.h"

using namespace orvanta::online;

// Both sides are compared as parsed JSON, so key order and spacing don't matter, but the order of
// array elements does. The quotes in the second name must come out escaped, or parse throws and
// the test fails.
TEST(Batches, RequestBodiesListEveryFileInOrder) {
  const auto presign = nlohmann::json::parse(
      presign_batch_body({{"u1", "A_0001.JPG", "image/jpeg", 70000}, {"u2", "A \"2\".png", "image/png", 5}}));
  EXPECT_EQ(presign, nlohmann::json::parse(R"({"files":[{"filename":"A_0001.JPG","content_type":"image/jpeg","size":70000},
                                                        {"filename":"A \"2\".png","content_type":"image/png","size":5}]})"));
  const auto finalize = nlohmann::json::parse(finalize_batch_body({{"k1", "A_0001.JPG"}, {"k2", "B.png"}}));
  EXPECT_EQ(finalize, nlohmann::json::parse(R"({"items":[{"key":"k1","filename":"A_0001.JPG"},{"key":"k2","filename":"B.png"}]})"));
}

// Each body is read as the answer for two files. Lists of one or three targets are refused whole,
// since a wrong count leaves no sure match between target and file.
TEST(Batches, PresignAnswersOfTheWrongShapeOrLengthGiveNothingTable) {
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      R"({"targets":{}})",
      R"({"targets":null})",
      R"({"targets":[{"key":"a","url":"u"}]})",                                   // one for two files
      R"({"targets":[{"key":"a","url":"u"},{"key":"b","url":"u"},{"key":"c","url":"u"}]})",
      R"({"results":[{"key":"a","url":"u"},{"key":"b","url":"u"}]})",
  };
  for (const auto& body : bodies) EXPECT_FALSE(presign_batch_targets(body, 2).has_value()) << body;
}

// A bad element leaves an empty slot and does not shift the ones after it, so index i still speaks
// for file i.
TEST(Batches, PresignTargetsBelongToTheirPosition) {
  const auto targets = presign_batch_targets(
      R"({"targets":[{"key":"k1","url":""},
                     {"key":"k2","url":"https://s/2","headers":{"x":5,"y":"v","z":true}},
                     {"key":"k3","url":"https://s/3","strategy":"local","headers":[1]},
                     "text", {"url":"https://s/5"}, {"key":"k6","url":7}]})",
      6);
  // The fatal checks come first because the lines below dereference the optional and index up to
  // 5.
  ASSERT_TRUE(targets.has_value());
  ASSERT_EQ(targets->size(), 6u);
  EXPECT_FALSE((*targets)[0]) << "an empty url gives no target";
  ASSERT_TRUE((*targets)[1]);
  EXPECT_EQ((*targets)[1]->strategy, "s3") << "no strategy: s3";
  EXPECT_EQ((*targets)[1]->key, "k2");
  EXPECT_EQ((*targets)[1]->url, "https://s/2");
  // Header values that are not strings are turned into text: 5 becomes "5" and true becomes "1".
  EXPECT_EQ((*targets)[1]->headers, (std::map<std::string, std::string>{{"x", "5"}, {"y", "v"}, {"z", "1"}}));
  ASSERT_TRUE((*targets)[2]);
  EXPECT_EQ((*targets)[2]->strategy, "local");
  // Headers given as an array are dropped, yet the target itself stays usable.
  EXPECT_TRUE((*targets)[2]->headers.empty());
  // The last three slots are empty for different reasons: not an object, no key, and a url that is
  // a number.
  EXPECT_FALSE((*targets)[3]);
  EXPECT_FALSE((*targets)[4]);
  EXPECT_FALSE((*targets)[5]);
}

TEST(Batches, FinalizeResultsTable) {
  EXPECT_FALSE(finalize_batch_results(R"({"results":[{"id":1},{"id":2}]})", 3).has_value()) << "2 results for 3 items";
  EXPECT_FALSE(finalize_batch_results(R"({"results":{"id":1}})", 1).has_value());
  EXPECT_FALSE(finalize_batch_results(R"([{"id":1}])", 1).has_value());
  const auto results = finalize_batch_results(
      R"({"results":[{"id":5001},{"id":"5002"},{"id":null,"error":"too big"},{},"x",{"error":7},{"id":"../1"},{"id":null,"error":""}]})",
      8);
  ASSERT_TRUE(results.has_value());
  struct Want {
    bool finalized;
    std::string asset;
    std::optional<std::string> error;
  };
  // Rows match the answer by index. At index 6 the id "../1" still counts as finalized, but its
  // text is not passed on as an asset id. At index 5 the numeric error is ignored, while at index
  // 7 an empty error string is kept, distinct from no error.
  const std::vector<Want> want = {{true, "5001", {}},  {true, "5002", {}}, {false, "", "too big"}, {false, "", {}},
                                  {false, "", {}},     {false, "", {}},    {true, "", {}},         {false, "", ""}};
  ASSERT_EQ(results->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*results)[i].finalized, want[i].finalized) << i;
    EXPECT_EQ((*results)[i].asset_id, want[i].asset) << i;
    EXPECT_EQ((*results)[i].error, want[i].error) << i;
  }
}

// Both messages report something not found, but only the one about a model's query results counts
// as a missing record; an unknown route does not.
TEST(Batches, MissingRecordOrMissingCall) {
  EXPECT_TRUE(names_missing_record(R"({"message":"No query results for model [Gallery] 9"})"));
  EXPECT_FALSE(names_missing_record(R"({"message":"The route /x could not be found."})"));
  EXPECT_FALSE(names_missing_record(""));
}
