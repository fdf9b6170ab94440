/*
 * Converts text between std::string and QString and trims it: a conversion ends at a NUL byte, and
 * broken UTF-8 gives an empty but not null QString.
 */
#include <gtest/gtest.h>

#include "base/qt/qt_text.h"

TEST(QtText, Conversions) {
  EXPECT_EQ(std_to_ns(std::string("abc\0def", 7)), "abc");
  EXPECT_TRUE(std_to_ns("\xC3").isEmpty());
  EXPECT_FALSE(std_to_ns("\xC3").isNull());
  EXPECT_EQ(std_to_ns("Zo\xC3\xAB"), QString::fromUtf8("Zoë"));
  EXPECT_EQ(ns_to_std(QString()), "");
  EXPECT_EQ(ns_to_std(QString::fromUtf8("Zoë")), "Zo\xC3\xAB");
  EXPECT_EQ(NSTrim(QString::fromUtf8(" \t\u00a0Anna Lee\n\u2028")), "Anna Lee");
  EXPECT_TRUE(NSTrim(QString()).isNull());
}
