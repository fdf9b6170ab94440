#pragma once
// A started Orvanta Media double with this process's HTTP layer and service
// environment pointed at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "media_double.h"
#include "online/account/core/http.h"

namespace orvanta::test {

inline std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

inline void pointHttpAt(const MediaDouble& media, double waitScale) {
  online::HttpSettings s;
  s.connect_to = splitCommas(media.connectTo());
  s.ca_file = media.caFile();
  s.wait_scale = waitScale;
  online::set_http_settings(s);
  setenv("ORVANTA_MEDIA_HOST", media.host().c_str(), 1);
}

class MediaFixture : public ::testing::Test {
 protected:
  // Waits shortened twenty-fold: 30 s become 1.5 s.
  explicit MediaFixture(double waitScale = 0.05) : waitScale_(waitScale) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(media.start(&error)) << error;
    pointHttpAt(media, waitScale_);
  }
  void TearDown() override {
    media.stop();
    unsetenv("ORVANTA_MEDIA_HOST");
  }
  std::string url(const std::string& path) const { return media.origin() + path; }

  MediaDouble media;
  double waitScale_;
};

}  // namespace orvanta::test
