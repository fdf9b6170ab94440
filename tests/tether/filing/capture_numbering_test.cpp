#include "tether/core/capture_numbering.h"

#include <gtest/gtest.h>

#include "filing_test_util.h"

using namespace orvanta::tether;
using filing_test::writeFile;

TEST(CaptureNumbering, HighestNumberOnDisk) {
  std::string dir = orvanta::test::makeTempDir();
  for (const char* n : {"Anna_0007.JPG", "Anna_0012.CR3", "Anna_0012.JPG"}) writeFile(dir + "/" + n);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 12);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::nullopt), 0);
  EXPECT_EQ(maxNumberedIndexInFolder(dir + "/none", std::string("Anna")), 0);
}

TEST(CaptureNumbering, OnlyExactlyNumberedNamesCount) {
  std::string dir = orvanta::test::makeTempDir();
  for (const char* n : {"Anna_0003 (2).JPG", "Anna_12a.JPG", "Anna_.JPG", "Annabel_0099.JPG", "anna_0050.JPG"})
    writeFile(dir + "/" + n);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 0);
  writeFile(dir + "/Anna_00100.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 100);
}

TEST(CaptureNumbering, ComposedAndDecomposedNamesMatch) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/Rene\xCC\x81_0004.JPG");  // e + combining acute on disk
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Ren\xC3\xA9")), 4);
}

TEST(CaptureNumbering, CounterAndStartNumberTexts) {
  EXPECT_EQ(counterNumberFromText("7"), 7);
  EXPECT_EQ(counterNumberFromText("0"), 1);
  EXPECT_EQ(counterNumberFromText("-3"), 1);
  EXPECT_EQ(counterNumberFromText("abc"), 1);
  EXPECT_EQ(counterNumberFromText(" 12x"), 12);
  EXPECT_EQ(startNumberFromText("1,250"), 1250);
  EXPECT_EQ(startNumberFromText("-7"), 7);
  EXPECT_EQ(startNumberFromText("0"), 1);
  EXPECT_EQ(startNumberFromText(""), 1);
  EXPECT_EQ(startNumberFromText("abc"), 1);
}

TEST(CaptureNumbering, NamesStemsAndExtensions) {
  EXPECT_EQ(numberedBase("Anna", 7), "Anna_0007");
  EXPECT_EQ(numberedBase("Anna", 12345), "Anna_12345");
  EXPECT_EQ(captureStem("/d/.IMG_1234.JPG"), "IMG_1234");
  EXPECT_EQ(captureExtension("/d/.IMG_1234.JPG"), "JPG");
  EXPECT_EQ(captureExtension("/d/IMG_1234"), "JPG");
  EXPECT_EQ(captureExtension("/d/IMG_1234.cr3"), "cr3");
  EXPECT_EQ(captureStem("/d/IMG_1234"), "IMG_1234");
  EXPECT_EQ(nextImageNumber(7), 8);
  EXPECT_EQ(nextImageNumber(99999), 1);
}
