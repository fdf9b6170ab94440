/*
 * Checks the table that turns macOS wording into Linux wording, and then that the program's
 * sources use it. The first cases compare replacements, table rows and the docs page. The scan
 * then reads the C++ sources: literalsOf cuts each into texts with their statements, holdsMacWord
 * picks the texts that matter, and each of those must stand in a statement that calls the
 * replacement, be a log line, or be on one of the two lists of exceptions. The last case runs the
 * scanner on a small made-up source, so that a scanner gone blind does not pass for a good result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/linux_words.h"

namespace {

TEST(LinuxWords, ReplacesEachMacWordAsTheTableSays) {
  // Whole phrases must win over the single words in them: "Open Folder in Finder" gives "File
  // Manager", while "folder in Finder" gives "the file manager". Keys are not swapped sign by sign
  // either, since "⇧⌘R" becomes "Ctrl+Shift+R" with the order turned round.
  const struct {
    const char* mac;
    const char* linux;
  } cases[] = {
      {"Open Folder in Finder", "Open Folder in File Manager"},
      {"Open this photo's folder in Finder", "Open this photo's folder in the file manager"},
      {"Open the %1 folder in Finder", "Open the %1 folder in the file manager"},
      {"A list file dragged from the Finder onto the table",
       "A list file dragged from the file manager onto the table"},
      {"Finder can open them.", "The file manager can open them."},
      {"This Mac's own drive is best", "This computer's own drive is best"},
      {"There is no folder for \"%1\" on this Mac yet.", "There is no folder for \"%1\" on this computer yet."},
      {"as soon as the Mac is back online.", "as soon as the computer is back online."},
      {"[Orvanta][SYNC] upload queue empty: the Mac may nap and sleep again",
       "[Orvanta][SYNC] upload queue empty: the computer may nap and sleep again"},
      {"uploading: App Nap and idle sleep held off", "uploading: idle sleep held off"},
      {"macOS is reading the card's photos", "The system is reading the card's photos"},
      {"Connected after 3s — macOS was reading", "Connected after 3s — the system was reading"},
      {"2 — Leave macOS camera helpers alone", "2 — Leave the system's camera helpers alone"},
      {"Orvanta Tether %1 (%2)\nmacOS %3\nExported %4\n", "Orvanta Tether %1 (%2)\nSystem %3\nExported %4\n"},
      {"A Mac running macOS 10.15 or later (Apple Silicon and Intel are both supported).",
       "A computer running Linux with Qt 6.4 or later, such as Debian 12 (what this build needs; see its README)."},
      {"Not watching — photos are ignored. Click Start before shooting.",
       "Not watching — photos are ignored. Choose a target folder (the Computer Storage card) and a name on the list "
       "before shooting."},
      {"Reconnect to %1 — macOS asks for the name and password if the NAS needs them",
       "Reconnect to %1 — Orvanta Tether asks for the name and password if the NAS needs them"},
      {"Reconnecting the %1 drive… if macOS asks, log in to the NAS.",
       "Reconnecting the %1 drive… if Orvanta Tether asks, log in to the NAS."},
      {"Reconnecting… answer the login window if macOS shows one",
       "Reconnecting… answer the login window if Orvanta Tether shows one"},
      // keys, as the menus write them
      {"or paste names with  ⌘V", "or paste names with  Ctrl+V"},
      {"Settings (⌘,) ▸ Tether", "Settings (Ctrl+,) ▸ Tether"},
      {"Refresh from Orvanta Media (⇧⌘R)", "Refresh from Orvanta Media (Ctrl+Shift+R)"},
      {"⌘Z / ⇧⌘Z  Undo / Redo", "Ctrl+Z / Ctrl+Shift+Z  Undo / Redo"},
      {"Back %1 photos  (⇧← or ⌥←)", "Back %1 photos  (Shift+← or Alt+←)"},
      {"⌘I", "Ctrl+I"},
      {"Help (⌘?).", "Help (Ctrl+?)."},
      // keys and programs named in words
      {"Shift (or Option) with ← → jumps fifty.", "Shift (or Alt) with ← → jumps fifty."},
      {"Exporting from Excel or Numbers? Only the first sheet", "Exporting from Excel or LibreOffice Calc? Only the first sheet"},
      {"Optional, Options and the Numbers column", "Optional, Options and the Numbers column"},
      // words that only look alike stay
      {"Machine, Macintosh, iMacro, MacBook", "Machine, Macintosh, iMacro, MacBook"},
      {"No camera words here.", "No camera words here."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvanta_linux_words(c.mac), c.linux) << c.mac;
    // A text may pass through the table twice on its way to the screen, so a replacement must not
    // contain anything that a row would replace again.
    EXPECT_EQ(orvanta_linux_words(orvanta_linux_words(c.mac)), c.linux) << "twice: " << c.mac;
  }
}

TEST(LinuxWords, EveryReplacementIsFreeOfMacWords) {
  for (const auto& w : orvantaLinuxWordTable()) {
    const std::string once = orvanta_linux_words(w.mac);
    // Run on the table itself, so a newly added row is held to this without a case of its own.
    EXPECT_EQ(orvanta_linux_words(once), once) << w.mac;
    EXPECT_EQ(once.find("Mac"), std::string::npos) << w.mac;
    EXPECT_EQ(once.find("Finder"), std::string::npos) << w.mac;
  }
}

TEST(LinuxWords, TheDocsShowEveryRowOfTheTable) {
  std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/docs/linux-words.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string doc = ss.str();
  // The docs are compared byte for byte, spaces around the bars included: a changed row needs the
  // same change in the page.
  for (const auto& w : orvantaLinuxWordTable())
    EXPECT_NE(doc.find("| " + std::string(w.mac) + " | " + std::string(w.linux) + " |"), std::string::npos) << w.mac;
  for (const auto& k : orvantaLinuxKeyNames())
    EXPECT_NE(doc.find("| " + std::string(k.mac) + " | " + std::string(k.linux) + " |"), std::string::npos) << k.mac;
}

// ---- The scan of every text in the program's sources ----

struct Literal {
  // Relative to the source root, in the form the lists of exceptions use.
  std::string file;
  // Where the first of the joined literals opens.
  int line = 0;
  std::string text;       // adjacent literals joined
  std::string statement;  // the code around it, literals blanked
};

// String literals of C++ source, with the statement each stands in (from the
// previous ';', '{' or '}' to the next ';'), comments left out.
std::vector<Literal> literalsOf(const std::string& file, const std::string& src) {
  std::vector<Literal> out;
  // As long as the source, so an offset in one is valid in the other. What the loop does not copy
  // stays blank.
  std::string code(src.size(), ' ');  // the source with comments and literal contents blanked
  struct Span {
    // Offsets of the opening quote of the first literal and the closing quote of the last.
    size_t begin, end;
    int line;
    std::string text;
  };
  std::vector<Span> spans;
  int line = 1;
  size_t i = 0;
  // Counts newlines from where the last call stopped, so it must be called with offsets that never
  // go back. It reads the source and not the blanked code, because newlines inside comments and
  // literals are missing there.
  const auto lineAt = [&](size_t to) {
    for (; i < to; ++i)
      if (src[i] == '\n') ++line;
  };
  size_t p = 0;
  while (p < src.size()) {
    const char c = src[p];
    if (c == '/' && p + 1 < src.size() && src[p + 1] == '/') {
      // Stops on the newline and not after it, so the next round copies it as code.
      p = src.find('\n', p);
      if (p == std::string::npos) break;
      continue;
    }
    if (c == '/' && p + 1 < src.size() && src[p + 1] == '*') {
      const size_t e = src.find("*/", p + 2);
      p = e == std::string::npos ? src.size() : e + 2;
      continue;
    }
    // Taken as a unit so that the quote in '"' does not open a string. The search also ends at a
    // newline, because a digit separator as in 20'000 may have no partner.
    if (c == '\'') {  // a character literal (or a digit separator)
      code[p] = c;
      size_t q = p + 1;
      while (q < src.size() && src[q] != '\'' && src[q] != '\n') q += src[q] == '\\' ? 2 : 1;
      p = q + 1;
      continue;
    }
    if (c == '"') {
      // A raw string ends only at its own delimiter, and backslashes and quotes before that are
      // plain text. For R"x(a"b)x" the closing mark is )x" and the text is a"b.
      const bool raw = p > 0 && src[p - 1] == 'R';
      std::string text;
      size_t q = p + 1;
      if (raw) {
        const size_t open = src.find('(', q);
        const std::string close = ")" + src.substr(q, open - q) + "\"";
        const size_t e = src.find(close, open);
        text = src.substr(open + 1, e - open - 1);
        // On the closing quote, where the other branch leaves it too; the lines below rely on
        // that.
        q = e + close.size() - 1;
      } else {
        while (q < src.size() && src[q] != '"') {
          if (src[q] == '\\' && q + 1 < src.size()) {
            const char n = src[q + 1];
            // Only \n and \t are turned into their characters. Any other escape gives the
            // character after the backslash, which is right for \" and \\.
            text += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            q += 2;
          } else {
            text += src[q++];
          }
        }
      }
      lineAt(p);
      // Only the quotes go into the blanked code. A semicolon, a brace or a function name inside a
      // text can then neither end a statement nor pass for a call. The opening quote has to be
      // there before the test for adjacent literals, which looks for it.
      code[p] = '"';
      code[q] = '"';
      // Adjacent literals are one text.
      if (!spans.empty() && code.find_first_not_of(" \t\r\n", spans.back().end + 1) == p) {
        // Joining lets a word split over two literals be found, and comments between them are
        // blank and do not stop it. A prefix such as R is code, so a literal with one starts a
        // span of its own.
        spans.back().text += text;
        // Moved along so that a third literal can join as well.
        spans.back().end = q;
      } else {
        spans.push_back({p, q, line, text});
      }
      p = q + 1;
      continue;
    }
    code[p] = c;
    ++p;
  }
  // A second pass, because a statement runs past its literal and the code there is filled in only
  // once the loop is through.
  for (const auto& s : spans) {
    // The character at s.begin is a quote, so this finds the nearest end of a statement before the
    // literal; with none, the statement starts at the top of the source.
    size_t from = code.find_last_of(";{}", s.begin);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = code.find(';', s.end);
    if (to == std::string::npos) to = code.size();
    out.push_back({file, s.line, s.text, code.substr(from, to - from)});
  }
  return out;
}

bool holdsMacWord(const std::string& t) {
  // A word counts only with no letter on either side: "this Mac's" matches, "Machine" and "iMacro"
  // do not. The key signs are alternatives and not a bracket set, because each is several bytes in
  // UTF-8 and a set would match single bytes.
  static const std::regex words(R"((^|[^A-Za-z])(Finder|macOS|Macs?)([^A-Za-z]|$)|⌘|⌥|⌃|⇧)");
  return std::regex_search(t, words);
}

// Texts that keep their macOS words on purpose.
struct Intended {
  const char* file;
  const char* text;  // a part of the literal
  // For the reader only; listed does not look at it.
  const char* why;
};
// An entry has to match both the file and a part of the text, so a different text in the same file
// is still judged. A renamed file needs its entry renamed too.
const Intended kIntended[] = {
    {"online/account/core/http.h", "(macOS)", "the User-Agent the service knows this station by"},
    {"update/core/feed.cpp", "(macOS)", "the User-Agent the update site knows this station by"},
    {"online/account/core/native_signin.cpp", "Intel Mac OS X", "the browser User-Agent the sign-in page expects"},
    {"app/shell/version_floor.cpp", "",
     "the system-version refusal: never shown here, the version layer reports the floor"},
    {"worker/worker_sdk.cpp", "macOS", "the worker's own log lines"},
    {"online/account/event_data.cpp", "never pulled on this Mac", "a reason for the field log only"},
    {"online/account/event_data.cpp", "this Mac already has its Event Data", "a reason for the field log only"},
};

// Files whose every text reaches the user through one function that applies
// the table.
const Intended kRoutedFiles[] = {
    {"sessions/help/guide_text.cpp", "", "OrvantaHelpText::append"},
    {"sessions/help/manual_text.cpp", "", "OrvantaHelpText::append"},
    {"sessions/help/help_text.cpp", "", "OrvantaHelpText::append"},
};

bool listed(const Intended* begin, const Intended* end, const Literal& l) {
  for (auto* i = begin; i != end; ++i)
    if (l.file == i->file && l.text.find(i->text) != std::string::npos) return true;
  return false;
}

TEST(LinuxWords, EveryShownTextWithMacWordsGoesThroughTheTable) {
  namespace fs = std::filesystem;
  const fs::path root = ORVANTA_SOURCE_DIR;
  // Compared with top-level names only; a folder of the same name further down is still scanned.
  const std::vector<std::string> skip = {"tests", "bench", "fuzz", "docs", "cmake", "tools", "resources"};
  std::vector<std::string> unrouted;
  int seen = 0;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") ||
        std::find(skip.begin(), skip.end(), name) != skip.end())
      continue;
    for (const auto& e : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string rel = fs::relative(e.path(), root).string();
      // The table has to hold the macOS words it replaces.
      if (rel == "base/linux_words.cpp" || rel == "base/linux_words.h") continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      for (const Literal& l : literalsOf(rel, ss.str())) {
        if (!holdsMacWord(l.text)) continue;
        // Counted before any exception applies. With a wrong root or a broken scanner it stays 0,
        // and the check after the loops fails instead of passing on an empty list.
        ++seen;
        // The search covers the whole statement, so one call counts for each literal in it. The
        // two spellings cover orvantaLinuxWords and orvanta_linux_words.
        const bool routed = l.statement.find("LinuxWords(") != std::string::npos ||
                            l.statement.find("linux_words(") != std::string::npos;
        // The character before "log" may not be a letter or an underscore, so "dialog(" is no log
        // call. That also rules out orvanta_field_log, which is why "field_log" is an alternative
        // of its own.
        static const std::regex logCall(R"((^|[^A-Za-z_])logf?\s*\(|field_log)");
        const bool logLine = l.text.starts_with("[Orvanta]") || std::regex_search(l.statement, logCall);
        if (routed || logLine || listed(std::begin(kIntended), std::end(kIntended), l) ||
            listed(std::begin(kRoutedFiles), std::end(kRoutedFiles), l))
          continue;
        // Collected rather than failed at once, so one run names each text that needs work.
        unrouted.push_back(l.file + ":" + std::to_string(l.line) + ": " + l.text);
      }
    }
  }
  EXPECT_GT(seen, 0) << "the scan found no text at all: is ORVANTA_SOURCE_DIR right?";
  std::string list;
  for (const auto& u : unrouted) list += "\n  " + u;
  EXPECT_TRUE(unrouted.empty()) << "texts with macOS words that do not go through orvantaLinuxWords / "
                                   "orvanta_linux_words (base/linux_words.h):"
                                << list;
}

TEST(LinuxWords, TheScanSeesRoutedAndUnroutedTexts) {
  // Each line sets one trap: a text in a comment, a literal continued on the next line, a quote as
  // a character, and quotes inside a raw string.
  const auto found = literalsOf("x.cpp",
                                "a(); // \"on this Mac\" in a comment\n"
                                "label->setText(orvantaLinuxWords(QStringLiteral(\"Open in \"\n  \"Finder\")));\n"
                                "tip = QStringLiteral(\"this Mac\"); c = '\"';\n"
                                "s = R\"(raw \"Mac\")\";\n");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "Open in Finder");
  EXPECT_NE(found[0].statement.find("LinuxWords("), std::string::npos);
  EXPECT_EQ(found[1].text, "this Mac");
  EXPECT_EQ(found[1].line, 4);
  // The call in the statement before must not carry over past the semicolon.
  EXPECT_EQ(found[1].statement.find("LinuxWords("), std::string::npos);
  EXPECT_EQ(found[2].text, "raw \"Mac\"");
  EXPECT_TRUE(holdsMacWord(found[1].text));
  EXPECT_FALSE(holdsMacWord("Machine Macintosh"));
}

}  // namespace
