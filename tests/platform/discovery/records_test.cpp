// TXT record data, the service folder's files and the names taken after a
// collision.
#include <gtest/gtest.h>

#include "platform/discovery/records.h"

using namespace orvanta::discovery;

TEST(TxtRecord, EntriesGoOutAndComeBackInOrder) {
  const TxtEntries entries{{"v", "1"}, {"id", "A-B"}, {"flag", ""}, {"empty_ok", "x=y"}};
  const std::string data = txt_data(entries);
  // Each entry follows a byte with its length: "v=1" has 3 bytes and "empty_ok=x=y" has 12, which
  // is 0x0c. The literals are split because a hex escape takes in every hex digit after it, and
  // the f of "flag" is one.
  EXPECT_EQ(data, std::string("\x03v=1") + "\x06id=A-B" + "\x04" "flag" + "\x0c" "empty_ok=x=y");
  EXPECT_EQ(txt_entries(data), entries);
  EXPECT_EQ(txt_value(data, "id"), "A-B");
  // A key without a value reads as an empty string, which differs from the nullopt of a key that
  // is absent.
  EXPECT_EQ(txt_value(data, "flag"), "");
  EXPECT_EQ(txt_value(data, "none"), std::nullopt);
}

// The strings are given explicit sizes because a zero byte would otherwise end them. In the third
// case the second length says 9 with three bytes left, so reading stops there and keeps a=1.
TEST(TxtRecord, OddDataIsReadAsFarAsItHolds) {
  struct Case {
    std::string data;
    TxtEntries entries;
  } cases[] = {
      {std::string("\0", 1), {}},                                  // the empty record
      {"", {}},                                                    // no data at all
      {std::string("\x03" "a=1\x09" "b=2", 8), {{"a", "1"}}},      // a length past the end
      {std::string("\x00\x03" "a=1", 5), {{"a", "1"}}},            // an empty string
      {std::string("\x02=x\x03" "a=1", 7), {{"a", "1"}}},          // no key
      {std::string("\x04k=\xff\xfe", 5), {{"k", "\xff\xfe"}}},     // bytes that are not UTF-8 stay bytes
      {std::string("\x03" "a=1\x03" "a=2", 8), {{"a", "1"}, {"a", "2"}}},  // duplicates kept in order
  };
  for (const auto& c : cases) EXPECT_EQ(txt_entries(c.data), c.entries) << testing::PrintToString(c.data);
}

TEST(TxtRecord, AnEntryTooLongForItsLengthByteIsLeftOut) {
  // One byte can count to 255 at most, and "long=" with 300 characters makes 305. Only that entry
  // is dropped; the next one still goes out.
  const std::string data = txt_data({{"long", std::string(300, 'x')}, {"a", "1"}});
  EXPECT_EQ(txt_entries(data), (TxtEntries{{"a", "1"}}));
  EXPECT_EQ(txt_data({}), std::string("\0", 1));
}

TEST(ServiceFile, ReadsWhatItWritesBytesIncluded) {
  ServiceFile f;
  f.name = "Hub “Nord” 1";
  f.type = "_orvanta-production._tcp.";
  f.host = "127.0.0.1";
  f.port = 8123;
  f.addresses = {"127.0.0.1", "192.168.1.20"};
  // The keys are not in alphabetical order, so a sorted JSON object would show up as a failure.
  // The raw value is not valid UTF-8 and holds a zero byte, hence the explicit size of 3.
  f.txt = {{"zeta", "1"}, {"album", "101"}, {"raw", std::string("\xff\x00z", 3)}};
  auto back = parse_service_file(service_file_json(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, f.name);
  EXPECT_EQ(back->type, "_orvanta-production._tcp") << "the trailing dot names the same type";
  EXPECT_EQ(back->host, f.host);
  EXPECT_EQ(back->port, 8123);
  EXPECT_EQ(back->addresses, f.addresses);
  EXPECT_EQ(back->txt, f.txt) << "in the file's order, bytes through hex";
}

TEST(ServiceFile, WhatIsNotAServiceIsNone) {
  for (const char* text : {
           "", "[]", "{\"type\":\"_x._tcp\"}", "{\"name\":\"a\"}", "{\"name\":\"a\",\"type\":\"_x._tcp\",\"port\":70000}",
           "{\"name\":\"a\",\"type\":\"_x._tcp\",\"port\":-1}", "{\"name\":\"a\",\"type\":\"_x._tcp\",\"port\":\"80\"}",
           "{\"name\":\"a\",\"type\":\"_x._tcp\"", "{\"name\":\"a\xff\",\"type\":\"_x._tcp\"}"})
    EXPECT_FALSE(parse_service_file(text)) << text;
  // Unlike the faults above, a bad TXT value costs only its own entry and not the whole file. One
  // hex digit makes no full byte, and a missing port reads as 0.
  auto f = parse_service_file(R"({"name":"a","type":"_x._tcp","txt":{"n":5,"bad":{"hex":"f"},"ok":"y"}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->port, 0);
  EXPECT_EQ(f->txt, (TxtEntries{{"n", "5"}, {"ok", "y"}})) << "a number reads as its text; odd hex is dropped";
}

TEST(ServiceName, AnotherNameAfterACollision) {
  struct Case {
    std::string name, next;
  } cases[] = {
      {"Orvanta Tether on studio", "Orvanta Tether on studio #2"},
      {"Hub #2", "Hub #3"},
      {"Hub #9", "Hub #10"},
      {"Hub #", "Hub # #2"},
      {"Hub #x", "Hub #x #2"},
      {"#2", "#2 #2"},
  };
  for (const auto& c : cases) EXPECT_EQ(alternative_service_name(c.name), c.next) << c.name;
  // A name at the 63-byte limit is cut before the number, never inside a character.
  const std::string longName = std::string(59, 'a') + "é€";  // 59 + 2 + 3 bytes
  // The name has 64 bytes. " #2" needs 3, which leaves 60, and a cut there would split the
  // two-byte "é", so it falls back to 59 and the result has 62 bytes.
  const std::string next = alternative_service_name(longName);
  EXPECT_LE(next.size(), 63u);
  EXPECT_EQ(next, std::string(59, 'a') + " #2");
}
