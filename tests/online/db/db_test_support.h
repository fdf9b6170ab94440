#pragma once
// Shared pieces of the upload database tests: a manual clock, a fresh
// database file in the sandbox, and direct SQL for arranging and reading rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "online/db/db.h"
#include "sandbox_home.h"

namespace orvanta::online::test {

// Seconds since the epoch of a UTC calendar time.
inline int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(::timegm(&tm));
}

struct ManualClock {
  int64_t micros = utc(2025, 3, 1, 14, 5, 9) * 1000000;
  void advance(int64_t seconds) { micros += seconds * 1000000; }
  Clock fn() {
    return [this] { return micros; };
  }
};

// Runs SQL that returns no rows on a connection; fails the test otherwise.
inline void run_sql(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

// The first column of every row of a query, as text ("<null>" for NULL).
inline std::vector<std::string> column(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << "\n" << sql;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
  }
  sqlite3_finalize(st);
  return out;
}

inline std::string value(sqlite3* db, const std::string& sql) {
  auto c = column(db, sql);
  return c.empty() ? "<none>" : c.front();
}

// SQL text literal for arranging rows in tests (values are test constants).
inline std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A folder holding photo files whose modification times follow the clock.
inline void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// A database on a manual clock in a fresh sandbox folder.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = orvanta::test::makeTempDir("db");
    path = dir + "/online-prod.db";
    ASSERT_TRUE(db.open(path)) << db.last_error();
  }
  sqlite3* raw() { return db.connection(); }
  std::string at(int64_t seconds) { return db.now(seconds); }

  // Writes a file last modified `age` seconds before the clock's now.
  void photo(const std::string& file, const std::string& content, int64_t age = 10) {
    std::ofstream(file, std::ios::binary) << content;
    touch(file, age);
  }
  void touch(const std::string& file, int64_t age) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(clock.micros / 1000000 - age);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }

  ManualClock clock;
  Db db{clock.fn()};
  std::string dir;
  std::string path;
};

}  // namespace orvanta::online::test
