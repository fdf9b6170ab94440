/*
 * Exercises the field log through its real file in the sandbox: line format and UTC dates,
 * rotation to an older file ending in ".1", and lines from several threads. Each case flushes
 * before it reads the file or its size, so that what it logged is there to be seen. The cases
 * share one path, and those that count or match the whole text start with emptiedLog.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/field_log.h"
#include "sandbox_home.h"

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
long long sizeOf(const std::string& path) {
  struct stat st{};
  // -1 keeps a missing file apart from an empty one.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}
void writeBytes(const std::string& path, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(n, 'x');
}
// The log as if nothing had been written yet: cases of one process share it.
std::string emptiedLog() {
  // Flushed before the removal: a line still pending from an earlier case could otherwise turn up
  // in the emptied log.
  orvanta_field_log_flush();
  const std::string path = orvanta_field_log_path();
  std::remove(path.c_str());
  std::remove((path + ".1").c_str());
  return path;
}
}  // namespace

TEST(FieldLog, PathAndLineFormat) {
  emptiedLog();
  EXPECT_EQ(orvanta_field_log_path(), orvanta::test::sandboxHome() + "/state/Orvanta Photo Tether/field.log");
  orvanta_field_log("[Orvanta][LAUNCH] hello");
  orvanta_field_logf("[Orvanta][TEST] {} of {}", 1, "two");
  orvanta_field_log_flush();
  std::string text = slurp(orvanta_field_log_path());
  std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000) \[Orvanta\]\[LAUNCH\] hello\n)"
                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 \[Orvanta\]\[TEST\] 1 of two\n)");
  // regex_match has to take the whole text, so a third line or a stray byte fails too.
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(orvanta_field_log_date(0), "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(orvanta_field_log_date(1714555800), "2024-05-01 09:30:00 +0000");
}

TEST(FieldLog, RotatesOnlyStrictlyAboveTheLimit) {
  const std::string path = orvanta_field_log_path();
  const std::string older = path + ".1";
  writeBytes(older, 10);
  // Exactly at the limit the line is still appended and the older file keeps its 10 bytes. One
  // byte more, below, and the full file takes the older one's place before the new line is
  // written.
  writeBytes(path, kOrvantaFieldLogLimit);
  orvanta_field_log("at the limit");
  orvanta_field_log_flush();
  EXPECT_GT(sizeOf(path), kOrvantaFieldLogLimit);
  EXPECT_EQ(sizeOf(older), 10);

  writeBytes(path, kOrvantaFieldLogLimit + 1);
  orvanta_field_log("past the limit");
  orvanta_field_log_flush();
  EXPECT_EQ(sizeOf(older), kOrvantaFieldLogLimit + 1);  // replaced the previous generation
  std::string fresh = slurp(path);
  EXPECT_NE(fresh.find("past the limit\n"), std::string::npos);
  // So small a size shows that none of the old bytes came along.
  EXPECT_LT(fresh.size(), 100u);
}

TEST(FieldLog, FlushCoversEveryEarlierLineFromEveryThread) {
  emptiedLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) orvanta_field_logf("[Orvanta][T{}] {}", t, i);
    });
  for (auto& th : threads) th.join();
  orvanta_field_log_flush();
  std::string text = slurp(orvanta_field_log_path());
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 800u);
  // each thread's lines keep their order
  for (int t = 0; t < 4; ++t) {
    size_t last = 0;
    for (int i = 0; i < 200; ++i) {
      size_t at = text.find("[Orvanta][T" + std::to_string(t) + "] " + std::to_string(i) + "\n");
      ASSERT_NE(at, std::string::npos);
      EXPECT_GE(at, last);
      last = at;
    }
  }
}
