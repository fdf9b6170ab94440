// The queue file: an XML property list holding an array of paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/core/queue_file.h"
#include "backup_test_util.h"

using namespace orvanta::backup;
using namespace backup_test;

namespace {

// The paths hold what XML treats specially: markup characters, quotes, text that already looks
// escaped, and outer spaces. The carriage return is the hardest, since XML's line-end rule turns a
// raw one into a line feed.
TEST(QueueFile, PathsRoundTripByteForByte) {
  const std::vector<std::string> paths = {
      "/T/G1/G1_0001.JPG",
      "/T/Tom & Jerry/<b>\"quoted\" 'single'>.CR3",
      "/T/Zoë Müller/Zoë_0001.JPG",
      "/T/日本/写真_0001.JPG",
      "/T/tab\there/line\nbreak/cr\rreturn.JPG",
      "/T/  spaces  /a.JPG",
      "/T/&amp; already escaped/&#38;.JPG",
  };
  const std::string text = encodeQueuePlist(paths);
  EXPECT_EQ(decodeQueuePlist(text), paths);
  // An empty queue decodes to an empty list, which is not the same as the nullopt given for text
  // that is no queue.
  EXPECT_EQ(decodeQueuePlist(encodeQueuePlist({})), std::vector<std::string>{});
  // A NUL names no file; the entries beside it still read back.
  const std::string withNul = encodeQueuePlist({"/T/A/A_0001.JPG", std::string("/T/A/\0x.JPG", 11), "/T/B/B_0001.JPG"});
  // The length 11 is passed because the literal would otherwise end at its NUL, leaving /T/A/ as
  // an ordinary entry.
  EXPECT_EQ(decodeQueuePlist(withNul), (std::vector<std::string>{"/T/A/A_0001.JPG", "/T/B/B_0001.JPG"}));
}

// Only strings directly in the array count: the integer, the comment and the string nested in the
// dictionary are passed over without spoiling the rest. Character references are resolved, so
// &#x42;&#101;n gives Ben, and CDATA text is taken as it stands. Empty strings are dropped in both
// their forms.
TEST(QueueFile, ReadsPropertyListsAsOtherWritersLeaveThem) {
  const std::string apple =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<array>\n"
      "\t<string>/T/A/A_0001.JPG</string>\n"
      "\t<!-- a comment -->\n"
      "\t<integer>5</integer>\n"
      "\t<dict><key>x</key><string>/not/a/queue/entry</string></dict>\n"
      "\t<string>/T/&#x42;&#101;n/B_0001.JPG</string>\n"
      "\t<string><![CDATA[/T/C & D/x.JPG]]></string>\n"
      "\t<string></string>\n\t<string/>\n"
      "</array>\n</plist>\n";
  EXPECT_EQ(decodeQueuePlist(apple),
            (std::vector<std::string>{"/T/A/A_0001.JPG", "/T/Ben/B_0001.JPG", "/T/C & D/x.JPG"}));
}

TEST(QueueFile, AnythingButAnArrayOfStringsReadsAsNoQueue) {
  // A valid text to damage in the cases below. Taking 9 characters off its end matches the length
  // of the closing plist tag, 8 characters, plus a line end.
  const std::string good = encodeQueuePlist({"/T/A/A_0001.JPG", "/T/A/A_0002.JPG"});
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut before the end tag", good.substr(0, good.size() - 9)},
      {"a dictionary root", "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>"},
      {"a string root", "<plist><string>/T/a.JPG</string></plist>"},
      {"no plist", "<array><string>/T/a.JPG</string></array>"},
      {"two roots", "<plist><array/><array/></plist>"},
      {"mismatched tags", "<plist><array><string>/a</array></string></plist>"},
      {"unknown entity", "<plist><array><string>&bogus;</string></array></plist>"},
      {"trailing garbage", good + "<junk/>"},
      {"binary", std::string("bplist00\x01\x02\x00\xff", 12)},
  };
  // One fault rejects the whole text, so even the good entries ahead of trailing garbage are not
  // handed back. The binary case passes its length of 12 because it has a NUL inside.
  for (const auto& [name, text] : cases) EXPECT_EQ(decodeQueuePlist(text), std::nullopt) << name;
}

// This reader folds each failure into an empty list. A caller that must know whether a file was
// missing or damaged needs readQueueFileChecked.
TEST(QueueFile, FilesThatCannotBeReadGiveAnEmptyQueue) {
  const std::string dir = orvanta::test::makeTempDir("q");
  EXPECT_TRUE(readQueueFile(dir + "/missing.plist").empty());
  writeFile(dir + "/bad.plist", "<plist><array><string>/T/a");
  EXPECT_TRUE(readQueueFile(dir + "/bad.plist").empty());
  EXPECT_TRUE(readQueueFile(dir).empty()) << "a folder";
  writeFile(dir + "/dup.plist", encodeQueuePlist({"/T/a.JPG", "/T/b.JPG", "/T/a.JPG"}));
  // The second /T/a.JPG is dropped and the first keeps its place in the order.
  EXPECT_EQ(readQueueFile(dir + "/dup.plist"), (std::vector<std::string>{"/T/a.JPG", "/T/b.JPG"}));
}

TEST(QueueFile, WritesReplaceTheFileWhole) {
  const std::string dir = orvanta::test::makeTempDir("q");
  const std::string path = dir + "/backup_queue.plist";
  ASSERT_TRUE(writeQueueFile(path, {"/T/a.JPG"}));
  ASSERT_TRUE(writeQueueFile(path, {"/T/b.JPG", "/T/c.JPG"}));
  EXPECT_EQ(readQueueFile(path), (std::vector<std::string>{"/T/b.JPG", "/T/c.JPG"}));
  // Nothing may be left beside the queue file, such as a temporary file from the write.
  EXPECT_EQ(names(dir), std::vector<std::string>{"backup_queue.plist"});
  // A folder that refuses the write keeps the old file.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0500);
    // Mode 0500 stops entries being added to the folder or renamed in it. Root is not bound by
    // mode bits, so the check is skipped for root.
    EXPECT_FALSE(writeQueueFile(path, {"/T/z.JPG"}));
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(readQueueFile(path), (std::vector<std::string>{"/T/b.JPG", "/T/c.JPG"}));
  }
}

}  // namespace

// A missing file is an empty queue; one that is there but is no queue (cut
// short, garbled, empty, a folder) is damaged, so it is not written over.
TEST(QueueFile, AMissingFileIsToldApartFromADamagedOne) {
  const std::string dir = orvanta::test::makeTempDir();
  using State = orvanta::backup::QueueFileReading::State;
  EXPECT_EQ(orvanta::backup::readQueueFileChecked(dir + "/none.plist").state, State::Missing);
  const std::string good = orvanta::backup::encodeQueuePlist({"/T/a.JPG", "/T/b.JPG", "/T/a.JPG"});
  backup_test::writeFile(dir + "/q.plist", good);
  const auto read = orvanta::backup::readQueueFileChecked(dir + "/q.plist");
  EXPECT_EQ(read.state, State::Read);
  EXPECT_EQ(read.paths, (std::vector<std::string>{"/T/a.JPG", "/T/b.JPG"}));
  struct Case {
    std::string bytes, problem;
  };
  // The problem text carries the size of the file as found. The first size is worked out from the
  // encoder's output, while the dictionary text is always 22 bytes: 7, 7 and 8 for its three tags.
  for (const Case& c : {Case{good.substr(0, good.size() - 20), "is not a queue (" + std::to_string(good.size() - 20) +
                                                                    " bytes, cut short or garbled)"},
                        Case{"", "is empty"}, Case{"<plist><dict/></plist>", "is not a queue (22 bytes, cut short or garbled)"}}) {
    SCOPED_TRACE(c.bytes);
    backup_test::writeFile(dir + "/q.plist", c.bytes);
    const auto r = orvanta::backup::readQueueFileChecked(dir + "/q.plist");
    EXPECT_EQ(r.state, State::Damaged);
    EXPECT_EQ(r.problem, c.problem);
    // A cut file gives up none of its paths, even those that stand whole before the cut.
    EXPECT_TRUE(r.paths.empty());
  }
  ::mkdir((dir + "/folder.plist").c_str(), 0700);
  EXPECT_EQ(orvanta::backup::readQueueFileChecked(dir + "/folder.plist").state, State::Damaged);
}
