/*
 * Pins down the text side of the worker protocol without any process: escaping of field values,
 * cutting a byte stream into lines, and turning worker status texts into those shown to the user.
 * The escaping table is checked in both directions, so each pair must survive the round trip. The
 * line cutter keeps unfinished input between calls, so its tests depend on the order of their
 * cut() calls.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "tether/connection/worker_protocol.h"

namespace {

struct EscapeCase {
  const char* plain;
  const char* escaped;
};

TEST(WorkerProtocol, EscapingTable) {
  const EscapeCase cases[] = {
      {"a|b%c", "a%7Cb%25c"},
      {"line\nfeed\r", "line%0Afeed%0D"},
      {"%7C", "%257C"},  // an escaped-looking name survives the trip
      {"/Volumes/Card|1/100%/IMG_0001.CR3", "/Volumes/Card%7C1/100%25/IMG_0001.CR3"},
      {"/Fotos/Zoë 名前/IMG.JPG", "/Fotos/Zoë 名前/IMG.JPG"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QString plain = QString::fromUtf8(c.plain);
    EXPECT_EQ(orvanta_proto_escape(plain), QString::fromUtf8(c.escaped)) << c.plain;
    EXPECT_EQ(orvanta_proto_unescape(QString::fromUtf8(c.escaped)), plain) << c.escaped;
  }
}

// An escaped percent sign must not start a second decoding: "%257C" gives "%7C". If %25 were
// replaced before the others, the result would wrongly be "|". An incomplete escape such as "%2"
// stays as it is.
TEST(WorkerProtocol, UnescapeIgnoresCaseOfTheHexButNotOfPercent25Order) {
  EXPECT_EQ(orvanta_proto_unescape("a%7cb"), "a|b");
  EXPECT_EQ(orvanta_proto_unescape("%0a%0d"), "\n\r");
  EXPECT_EQ(orvanta_proto_unescape("%257C"), "%7C");
  EXPECT_EQ(orvanta_proto_unescape("100%"), "100%");
  EXPECT_EQ(orvanta_proto_unescape("%2"), "%2");
}

// Feeds one chunk and returns only the lines it completed; the rest stays in the cutter for the
// next call.
QStringList cut(OrvantaWorkerLineCutter& c, const QByteArray& bytes) {
  QStringList lines;
  c.consume(bytes, [&](const QString& l) { lines << l; });
  return lines;
}

TEST(WorkerLineCutter, ChunksCrlfAndBlankLines) {
  OrvantaWorkerLineCutter c;
  // "STATUS|Loa" has no line feed yet, so it is held until the next chunk completes it.
  EXPECT_EQ(cut(c, "READY|OK\r\nSTATUS|Loa"), QStringList{"READY|OK"});
  EXPECT_EQ(cut(c, "ding Canon SDK...\n"), QStringList{"STATUS|Loading Canon SDK..."});
  // Lines that are empty or only blanks are not handed on.
  EXPECT_EQ(cut(c, "   \r\n\nA|1\nB|2\n"), (QStringList{"A|1", "B|2"}));
  EXPECT_EQ(c.pending(), 0);
}

TEST(WorkerLineCutter, InvalidUtf8IsReadAsLatin1) {
  OrvantaWorkerLineCutter c;
  // E9 followed by a dot is not valid UTF-8, whereas C3 A9 below is; both must give the same "é".
  EXPECT_EQ(cut(c, "DOWNLOADED|/x/caf\xe9.jpg\n"), QStringList{QString::fromUtf8("DOWNLOADED|/x/café.jpg")});
  EXPECT_EQ(cut(c, "DOWNLOADED|/x/caf\xc3\xa9.jpg\n"), QStringList{QString::fromUtf8("DOWNLOADED|/x/café.jpg")});
}

TEST(WorkerLineCutter, MoreThanOneMebibyteWithoutLineFeedIsDropped) {
  OrvantaWorkerLineCutter c;
  cut(c, QByteArray(OrvantaWorkerLineCutter::kMaxPending, 'x'));
  EXPECT_EQ(c.pending(), OrvantaWorkerLineCutter::kMaxPending);  // at the cap it is kept
  // One byte over the cap drops the whole buffer, not just the extra byte. The cutter does not
  // skip to the next line feed, so what follows, here "tail", comes out as a line of its own.
  cut(c, "y");
  EXPECT_EQ(c.pending(), 0);
  EXPECT_EQ(cut(c, "tail\nREADY|OK\n"), (QStringList{"tail", "READY|OK"}));
}

TEST(WorkerLineCutter, ClearFromTheHandlerDropsTheRest) {
  OrvantaWorkerLineCutter c;
  QStringList lines;
  // All three lines arrive in one chunk, so B and C are already there when the handler clears the
  // cutter during A.
  c.consume("A\nB\nC\n", [&](const QString& l) {
    lines << l;
    c.clear();
  });
  EXPECT_EQ(lines, QStringList{"A"});
}

TEST(WorkerProtocol, FriendlyStatusTexts) {
  // The last two pass through unchanged: a text without a friendly form is shown as the worker
  // sent it, even with its three plain dots.
  const std::pair<const char*, const char*> cases[] = {
      {"Loading Canon SDK...", "Loading SDK…"},
      {"Waiting for camera USB connection...", "Finding camera…"},
      {"Connecting to camera......", "Connecting…"},
      {"Opening camera session...", "Camera found…"},
      {"Setting save destination...", "Setting up camera…"},
      {"Checking camera memory card...", "Checking card…"},
      {"Connected (both)", "Camera connected"},
      {"Disconnected", "Disconnected"},
      {"Saving 3 photos the camera was still holding...", "Saving 3 photos the camera was still holding..."},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(orvanta_friendly_status_for_worker(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

}  // namespace
