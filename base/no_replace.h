#pragma once
#include <functional>
#include <string>

// Renaming that never replaces what is at the target. A plain rename(2)
// silently replaces its target, so every move of a photo, a queue or an app
// goes through renameat2(RENAME_NOREPLACE); where a file system lacks it,
// the caller says what stands in.

// The calls such a rename makes; tests swap single ones to stage a file
// system without renameat2, a failing link or unlink. Each returns 0, or -1
// with errno set.
struct OrvantaRenameCalls {
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;  // renameat2
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& path)> unlink;
  std::function<int(const std::string& from, const std::string& to)> rename;  // plain, last resort
  std::function<bool(const std::string& path)> exists;                        // before the plain rename
};

const OrvantaRenameCalls& orvanta_system_rename_calls();

// What stands in where renameat2 or its flag is not supported.
enum class OrvantaWithoutRenameat2 {
  // Nothing: the rename fails (folders, which link(2) cannot move).
  Refuse,
  // A hard link, which fails with EEXIST instead of replacing, then the old
  // name unlinked; a failed unlink leaves both names.
  Link,
  // The same, but a failed unlink removes the new name again and fails.
  LinkOrUndo,
  // A hard link; where links are not supported either, a plain rename once
  // nothing is at the target.
  LinkElseCheckedRename,
};

// renameat2 (or the flag) missing on the file system.
bool orvanta_renameat2_unsupported(int err);
// link(2) missing on the file system (or across file systems).
bool orvanta_link_unsupported(int err);

// Renames `from` to `to` without replacing: 0, or the errno value of the
// failing step (EEXIST when something is at `to`).
int orvanta_rename_no_replace(const std::string& from, const std::string& to, OrvantaWithoutRenameat2 without,
                              const OrvantaRenameCalls& calls = orvanta_system_rename_calls());

// The C locale's text for an errno value (never translated), for the field log.
std::string orvanta_c_error_text(int err);
