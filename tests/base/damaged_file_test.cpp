/*
 * Checks that a damaged file ends up beside its old path under a name made of a word and the local
 * time, and that a second one from the same second gets a number instead of replacing the first.
 */
#include "base/damaged_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "sandbox_home.h"

namespace {
std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(DamagedFile, KeptAsideUnderItsTimeNeverOverAnother) {
  const std::string dir = orvanta::test::makeTempDir();
  const std::string path = dir + "/backup_queue.plist";
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 19;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  // Lets mktime decide on daylight time, so the hour in the name stays 14 whatever the local zone
  // is.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  EXPECT_EQ(orvanta_aside_name(path, "damaged", when), path + ".damaged-20261219-140509");
  std::ofstream(path) << "first";
  const auto a = orvanta_set_damaged_file_aside(path, when);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, path + ".damaged-20261219-140509");
  std::ofstream(path) << "second";
  const auto b = orvanta_set_damaged_file_aside(path, when);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, path + ".damaged-20261219-140509-2");
  EXPECT_EQ(read(*a), "first");
  EXPECT_EQ(read(*b), "second");
  std::string error;
  // A missing file gives an empty result and the system's own error text.
  EXPECT_FALSE(orvanta_set_damaged_file_aside(dir + "/none", when, &error));
  EXPECT_EQ(error, "No such file or directory");
}
