/*
 * Renames files without overwriting the target, falling back in steps where the file system lacks
 * the needed call. The system calls come in through a table of functions, and the two error tests
 * decide whether a failure permits the next fallback. Any other error is returned as it is.
 */
#include "base/no_replace.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

const OrvantaRenameCalls& orvanta_system_rename_calls() {
  static const OrvantaRenameCalls calls{
      [](const std::string& a, const std::string& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
      },
      [](const std::string& a, const std::string& b) { return ::link(a.c_str(), b.c_str()); },
      [](const std::string& p) { return ::unlink(p.c_str()); },
      [](const std::string& a, const std::string& b) { return ::rename(a.c_str(), b.c_str()); },
      [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
      },
  };
  return calls;
}

bool orvanta_renameat2_unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// EEXIST is not among these, so a taken target never leads on to the plain rename.
bool orvanta_link_unsupported(int err) {
  return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EXDEV;
}

int orvanta_rename_no_replace(const std::string& from, const std::string& to, OrvantaWithoutRenameat2 without,
                              const OrvantaRenameCalls& calls) {
  if (calls.renameNoReplace(from, to) == 0) return 0;
  // Saved at once, because later calls may overwrite errno.
  int err = errno;
  if (without == OrvantaWithoutRenameat2::Refuse || !orvanta_renameat2_unsupported(err)) return err;
  if (calls.link(from, to) != 0) {
    err = errno;
    if (without != OrvantaWithoutRenameat2::LinkElseCheckedRename || !orvanta_link_unsupported(err)) return err;
    if (calls.exists(to)) return EEXIST;
    return calls.rename(from, to) == 0 ? 0 : errno;
  }
  // From here both names lead to the same file. Only LinkOrUndo treats a failed unlink as an error
  // and takes the new name away; its errno is saved before that second unlink.
  if (calls.unlink(from) != 0 && without == OrvantaWithoutRenameat2::LinkOrUndo) {
    err = errno;
    calls.unlink(to);
    return err;
  }
  return 0;
}

std::string orvanta_c_error_text(int err) {
  // Created once and kept for the life of the process; if that fails, the bare number is returned.
  static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c) return ::strerror_l(err, c);
  return fmt::format("error {}", err);
}
