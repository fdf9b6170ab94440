// Pure helpers of the worker: destination mapping, file-type classes and the
// quality scorer, daemon delta lines, probe text folding, camera name cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sandbox_home.h"
#include "worker/canon_cpp_worker.h"
#include "worker/open_watch.h"
#include "worker/probes.h"

using namespace orvanta::worker;

// The current destination matters only when the text is empty. Unknown text gives "both", even
// when the current one is "disk".
TEST(WorkerSettings, ConnectDestinationMapping) {
  struct Case {
    const char* text;
    const char* current;
    const char* out;
  } cases[] = {
      {"Computer", "both", "disk"}, {"HOST", "both", "disk"}, {"disk", "card", "disk"},
      {"Camera", "both", "card"},   {"card", "disk", "card"}, {"card+disk", "disk", "both"},
      {"", "camera", "card"},       {"", "disk", "disk"},     {"whatever", "disk", "both"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_connect_destination(c.text, c.current), c.out) << c.text;
}

// The top byte does not change the class in these cases. 0x00130013 is "other" and not "both",
// since it pairs JPEG with JPEG.
TEST(WorkerSettings, QualityClasses) {
  struct Case {
    uint32_t v;
    const char* cls;
  } cases[] = {
      {0x0064FF0F, "raw"},  {0x0164FF0F, "raw"},  {0x0013FF0F, "jpeg"}, {0x0213FF0F, "jpeg"},
      {0x00640013, "both"}, {0x00640113, "both"}, {0x00130013, "other"}, {0x0033FF0F, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(quality_class(c.v), c.cls) << std::hex << c.v;
}

TEST(WorkerSettings, QualityScorerPicksTheClosestAllowedValue) {
  const int32_t desc[] = {0x0064FF0F, 0x0164FF0F, 0x0013FF0F, 0x0012FF0F,
                          0x0113FF0F, 0x0213FF0F, 0x00640013, 0x00640113, 0x01640213};
  const int n = sizeof desc / sizeof desc[0];
  // RAW M camera asks for JPEG: no current JPEG key, so size 0 and quality 3 win.
  EXPECT_EQ(choose_quality("jpeg", true, 0x0164FF0F, desc, n, true), 0x0013FF0Fu);
  // Small JPEG camera asks for both: keeping the JPEG key (S q3) scores 40, and
  // without a current RAW key the largest RAW of quality 4 adds 30.
  const int32_t both[] = {0x01640213, 0x00640013, 0x00640213};
  // 0x01640213 keeps the JPEG half but has the lesser RAW half, and 0x00640013 is the other way
  // round, so both halves have to count for the expected value to win.
  EXPECT_EQ(choose_quality("both", true, 0x0213FF0F, both, 3, true), 0x00640213u);
  // JPEG camera asks for RAW: the largest RAW of quality 4.
  EXPECT_EQ(choose_quality("raw", true, 0x0013FF0F, desc, n, true), 0x0064FF0Fu);
  // Equal scores keep the first value.
  const int32_t ties[] = {0x0113FF0F, 0x0112FF0F};
  EXPECT_EQ(choose_quality("jpeg", true, 0x0013FF0F, ties, 2, true), 0x0113FF0Fu);
  // No description, or nothing of the class: the fall-back values.
  EXPECT_EQ(choose_quality("raw", false, 0, nullptr, 0, false), 0x0064FF0Fu);
  // A count of 0 is treated like a missing description, although the array itself is filled.
  EXPECT_EQ(choose_quality("jpeg", true, 0x0164FF0F, desc, 0, true), 0x0013FF0Fu);
  // The count of 6 stops before the first combined value, leaving only RAW or JPEG entries, so the
  // result is the fall-back and not a match from the list.
  EXPECT_EQ(choose_quality("both", true, 0x0013FF0F, desc, 6, true), 0x00640013u);
}

// Each entry holds a process id and its CPU seconds. With the same id the line shows the
// difference, 11.25 - 10.0 = 1.25. With a new id the old total means nothing, so the new process's
// own 0.40 is shown and marked as respawned. An id of 0 is printed as "-".
TEST(WorkerOpenWatch, DaemonDeltaLines) {
  DaemonSnapshot before{{"gvfsd-gphoto2", {412, 10.0}},
                        {"gvfs-gphoto2-volume-monitor", {0, 0}},
                        {"gvfsd-mtp", {900, 2.0}}};
  DaemonSnapshot after{{"gvfsd-gphoto2", {412, 11.25}},
                       {"gvfs-gphoto2-volume-monitor", {0, 0}},
                       {"gvfsd-mtp", {977, 0.4}}};
  EXPECT_EQ(daemon_delta_line(before, after),
            "gvfsd-gphoto2=412:cpu+1.25s|gvfs-gphoto2-volume-monitor=-|gvfsd-mtp=977:cpu+0.40s(respawned)");
  // A daemon going from id 0 to 55 has started rather than respawned, so its full 3.50 s is shown
  // without the mark.
  DaemonSnapshot started{{"gvfsd-gphoto2", {0, 0}}, {"gvfs-gphoto2-volume-monitor", {55, 3.5}}, {"gvfsd-mtp", {0, 0}}};
  EXPECT_EQ(daemon_delta_line(before, started),
            "gvfsd-gphoto2=-|gvfs-gphoto2-volume-monitor=55:cpu+3.50s|gvfsd-mtp=-");
  auto snap = daemon_cpu_snapshot();
  // The snapshot has an entry for each daemon whether or not it runs; the values depend on the
  // machine and are not checked.
  EXPECT_EQ(snap.size(), 3u);
}

TEST(WorkerProbes, OutputIsFoldedIntoOneField) {
  // Runs of blanks shrink to one space, and a line break becomes one semicolon, with CR LF
  // counting once.
  EXPECT_EQ(condense("a   b\r\nc  d\n"), "a b;c d;");
  EXPECT_EQ(collect_lines({"Bus 001: ID 1d6b:0002 Linux hub", "x"}, "Canon|EOS", 20, 1600),
            "no Canon/EOS/PTP USB lines found");
  // Matching ignores case, so "one canon" counts. The limit of 2 lines is reached at "three EOS",
  // and the PTP line is left out.
  EXPECT_EQ(collect_lines({"one canon", "two", "three EOS", "four PTP"}, "Canon|EOS|PTP", 2, 1600),
            "one canon;three EOS;");
  std::vector<std::string> many(50, std::string(100, 'x') + " Canon");
  // Each line is 106 characters long. The total may pass the limit of 300 by the line that crosses
  // it, hence the margin of 110.
  EXPECT_LE(collect_lines(many, "Canon", 100, 300).size(), 300u + 110u);
}

TEST(WorkerProbes, UsbLinesComeFromSysfsAndTheSimulatedCamera) {
  namespace fs = std::filesystem;
  std::string root = orvanta::test::makeTempDir("sys");
  // Writes one attribute file with a newline at its end, which the reader has to strip, as the
  // expected line below has none.
  auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << text << "\n";
  };
  put("1-2/idVendor", "04a9");
  put("1-2/idProduct", "32f5");
  put("1-2/manufacturer", "Canon Inc.");
  put("1-2/product", "Canon Digital Camera");
  put("1-2/busnum", "1");
  put("1-2/devnum", "7");
  // The interface has a directory of its own beside the device's, tied to it by the "1-2" prefix,
  // and its class appears as "if=06" in the device's line.
  put("1-2:1.0/bInterfaceClass", "06");
  put("usb1/idVendor", "1d6b");
  put("usb1/idProduct", "0002");
  auto lines = usb_device_lines(root);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Bus 001 Device 007: ID 04a9:32f5 Canon Inc. Canon Digital Camera if=06/none");
  // The root hub matches none of the words, so the filter must leave its line out.
  EXPECT_EQ(collect_lines(lines, "Canon|EOS|PTP|Camera|04a9", 30, 2600).find("1d6b"), std::string::npos);
}

// The path is cut at either kind of slash first, so "dir/" leaves nothing and gets the name made
// from the time, as "", "." and ".." do. Separators and control characters become "_", and so does
// each byte that is not valid UTF-8: 0xC3 is kept before 0xA9 but replaced before a dot.
TEST(WorkerDownloadNames, CameraNamesAreCleaned) {
  struct Case {
    std::string raw, clean;
  } cases[] = {
      {"IMG_0001.CR3", "IMG_0001.CR3"},
      {"DCIM/100CANON/IMG_0002.JPG", "IMG_0002.JPG"},
      {"..\\..\\x.JPG", "x.JPG"},
      {"A|B.JPG", "A_B.JPG"},
      {"", "capture_1700000000.jpg"},
      {".", "capture_1700000000.jpg"},
      {"..", "capture_1700000000.jpg"},
      {"a\tb\nc.JPG", "a_b_c.JPG"},
      {"NODOT", "NODOT"},
      {".hidden", ".hidden"},
      {"caf\xC3\xA9.JPG", "caf\xC3\xA9.JPG"},
      {"bad\xFF\xFE.JPG", "bad__.JPG"},
      {"half\xC3.JPG", "half_.JPG"},
      {"dir/", "capture_1700000000.jpg"},
  };
  // These strings are shorter than the 256 given, so reading has to stop at the terminating zero.
  for (const auto& c : cases) EXPECT_EQ(clean_camera_name(c.raw.c_str(), 256, 1700000000), c.clean) << c.raw;
  char full[256];
  std::fill(full, full + 256, 'A');  // no terminating zero: read 256 bytes
  EXPECT_EQ(clean_camera_name(full, 256, 0).size(), 256u);
}
