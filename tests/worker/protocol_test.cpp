/*
 * Checks the worker's line protocol and the settings that CanonCppWorker takes from the
 * environment. Fields are separated by | and records by line breaks, so escaping turns those
 * characters and % itself into percent pairs, and decoding undoes it. The environment tests set or
 * clear the variables they depend on before reading them, because the environment is shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

using namespace orvanta::worker;

// The percent sign is escaped too, so "%7C" becomes "%257C" and text that already looks escaped
// survives a round trip. UTF-8 letters pass unchanged.
TEST(WorkerProtocol, EscapesPathFieldsInOnePass) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a|b%c", "/a%7Cb%25c"},
      {"line\nfeed\rret", "line%0Afeed%0Dret"},
      {"%7C", "%257C"},
      {"Fotos/Zoë Ünal", "Fotos/Zoë Ünal"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_field(c.in), c.out) << c.in;
}

// A percent sign without two hex digits after it is kept as it stands. In "%%41" the first is
// followed by "%4", so it stays, and the scan goes on to read %41 as "A".
TEST(WorkerProtocol, DecodesOnlyCompletePercentPairs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a%7Cb%25c", "/a|b%c"},
      {"%7c%0a", "|\n"},
      {"50%", "50%"},
      {"50%4", "50%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_field(c.in), c.out) << c.in;
  std::string tricky = "/x|%y\nz";
  EXPECT_EQ(decode_field(escape_field(tricky)), tricky);
}

TEST(WorkerProtocol, NumberNotations) {
  EXPECT_EQ(hex_err(0), "0x00000000");
  EXPECT_EQ(hex_err(0xC0), "0x000000C0");
  EXPECT_EQ(hex_err(0xDEADBEEF), "0xDEADBEEF");
  EXPECT_EQ(hex_err(0x2019).size(), 10u);
  EXPECT_EQ(fixed2(0.5), "0.50");
  EXPECT_EQ(fixed2(12), "12.00");
  EXPECT_EQ(fixed3(1.5), "1.500");
}

TEST(WorkerProtocol, SplitsFieldsLikeTheWire) {
  EXPECT_EQ(split_fields("CONNECT|both|exp=1"), (std::vector<std::string>{"CONNECT", "both", "exp=1"}));
  EXPECT_EQ(split_fields("A||B"), (std::vector<std::string>{"A", "", "B"}));
  // An empty field at the end is dropped, while one in the middle is kept. A carriage return is
  // not stripped but stays part of its field.
  EXPECT_EQ(split_fields("QUIT|"), (std::vector<std::string>{"QUIT"}));
  EXPECT_EQ(split_fields("PRIME\r"), (std::vector<std::string>{"PRIME\r"}));
}

TEST(WorkerProtocol, LeadingIntegers) {
  EXPECT_EQ(leading_int("12"), 12);
  EXPECT_EQ(leading_int("-3x"), -3);
  EXPECT_EQ(leading_int("+7"), 7);
  // Text without leading digits gives 0, so a caller cannot tell it from a real "0".
  EXPECT_EQ(leading_int("abc"), 0);
  EXPECT_EQ(leading_int(""), 0);
}

TEST(WorkerProtocol, BooleanEnvironment) {
  for (const char* v : {"1", "true", "YES", "On"}) {
    setenv("ORVANTA_TEST_BOOL", v, 1);
    EXPECT_TRUE(env_bool("ORVANTA_TEST_BOOL", false)) << v;
  }
  // A value that is set but not recognised is false even when the default is true. The default
  // counts only for an empty or unset variable.
  for (const char* v : {"0", "no", "2", "enabled"}) {
    setenv("ORVANTA_TEST_BOOL", v, 1);
    EXPECT_FALSE(env_bool("ORVANTA_TEST_BOOL", true)) << v;
  }
  setenv("ORVANTA_TEST_BOOL", "", 1);
  EXPECT_TRUE(env_bool("ORVANTA_TEST_BOOL", true));
  unsetenv("ORVANTA_TEST_BOOL");
  EXPECT_FALSE(env_bool("ORVANTA_TEST_BOOL", false));
}

// Line breaks are escaped but | is not, since out() gets whole records whose fields are already
// joined. The DOWNLOADED text therefore stays inside the LOG record.
TEST(WorkerProtocol, LineWriterNeverSplitsARecord) {
  std::vector<std::string> got;
  setOutputSink([&](const std::string& l) { got.push_back(l); });
  out("LOG|[CPP_WORKER] download_dir updated to: /a\nDOWNLOADED|/evil\r");
  // The sink holds a reference to got, so it is removed before got goes out of scope.
  setOutputSink({});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "LOG|[CPP_WORKER] download_dir updated to: /a%0ADOWNLOADED|/evil%0D");
}

// An unset strategy gives v21, but an unknown one gives handshake. An unknown pump mode falls back
// to cf, just as an unset one does.
TEST(WorkerConfig, ReadsTheEnvironmentOnce) {
  struct Case {
    const char* pump;
    const char* strategy;
    std::string pump_mode, detect;
  } cases[] = {
      {nullptr, nullptr, "cf", "v21"},
      {"RunLoop", "NoHandler", "cf", "list_only"},
      {"EdsGetEvent", "ping", "edsgetevent", "handshake"},
      {"both", "whatever", "both", "handshake"},
      {"bogus", "MATRIX", "cf", "matrix"},
  };
  for (const auto& c : cases) {
    if (c.pump) setenv("ORVANTA_CPP_PUMP_MODE", c.pump, 1); else unsetenv("ORVANTA_CPP_PUMP_MODE");
    if (c.strategy) setenv("ORVANTA_CPP_DETECT_STRATEGY", c.strategy, 1); else unsetenv("ORVANTA_CPP_DETECT_STRATEGY");
    CanonCppWorker w("/tmp", "/nonexistent", "both");
    EXPECT_EQ(w.pump_mode, c.pump_mode);
    EXPECT_EQ(w.detect_strategy, c.detect);
  }
}

TEST(WorkerConfig, DiagnosticsFollowVerboseThenDiag) {
  unsetenv("ORVANTA_VERBOSE_LOGS");
  unsetenv("ORVANTA_DIAG");
  EXPECT_TRUE(CanonCppWorker("/tmp", "/x", "both").diagnostics);
  setenv("ORVANTA_DIAG", "0", 1);
  EXPECT_FALSE(CanonCppWorker("/tmp", "/x", "both").diagnostics);
  // ORVANTA_DIAG is still "0" here, so this shows that the verbose setting wins when both are set.
  setenv("ORVANTA_VERBOSE_LOGS", "yes", 1);
  EXPECT_TRUE(CanonCppWorker("/tmp", "/x", "both").diagnostics);
}
