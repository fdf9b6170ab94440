// The guide and the manual as built: every title, heading, subheading and
// quoted text where it belongs, the paragraph formats, and the colours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextLayout>

#include "help_style_fake.h"
#include "sessions/help/help_text.h"

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The documents' own texts, as the operator reads them.
const char16_t* const kGuideHeadings[] = {
    u"1. First-time setup",
    u"2. Orvanta Media — sign in and choose the album",
    u"3. Build your name list",
    u"4. Shoot",
    u"5. Veriz Arad",
    u"6. Review & favorite",
    u"7. Capture rounds & tags",
    u"8. Uploads",
    u"9. Backup you can trust",
    u"10. Importing when the tether fails",
    u"11. Coming back, and the next shoot",
    u"Voda Zozur",
    u"Tips",
};
// These entries are searched for inside the document's plain text, so their order does not matter
// and a menu path may stand in the middle of a sentence. An entry must lie within one paragraph,
// because toPlainText() puts a line break between blocks. The dashes, arrows and ellipses are
// single characters and must match exactly: "…" is not three dots. Adjacent literals join without
// a space, so a split text keeps its space at the end of the first half.
const char16_t* const kGuideQuoted[] = {
    u"Settings (Ctrl+,) ▸ Tether",
    u"Settings ▸ Backup",
    u"Backup ▸ Choose Backup Folder…",
    u"Orvanta Media ▸ Sign in…",
    u"Orvanta Media › Co-creators",
    u"Use a code…",
    u"Click the album name for the menu. Orvanta Media lists your albums: Switch Album changes where new photos go and "
    u"keeps your list; Switch and Pull Event Data replaces the list with that album's own. History keeps your last 5 "
    u"lists — open one to pick up where it was.",
    u"Export This List… saves the list to a file, to keep it longer than the last 5; Open a List… brings a file back, "
    u"from Orvanta Tether or Orvanta Live.",
    u"List ▸ Pull List from Orvanta Media…",
    u"List ▸ Import CSV… (Ctrl+I)",
    u"List ▸ Follow Veriz Arad",
    u"Click any name to flip through just that person's shots with the ◀ ▶ arrows. −50 / +50 beside them (or Shift "
    u"with ← →) jump fifty photos at a time.",
    u"Settings ▸ Tether ▸ Tags",
    u"Numbering (Settings ▸ Tether): Continuous (one running number) or Per name (each folder starts at 0001 and "
    u"resumes where it left off).",
    u"Orvanta Media ▸ Upload Photos Left Out…",
    u"Backup ▸ Wake & Reconnect Drive",
    u"Back Up Missing Files Now…",
    u"Camera ▸ Import Folders…",
    u"Settings ▸ General",
    u"Orvanta Media ▸ Start New Shoot…",
    u"Orvanta Media ▸ Resume a Previous Shoot…",
    u"List ▸ Rescan Target Folder (Ctrl+R)",
    u"Settings ▸ Voda Zozur",
    u"Help ▸ Orvanta Tether Help (Ctrl+?)",
    u"Help ▸ Show Setup Tour",
    u"Help ▸ Orvanta Tether Manual",
};
// Compared with the document as a whole list, in order, so a heading added, removed or moved in
// the manual has to change here at the same position. The numbers are part of the text. Two of the
// tests also look up blocks by their text, so rewording "Keyboard shortcuts" here means rewording
// it there too.
const char16_t* const kManualHeadings[] = {
    u"1. What Orvanta Tether does",
    u"2. Installing and first launch",
    u"3. Setting up a shoot",
    u"4. The main window",
    u"5. The name list",
    u"6. Shooting",
    u"7. Reviewing and favorites",
    u"8. Backup",
    u"9. Importing from a card, drive or folder",
    u"10. Orvanta Media",
    u"Menu reference",
    u"Keyboard shortcuts",
    u"Troubleshooting",
    u"Your files",
};
// The order is that of the whole manual, across its headings. "Camera" and "Numbering" stand twice
// because they occur under two different headings, and the list comparison counts both. A lookup
// by text with stepsAfter() finds the first of such a pair, so the second one cannot be reached
// that way.
const char16_t* const kManualSubheadings[] = {
    u"What you need",
    u"Target Folder — the one thing you must set",
    u"Backup Folder — the second copy",
    u"Camera",
    u"Adding people",
    u"Working with the list",
    u"Two performances under one name",
    u"Numbering",
    u"Tags — keeping separate looks apart",
    u"Ending one shoot and starting the next",
    u"Starting an import",
    u"Choosing where photos go",
    u"The four actions",
    u"When one folder holds several people",
    u"Numbering",
    u"What is and isn't imported",
    u"The summary",
    u"Signing in",
    u"Choosing an album",
    u"Turning sync on and off",
    u"Reading the card",
    u"Stuck uploads",
    u"The Sync tab",
    u"Verify sync",
    u"Veriz Arad",
    u"Voda Zozur",
    u"Orvanta Tether",
    u"List",
    u"Camera",
    u"Backup",
    u"Orvanta Media",
    u"Help",
    u"The camera won't connect",
    u"Photos aren't filing where I expect",
    u"The Backup card isn't green",
    u"Uploads aren't going up",
    u"The tether dropped and I shot to the card",
    u"Coming back to an earlier shoot",
};
// The shortcut lines and card states are checked as whole steps below.
const char16_t* const kManualQuoted[] = {
    u"A computer running Linux with Qt 6.4 or later, such as Debian 12 (what this build needs; see its README).",
    u"A setup tour runs once and walks you through the main controls. Replay it anytime from Help ▸ Show Setup Tour.",
    u"Settings (Ctrl+,) ▸ Tether",
    u"Orvanta Media ▸ Upload Photos Left Out",
    u"Settings ▸ Backup",
    u"Backup ▸ Choose Backup Folder…",
    u"Backup ▸ Choose Backup 2 Folder…",
    u"Voda Zozur (once enabled in Settings), light/dark and Settings",
    u"In continuous numbering, the Starting number in Settings ▸ Tether is the number the next frame will be given, "
    u"so you always know what's coming before you press the shutter; with Per name, each name's folder goes on from "
    u"its own highest number.",
    u"List ▸ Import CSV… (Ctrl+I)",
    u"List ▸ Pull List from Orvanta Media…",
    u"List ▸ Rename a Photo Folder…",
    u"Orvanta Media ▸ Split a Folder…",
    u"List ▸ Export List… (Ctrl+E)",
    u"Continuous — one running number across the whole shoot, so every file is unique at a glance.",
    u"Per name — each person's folder starts at 0001 and picks up where it left off if you come back to them later.",
    u"Settings ▸ Tether ▸ Tags",
    u"−50 and +50 beside the arrows jump fifty photos at a time. From the keyboard, ← → step one photo and Shift (or "
    u"Alt) with ← → jumps fifty.",
    u"Backup ▸ Backup Copy: On",
    u"Backup ▸ Retry Backup Now",
    u"Backup ▸ Wake & Reconnect Drive",
    u"Backup ▸ Back Up Missing Files Now…",
    u"Backup ▸ Clear Backup Queue…",
    u"Settings ▸ General",
    u"Nothing is deleted. Not the photos, not favourites already copied, and nothing already uploaded to Orvanta "
    u"Media. The shoot you leave is kept in History (the album menu under the title) — the last 5 are kept; export a "
    u"list to keep it longer.",
    u"Orvanta Media ▸ Resume a Previous Shoot…",
    u"Camera ▸ Import Folders…",
    u"Add — the name has no folder yet; create it and file them there.",
    u"Merge — the name already has photos; add these after them, continuing that folder's numbering.",
    u"Replace — delete the photos already in that folder, then import. The only destructive action: it asks first and "
    u"names the count.",
    u"Skip — leave this folder alone and move to the next.",
    u"Numbering: app — your normal counter, continuous or per name, exactly as when shooting.",
    u"Numbering: original — keeps the camera's own numbers, so IMG_1234 becomes name_1234. Two cards can both hold "
    u"IMG_0001; a clash gets a _2 rather than overwriting anything.",
    u"Photos only — JPEG and RAW. Video and sidecar files (MP4, MOV, THM) are left in place and counted in the "
    u"summary.",
    u"Orvanta Media ▸ Sign in…",
    u"Orvanta Media › Co-creators",
    u"Use a code…",
    u"You stay signed in as long as the app is used at least once every 30 days. After 180 days you'll approve this "
    u"computer once more. Sign out anytime from the same panel.",
    u"Settings ▸ Orvanta Media",
    u"History, in the same menu, keeps the last 5 lists, with Export This List… and Open a List…. A list kept without "
    u"an album opens offline: nothing new uploads until you pick an album.",
    u"Orvanta Media ▸ Sync: On / Off",
    u"Orvanta Media ▸ Upload Photos Left Out…",
    u"The 4th tab above the list shows Backup and Online status for every name at once, with counts.",
    u"Verify sync with Orvanta Media",
    u"List ▸ Follow Veriz Arad",
    u"List ▸ Go to Veriz Arad's Performer",
    u"Settings ▸ Voda Zozur",
    u"Check for Updates… — look for a newer version. Orvanta Tether downloads it, checks that it is signed by Orvanta, "
    u"and asks before it installs and reopens. It also looks by itself each time it starts, and never asks in the "
    u"middle of a shoot.",
    u"Import CSV… (Ctrl+I) · Pull List from Orvanta Media… · Refresh from Orvanta Media (Ctrl+Shift+R) · Follow Veriz "
    u"Arad · Go to Veriz Arad's Performer · Export List… (Ctrl+E) · Rename a Photo Folder… · Rescan Target Folder "
    u"(Ctrl+R)",
    u"Connect Now · Force Reconnect (Restart Session) · Disconnect · Auto-Connect Camera · Import Folders…",
    u"Choose Backup Folder… · Backup Copy: On/Off · Pause Backup Copying · the same for Backup 2 · Retry Backup Now · "
    u"Wake & Reconnect Drive · Back Up Missing Files Now… · Clear Backup Queue…",
    u"Settings… · Sign in… · Sync: On/Off · Pause/Resume Uploads · Restart Uploads · Clear Orvanta Media Queue… · Open "
    u"Web Interface · Resume a Previous Shoot… · Start New Shoot… · Split a Folder… · Upload Photos Left Out… · Upload "
    u"This Shoot Now · Sign out",
    u"Orvanta Tether Help (Ctrl+?) · Orvanta Tether Manual · Show Setup Tour · Legal & Licenses",
    u"Camera ▸ Connect Now",
    u"Camera ▸ Force Reconnect (Restart Session)",
    u"List ▸ Rescan Target Folder (Ctrl+R)",
    u"Back Up Missing Files Now…",
};

// Runs of spaces are part of these lines and are compared character by character, so "Ctrl+I
// Import CSV" needs its two spaces. The bullet is left out here and put in front by bulleted() at
// the comparison.
const char16_t* const kShortcutLines[] = {
    u"Ctrl+I  Import CSV        Ctrl+E  Export list",
    u"Ctrl+R  Rescan target folder    Ctrl+Shift+R  Refresh from Orvanta Media    Ctrl+?  This help    Ctrl+,  "
    u"Settings",
    u"M  Mute / unmute Voda Zozur        The favourite key (Settings ▸ General)  Star the photo",
    u"Ctrl+Q  Quit           Ctrl+Z / Ctrl+Shift+Z  Undo / Redo",
    u"← →  Previous / next photo        Shift+← Shift+→  (or Alt+← Alt+→)  Jump 50 photos",
    u"[  ]  Mark First / Last, while an import or a Split Folder is choosing its range",
    u"↑ ↓  Previous / next name        Space  Next name",
};

// The Orvanta Media card's states, each one of the card's own texts.
const char16_t* const kCardStates[] = {
    u"Sign in — no account connected yet (· N waiting counts the photos ready to go up).",
    u"Off — uploading is switched off on this computer.",
    u"Pick album — signed in, but no album chosen yet.",
    u"Waiting for network · N: no internet. The photos are safe on this computer and go up by themselves when the "
    u"network is back.",
    u"Busy · retrying in 30s: Orvanta Media asked the app to slow down. Nothing is lost; uploads start again by "
    u"themselves.",
    u"No answer · retrying in 15s: Orvanta Media did not answer. The app asks again by itself.",
    u"Retrying in 40s · N: the last tries failed; the next one starts by itself. Hover over the card for the reason.",
    u"Up to date — everything taken so far has arrived.",
    u"Uploading… N — N photos still going up.",
    u"Paused · N — N waiting, held by you.",
    u"Storage full · N — your Orvanta Media storage is out of room; uploads wait until there's space.",
    u"N need attention — N uploads need a decision from you: Settings ▸ Orvanta Media ▸ Review.",
};

// Taking the table by reference to an array lets the compiler deduce N, so the tables above need
// no length or end marker. A plain pointer parameter would lose the size, and the range loop would
// not compile.
template <std::size_t N>
std::vector<QString> texts(const char16_t* const (&table)[N]) {
  std::vector<QString> out;
  // Called without a length, fromUtf16() reads up to the terminating zero that a string literal
  // carries.
  for (const char16_t* t : table) out.push_back(QString::fromUtf16(t));
  return out;
}

// The lines come in by value, so the prefix goes onto a copy and the caller's vector stays as it
// was. A step's bullet is real text in its block, followed by two spaces: "[  ]  Mark First" is
// expected as "•  [  ]  Mark First". Without this prefix the tables would not equal what
// stepsAfter() returns.
std::vector<QString> bulleted(std::vector<QString> lines) {
  for (QString& l : lines) l.prepend(QStringLiteral("•  "));
  return lines;
}

// The step paragraphs that follow the block with the given text, up to the
// next heading or subheading.
std::vector<QString> stepsAfter(const QTextDocument& doc, const QString& text) {
  std::vector<QString> out;
  // The whole block text has to be equal, not just contain the words, and the first such block
  // wins. Looking for "Orvanta Tether" in the manual therefore passes over the title "Orvanta
  // Tether Manual" and stops at the subheading.
  QTextBlock b = doc.begin();
  while (b.isValid() && b.text() != text) b = b.next();
  // Starts one block past the match, so the heading itself is not in the result. If the text was
  // not found, b is invalid, the loop does not run and the result is empty; a comparison with a
  // filled table then fails instead of passing unnoticed.
  for (b = b.isValid() ? b.next() : b; b.isValid(); b = b.next()) {
    const auto kind = OrvantaHelpText::paragraphKind(b);
    // A body paragraph ends the run as well. Steps that follow after such a paragraph are not
    // collected, and a body paragraph right under the heading gives an empty result.
    if (kind != OrvantaHelpParagraph::Step) break;
    out.push_back(b.text());
  }
  return out;
}

// The version comes first, then the list of settings sections as a ready phrase. Tests that need
// another version reuse settingsSectionList from here, so that one value changes at a time.
// "3.2.1" is also written out in the tests that read the version line, and has to change with
// them.
const OrvantaHelpFacts kFacts{QStringLiteral("3.2.1"),
                              QStringLiteral("General, Tether, Backup, Orvanta Media, Veriz Arad, Voda Zozur and "
                                             "Shortcuts")};

// The builder and the theme it draws its look from, made anew by the test framework for each test.
// The colour function in the style keeps a pointer to the theme and reads its dark flag when it is
// called, so a test can switch theme.dark and have the existing builder answer with the other
// colours.
class HelpText : public ::testing::Test {
 protected:
  // Must be declared before text: members are initialised in this order, and text takes its style
  // from theme. It also outlives text, whose colour function points back to it.
  FakeHelpTheme theme;
  OrvantaHelpText text{theme.style()};
};

// Headings are compared as a complete list, so an extra one fails the test, while the quoted texts
// need only be present somewhere. The guide has no subheadings at all, which is checked too.
TEST_F(HelpText, TheGuideHasItsTitleHeadingsAndEveryQuotedText) {
  auto doc = text.howToGuideText();
  EXPECT_EQ(doc->begin().text(), QStringLiteral("Orvanta Tether"));
  EXPECT_EQ(OrvantaHelpText::paragraphKind(doc->begin()), OrvantaHelpParagraph::Title);
  // The guide's title is 22 pixels high, the manual's 24. The fake theme passes the requested size
  // to setPixelSize(), which is why the tests read pixelSize() and not a point size.
  EXPECT_EQ(doc->begin().charFormat().font().pixelSize(), 22);
  EXPECT_THAT(blocksOfKind(*doc, OrvantaHelpParagraph::Heading), ElementsAreArray(texts(kGuideHeadings)));
  EXPECT_THAT(blocksOfKind(*doc, OrvantaHelpParagraph::Subheading), ::testing::IsEmpty());
  const QString plain = doc->toPlainText();
  for (const QString& q : texts(kGuideQuoted)) EXPECT_TRUE(plain.contains(q)) << q.toStdString();
}

// Headings and subheadings are gathered separately by kind, so this test fixes the order within
// each of the two lists but not which heading a subheading falls under.
TEST_F(HelpText, TheManualHasItsTitleHeadingsSubheadingsAndEveryQuotedText) {
  auto doc = text.manualText(kFacts);
  EXPECT_EQ(doc->begin().text(), QStringLiteral("Orvanta Tether Manual"));
  EXPECT_EQ(OrvantaHelpText::paragraphKind(doc->begin()), OrvantaHelpParagraph::Title);
  EXPECT_EQ(doc->begin().charFormat().font().pixelSize(), 24);
  EXPECT_THAT(blocksOfKind(*doc, OrvantaHelpParagraph::Heading), ElementsAreArray(texts(kManualHeadings)));
  EXPECT_THAT(blocksOfKind(*doc, OrvantaHelpParagraph::Subheading), ElementsAreArray(texts(kManualSubheadings)));
  const QString plain = doc->toPlainText();
  for (const QString& q : texts(kManualQuoted)) EXPECT_TRUE(plain.contains(q)) << q.toStdString();
}

// Whole paragraphs are compared here, not parts of the running text. Two shortcuts or card states
// merged into one paragraph, or an extra step between them, would still satisfy a search in the
// plain text but fail this comparison.
TEST_F(HelpText, TheManualsShortcutLinesAndCardStatesStandAloneAndExact) {
  auto doc = text.manualText(kFacts);
  EXPECT_THAT(stepsAfter(*doc, QStringLiteral("Keyboard shortcuts")), ElementsAreArray(bulleted(texts(kShortcutLines))));
  // No state that the card never shows: a lapsed sign-in reads "Sign in".
  EXPECT_THAT(stepsAfter(*doc, QStringLiteral("Reading the card")), ElementsAreArray(bulleted(texts(kCardStates))));
  const QString plain = doc->toPlainText();
  // Converted to std::string because HasSubstr works on standard strings; a failure then prints
  // readable text too. The search covers the whole manual, so the phrase may not turn up outside
  // the card's section either.
  EXPECT_THAT(plain.toStdString(), Not(HasSubstr("Session expired")));
  // Just the first step is looked at, so the advice to sign in has to come first in this section.
  // front() needs at least one step directly under the subheading, with no body paragraph between
  // them.
  EXPECT_THAT(stepsAfter(*doc, QStringLiteral("Uploads aren't going up")).front().toStdString(),
              HasSubstr("Sign in"));
}

// The word boundaries make the second pattern match "Option" standing alone, while "Options" and
// "optional" remain allowed. The first pattern is plain text including the number sign.
TEST_F(HelpText, NeitherDocumentNamesACardOrKeyThisWindowLacks) {
  // The window never shows a Next Image card, and the keyboard has no Option key.
  static const QRegularExpression lacking(QStringLiteral("Next Image #|\\bOption\\b"));
  // The list keeps both documents alive until the loop ends, so the blocks stay valid while they
  // are walked. It compiles because the two builders return the same type.
  for (const auto& doc : {text.howToGuideText(), text.manualText(kFacts)})
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      EXPECT_FALSE(lacking.match(b.text()).hasMatch()) << b.text().toStdString();
}

TEST_F(HelpText, TheManualSaysWhichFormatsStayOnThisComputer) {
  // Only JPEG, PNG and WebP are uploaded; HEIC and TIFF stay with the RAW files.
  const QString plain = text.manualText(kFacts)->toPlainText();
  // The exact sentence is required, and the list of formats checked after it is forbidden, so the
  // manual cannot state the right rule in one place and the other list elsewhere.
  EXPECT_TRUE(plain.contains(QStringLiteral("RAW files stay on this computer, and so do HEIC and TIFF photos: Orvanta "
                                            "Media gets JPEG, PNG and WebP.")));
  EXPECT_THAT(plain.toStdString(), Not(HasSubstr("JPEG, PNG, HEIC, TIFF and WebP")));
}

// The version is set into fixed text. With an empty one nothing comes between the space after
// "Version" and the space before the dash, so the expected line has two spaces there; the line
// itself is not dropped.
TEST_F(HelpText, TheVersionLineWithAndWithoutAVersion) {
  struct Case {
    QString version;
    QString line;
  } cases[] = {
      {QStringLiteral("3.2.1"),
       QStringLiteral("Version 3.2.1 — the complete reference. For the quick version, see Help ▸ Orvanta Tether Help "
                      "(Ctrl+?).")},
      {QString(),
       QStringLiteral("Version  — the complete reference. For the quick version, see Help ▸ Orvanta Tether Help "
                      "(Ctrl+?).")},
  };
  for (const auto& c : cases) {
    auto doc = text.manualText({c.version, kFacts.settingsSectionList});
    // The version line is the second block, directly after the title. Its kind is checked as Body,
    // so it has neither the bullet nor the hanging indent of a step.
    const QTextBlock second = doc->begin().next();
    EXPECT_EQ(second.text(), c.line);
    EXPECT_EQ(OrvantaHelpText::paragraphKind(second), OrvantaHelpParagraph::Body);
  }
}

// Uses a section list that differs from the one in kFacts, which shows that the phrase comes from
// the facts passed in. It is placed as it stands between "by section: " and the full stop, so it
// must not bring a full stop of its own.
TEST_F(HelpText, TheMenuReferenceListsTheVisibleSettingsSections) {
  auto doc = text.manualText({QString(), QStringLiteral("General and Shortcuts")});
  const auto steps = stepsAfter(*doc, QStringLiteral("Orvanta Tether"));
  // An assertion that stops the test, because steps[1] below would read past the end if fewer than
  // two steps were found.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1], QStringLiteral("•  Settings… (Ctrl+,) — every setting, by section: General and Shortcuts."));
}

// The expected look of the five kinds as one table, in pixels, measured on the manual. The size in
// the Title row is therefore 24 and does not hold for the guide. A step has a left margin of 18
// and a first-line indent of -14, which puts its bullet at 18 - 14 = 4 and its further lines at
// 18.
TEST_F(HelpText, EachParagraphKindHasItsFontColourAndSpacing) {
  struct Case {
    OrvantaHelpParagraph kind;
    int pixels;
    QFont::Weight weight;
    const char* color;
    double top, bottom, lineGap, left, indent;
  } cases[] = {
      {OrvantaHelpParagraph::Title, 24, QFont::Bold, kOrvantaHelpInk, 0, 4, 0, 0, 0},
      {OrvantaHelpParagraph::Heading, 16, QFont::Bold, kOrvantaHelpBrandText, 18, 6, 0, 0, 0},
      {OrvantaHelpParagraph::Subheading, 13, QFont::DemiBold, kOrvantaHelpInk, 12, 4, 0, 0, 0},
      {OrvantaHelpParagraph::Body, 13, QFont::Normal, kOrvantaHelpInk, 0, 8, 2, 0, 0},
      {OrvantaHelpParagraph::Step, 13, QFont::Normal, kOrvantaHelpInk, 0, 5, 2, 18, -14},
  };
  auto doc = text.manualText(kFacts);
  for (const auto& c : cases) {
    // The kind goes into the trace as its number, so a failure tells which row of the table it
    // belongs to.
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Takes the first block of the kind as a sample. If the manual had none, the assertion after
    // the loop would stop the test before the format of an invalid block is read.
    QTextBlock b = doc->begin();
    while (b.isValid() && OrvantaHelpText::paragraphKind(b) != c.kind) b = b.next();
    ASSERT_TRUE(b.isValid());
    // Reads the format of the first run of text in the block, which is what the reader sees,
    // rather than the format stored for the block itself.
    const QTextCharFormat cf = b.begin().fragment().charFormat();
    EXPECT_EQ(cf.font().pixelSize(), c.pixels);
    EXPECT_EQ(cf.font().weight(), c.weight);
    // A run carries the name of its colour beside the colour itself. The name is what makes a
    // later recolouring possible, so both are checked; the colour is the light one because a new
    // theme starts with dark off.
    EXPECT_EQ(OrvantaHelpText::colorName(cf), QLatin1String(c.color));
    EXPECT_EQ(cf.foreground().color(), FakeHelpTheme::value(QLatin1String(c.color), false));
    const QTextBlockFormat bf = b.blockFormat();
    EXPECT_EQ(bf.topMargin(), c.top);
    EXPECT_EQ(bf.bottomMargin(), c.bottom);
    EXPECT_EQ(bf.lineHeight(), c.lineGap);
    // A line height of 2 means two extra pixels between lines only with this type; under another
    // type the same number would be read differently. Kinds without a gap have height 0, and their
    // type is not checked.
    if (c.lineGap > 0) EXPECT_EQ(bf.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
    EXPECT_EQ(bf.leftMargin(), c.left);
    EXPECT_EQ(bf.textIndent(), c.indent);
  }
}

TEST_F(HelpText, AWrappedStepIndentsItsBulletLineFourAndTheRestEighteen) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  // Sixty times "word " makes 300 characters, far more than fit into a width of 240, so the step
  // has to wrap whatever the default font is. The builder appends to a document the caller owns.
  text.appendGuideStep(QString(QStringLiteral("word ")).repeated(60), &doc);
  doc.setTextWidth(240);
  doc.documentLayout()->documentSize();  // lays the document out
  const QTextLayout* layout = doc.begin().layout();
  // Without a second line the loop below would check nothing and the test would pass on the first
  // line alone.
  ASSERT_GE(layout->lineCount(), 2);
  EXPECT_DOUBLE_EQ(layout->lineAt(0).x(), 4);
  for (int i = 1; i < layout->lineCount(); ++i) EXPECT_DOUBLE_EQ(layout->lineAt(i).x(), 18) << i;
  // A new QTextDocument already holds one empty block. The step has to fill that block and not
  // open another, since begin() is where the bullet and the layout are looked for.
  EXPECT_TRUE(doc.begin().text().startsWith(QStringLiteral("•  word")));
}

TEST_F(HelpText, ANewLookRecoloursEveryRunAndKeepsTheText) {
  // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
  // types and could not stand in one list otherwise. This works only without captures, so the
  // builder is passed in as an argument.
  for (auto build : {+[](OrvantaHelpText& t) { return t.howToGuideText(); },
                     +[](OrvantaHelpText& t) { return t.manualText(kFacts); }}) {
    // The round for the guide leaves the theme dark, so it is set back before the manual is built.
    // Otherwise the manual would start with the dark colours and the recolouring would change
    // nothing.
    theme.dark = false;
    auto doc = build(text);
    const QString before = doc->toPlainText();
    theme.dark = true;
    // Works on the finished document in place. The new colours come from the theme's flag, which
    // must be switched before this call because the style reads it at that moment.
    text.applyColors(doc.get());
    EXPECT_EQ(doc->toPlainText(), before);
    int runs = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it, ++runs) {
        const QTextCharFormat cf = it.fragment().charFormat();
        const QString name = OrvantaHelpText::colorName(cf);
        // The expected colour is looked up by the name stored in the run, so links between run and
        // colour survive the change. For a name it does not know the fake theme returns an invalid
        // colour.
        EXPECT_EQ(cf.foreground().color(), FakeHelpTheme::value(name, true)) << b.text().toStdString();
      }
    }
    // Guards against a document without runs, for which the loops above would compare nothing.
    EXPECT_GT(runs, 0);
    // The formats other than colour stay.
    EXPECT_EQ(doc->begin().charFormat().font().weight(), QFont::Bold);
  }
}

TEST_F(HelpText, EachCallBuildsANewDocument) {
  auto a = text.manualText(kFacts);
  auto b = text.manualText({QStringLiteral("9"), kFacts.settingsSectionList});
  // Both documents are alive here, so different addresses really mean two objects; after a delete
  // the same address could be handed out again.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->begin().next().text().startsWith(QStringLiteral("Version 3.2.1 ")));
  // The space after the 9 is part of the check: a version such as 9.1 would not match. Building
  // the second document must leave the version line of the first one alone, which is why both are
  // read at the end.
  EXPECT_TRUE(b->begin().next().text().startsWith(QStringLiteral("Version 9 ")));
}

}  // namespace
