// Renames that never replace, with each stand-in for renameat2.
#include "base/no_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "sandbox_home.h"

namespace {

using W = OrvantaWithoutRenameat2;

// A path that cannot be opened reads as an empty string, the same as an empty file, so a caller
// that must tell the two apart also asks there().
std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the name itself and does not follow a link, so a link whose target is gone still
// counts as there.
bool there(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Calls failing with an errno value (0: the system's call); the unlink fails
// for the old name only.
struct Failing {
  // The order of the fields matters, because the cases fill them by position: {EINVAL, 0, EACCES}
  // fails renameat2 and the unlink of the old name but lets the link through.
  int renameat2 = 0;
  int link = 0;
  int unlink = 0;
};

// The lambdas copy f and the system's calls but keep made as a bare pointer, so the vector must
// outlive the returned calls. Each call notes its name before it fails or goes on to the system,
// so refused attempts are in the record too.
OrvantaRenameCalls callsFailing(const Failing& f, std::vector<std::string>* made) {
  OrvantaRenameCalls c = orvanta_system_rename_calls();
  const OrvantaRenameCalls sys = orvanta_system_rename_calls();
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  c.renameNoReplace = [=](const std::string& a, const std::string& b) {
    made->push_back("renameat2");
    return f.renameat2 ? fail(f.renameat2) : sys.renameNoReplace(a, b);
  };
  c.link = [=](const std::string& a, const std::string& b) {
    made->push_back("link");
    return f.link ? fail(f.link) : sys.link(a, b);
  };
  c.unlink = [=](const std::string& p) {
    made->push_back("unlink");
    // The undo unlinks the new name, whose path holds "/to" and not "/from", so it reaches the
    // system even while the old name's unlink fails.
    return f.unlink && p.find("/from") != std::string::npos ? fail(f.unlink) : sys.unlink(p);
  };
  c.rename = [=](const std::string& a, const std::string& b) {
    made->push_back("rename");
    return sys.rename(a, b);
  };
  return c;
}

// Each case runs on real files and checks the result, the order of calls and what both names hold
// afterwards. With LinkOrUndo and {EINVAL, 0, EACCES}, renameat2 fails, the link makes the new
// name, the old name's unlink fails, and a second unlink takes the new name away: the result is
// EACCES with only the source left.
TEST(NoReplace, EachStandInMovesOrRefusesWithoutReplacing) {
  const struct {
    const char* name;
    W without;
    Failing failing;
    bool targetTaken;
    int expected;
    const char* calls;
    bool fromLeft, toIsSource;  // afterwards
  } cases[] = {
      {"renameat2", W::Link, {}, false, 0, "renameat2", false, true},
      {"renameat2, taken", W::LinkOrUndo, {}, true, EEXIST, "renameat2", true, false},
      {"renameat2 fails otherwise: no stand-in", W::Link, {EXDEV}, false, EXDEV, "renameat2", true, false},
      {"no renameat2, refused", W::Refuse, {EINVAL}, false, EINVAL, "renameat2", true, false},
      {"no renameat2: a link", W::Link, {EINVAL}, false, 0, "renameat2 link unlink", false, true},
      {"no renameat2 (ENOSYS): a link", W::LinkOrUndo, {ENOSYS}, false, 0, "renameat2 link unlink", false, true},
      {"no flag (EOPNOTSUPP): a link", W::LinkElseCheckedRename, {EOPNOTSUPP}, false, 0, "renameat2 link unlink",
       false, true},
      {"no renameat2, taken: the link refuses", W::Link, {EINVAL}, true, EEXIST, "renameat2 link", true, false},
      {"no renameat2, the unlink fails: both names", W::Link, {EINVAL, 0, EACCES}, false, 0,
       "renameat2 link unlink", true, true},
      {"no renameat2, the unlink fails: undone", W::LinkOrUndo, {EINVAL, 0, EACCES}, false, EACCES,
       "renameat2 link unlink unlink", true, false},
      {"no links either: refused", W::Link, {EINVAL, EPERM}, false, EPERM, "renameat2 link", true, false},
      {"no links either: a checked rename", W::LinkElseCheckedRename, {EINVAL, EPERM}, false, 0,
       "renameat2 link rename", false, true},
      {"no links either, taken", W::LinkElseCheckedRename, {EINVAL, EXDEV}, true, EEXIST, "renameat2 link", true,
       false},
      {"link fails otherwise: no rename", W::LinkElseCheckedRename, {EINVAL, EIO}, false, EIO, "renameat2 link", true,
       false},
  };
  const std::string dir = orvanta::test::makeTempDir("rename");
  int n = 0;
  for (const auto& c : cases) {
    // The first declarator is finished before n++ runs in the second, so a case gets one number
    // for both names: from0 with to0, then from1 with to1.
    const std::string from = dir + "/from" + std::to_string(n), to = dir + "/to" + std::to_string(n++);
    std::ofstream(from) << "source";
    if (c.targetTaken) std::ofstream(to) << "there before";
    std::vector<std::string> made;
    EXPECT_EQ(orvanta_rename_no_replace(from, to, c.without, callsFailing(c.failing, &made)), c.expected) << c.name;
    std::string calls;
    for (const auto& m : made) calls += (calls.empty() ? "" : " ") + m;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(there(from), c.fromLeft) << c.name;
    EXPECT_EQ(read(to), c.toIsSource ? "source" : c.targetTaken ? "there before" : "") << c.name;
    // read() gave "" above for a missing file as well as an empty one, so only this shows that a
    // refused move left no empty target behind.
    if (!c.toIsSource && !c.targetTaken) EXPECT_FALSE(there(to)) << c.name;
  }
}

TEST(NoReplace, FoldersMoveButNeverOntoAnotherFolder) {
  const std::string dir = orvanta::test::makeTempDir("rename");
  ::mkdir((dir + "/a").c_str(), 0755);
  ::mkdir((dir + "/empty").c_str(), 0755);
  // The target folder is empty on purpose, since rename(2) refuses a full one by itself. The
  // refusal must also leave "a" in place, because the next line moves it.
  EXPECT_EQ(orvanta_rename_no_replace(dir + "/a", dir + "/empty", W::Refuse), EEXIST) << "rename(2) would replace it";
  EXPECT_EQ(orvanta_rename_no_replace(dir + "/a", dir + "/b", W::Refuse), 0);
  EXPECT_TRUE(there(dir + "/b"));
  EXPECT_EQ(orvanta_rename_no_replace(dir + "/none", dir + "/c", W::Link), ENOENT);
  EXPECT_EQ(orvanta_c_error_text(ENOENT), "No such file or directory");
}

}  // namespace
