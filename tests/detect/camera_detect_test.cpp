// The stand-alone probe against the simulated camera and its variants.
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.h"
#include "sandbox_home.h"

using namespace orvanta::test;

namespace {
// Compares whole lines, so an expected text that is only part of a printed line does not count.
bool has(const RunResult& r, const std::string& line) {
  for (const auto& l : r.lines)
    if (l == line) return true;
  return false;
}
size_t countPrefix(const RunResult& r, const std::string& p) {
  size_t n = 0;
  // rfind with position 0 can only match at the start of the line, so this is a prefix test, and
  // its result adds 1 or 0 to the count.
  for (const auto& l : r.lines) n += l.rfind(p, 0) == 0;
  return n;
}
}  // namespace

TEST(CameraDetect, NoArgumentPrintsOnlyTheUsage) {
  auto r = runProgram(probeBinary(), {});
  EXPECT_EQ(r.status, 2);
  // The whole output is compared, so a START or LOG line printed before the usage would fail here.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"ERROR|Usage: orvanta_camera_detect <sdk_path> [attempts] [delay_ms]"}));
}

TEST(CameraDetect, FindsTheAttachedCamera) {
  auto r = runProgram(probeBinary(), {simcamLibrary(), "3", "50"});
  EXPECT_EQ(r.status, 0);
  // Stops the test on a shorter output, which the indexing below would read past.
  ASSERT_GE(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0], "CPP_DETECT|START v7.27");
  EXPECT_EQ(r.lines[1], "LOG|sdk_path=" + simcamLibrary());
  EXPECT_EQ(r.lines[2], "LOG|attempts=3");
  EXPECT_EQ(r.lines[3], "LOG|delay_ms=50");
  EXPECT_TRUE(has(r, "LOG|EdsInitializeSDK=0x00000000"));
  EXPECT_TRUE(has(r, "LOG|Camera discovery attempt 1/3 err=0x00000000 count=1"));
  EXPECT_TRUE(has(r, "LOG|EdsGetChildAtIndex=0x00000000"));
  EXPECT_EQ(r.lines.back(), "DETECTED|1");
  // Every reference it got was released, and the SDK terminated.
  std::string status = readText(simcamDir() + "/trace.log");
  EXPECT_EQ(status.find("VIOLATION"), std::string::npos);
  EXPECT_EQ(status.find("LEAK"), std::string::npos);
  // An empty trace would pass the two checks above; this line shows that calls were really traced.
  EXPECT_NE(status.find("EdsTerminateSDK -> 0x00000000"), std::string::npos);
}

TEST(CameraDetect, CameraListedOnTheThirdAttempt) {
  // The first two listings come back empty, so the camera shows up on attempt 3 of the 5 allowed.
  ASSERT_TRUE(simcam("list_empty 2"));
  auto r = runProgram(probeBinary(), {simcamLibrary(), "5", "51"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r, "LOG|delay_ms=51"));
  // Three lines and not five: the probe stops trying at the first count above zero.
  EXPECT_EQ(countPrefix(r, "LOG|Camera discovery attempt "), 3u);
  EXPECT_TRUE(has(r, "LOG|Camera discovery attempt 2/5 err=0x00000000 count=0"));
  EXPECT_TRUE(has(r, "LOG|Camera discovery attempt 3/5 err=0x00000000 count=1"));
  EXPECT_EQ(countPrefix(r, "LOG|EdsGetChildAtIndex="), 1u);
  EXPECT_EQ(r.lines.back(), "DETECTED|1");
}

TEST(CameraDetect, NoCameraInAnyAttempt) {
  ASSERT_TRUE(simcam("detach"));
  // Both values are below what the probe accepts: 0 attempts becomes 1 and a delay of 10 becomes
  // 50, as the LOG lines show.
  auto r = runProgram(probeBinary(), {simcamLibrary(), "0", "10"});
  EXPECT_EQ(r.status, 10);
  EXPECT_TRUE(has(r, "LOG|attempts=1"));
  EXPECT_TRUE(has(r, "LOG|delay_ms=50"));
  // size() is unsigned, so size() - 2 would wrap around on an output of fewer than two lines.
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "NOT_DETECTED|0");
  EXPECT_EQ(r.lines.back(), "ERROR|Canon EDSDK camera count is 0");
}

TEST(CameraDetect, AttemptBounds) {
  ASSERT_TRUE(simcam("detach"));
  // A negative number and a word both end up as the single attempt that "1" asks for.
  for (const char* a : {"-4", "word", "1"}) {
    auto r = runProgram(probeBinary(), {simcamLibrary(), a, "50"});
    EXPECT_TRUE(has(r, "LOG|attempts=1")) << a;
    EXPECT_EQ(r.status, 10);
  }
}

TEST(CameraDetect, AFailingCameraListSkipsTheCount) {
  // n=1 limits the failure to the first listing, so attempt 2 of 2 finds the camera and the run
  // still ends with 0.
  ASSERT_TRUE(simcam("fail EdsGetCameraList 0x00000022 n=1"));
  auto r = runProgram(probeBinary(), {simcamLibrary(), "2", "50"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r, "LOG|Camera discovery attempt 1/2 err=0x00000022 count=0"));
  EXPECT_TRUE(has(r, "LOG|Camera discovery attempt 2/2 err=0x00000000 count=1"));
}

TEST(CameraDetect, LibraryProblemsHaveTheirExitCodes) {
  std::string dir = makeTempDir("probe");
  std::string text = dir + "/EDSDK";
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // probe tries to load it.
  std::ofstream(text) << "not a library";
  auto r3 = runProgram(probeBinary(), {text});
  EXPECT_EQ(r3.status, 3);
  ASSERT_FALSE(r3.lines.empty());
  EXPECT_EQ(r3.lines.back().rfind("ERROR|dlopen failed: ", 0), 0u);

  auto r4 = runProgram(probeBinary(), {simcamLibrary("EdsGetChildAtIndex")});
  EXPECT_EQ(r4.status, 4);
  EXPECT_EQ(r4.lines.back(), "ERROR|Missing EDSDK symbol: EdsGetChildAtIndex");
  // Symbols are looked up before the first SDK call, so a library lacking one is never
  // initialised.
  EXPECT_EQ(readText(simcamDir() + "/trace.log").find("EdsInitializeSDK"), std::string::npos);

  auto r4b = runProgram(probeBinary(), {simcamLibrary("EdsTerminateSDK")});
  EXPECT_EQ(r4b.status, 4);
  EXPECT_EQ(r4b.lines.back(), "ERROR|Missing EDSDK symbol: EdsTerminateSDK");

  ASSERT_TRUE(simcam("fail EdsInitializeSDK 0x00000002"));
  auto r5 = runProgram(probeBinary(), {simcamLibrary()});
  EXPECT_EQ(r5.status, 5);
  EXPECT_TRUE(has(r5, "LOG|EdsInitializeSDK=0x00000002"));
  EXPECT_EQ(r5.lines.back(), "ERROR|EdsInitializeSDK failed: 0x00000002");
  // A failed initialisation must not be followed by a terminate call.
  EXPECT_EQ(readText(simcamDir() + "/trace.log").find("EdsTerminateSDK"), std::string::npos);
}
