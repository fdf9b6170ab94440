#pragma once
// Mounting a network share again, as the system's network file system
// facility would: by URL, with or without asking the operator to log in.
// Blocking; call it from a thread that may wait as long as the network does.
#include <functional>
#include <optional>
#include <string>

namespace orvanta::netfs {

// What the share asks before it lets us in.
struct LoginQuestion {
  std::string message;
  std::string defaultUser;
  std::string defaultDomain;
  bool needsUser = false;
  bool needsDomain = false;
  bool needsPassword = true;
};

// The operator's answer. The password lives in memory only, for the length
// of the mount: it is never stored, logged or passed on.
struct Login {
  std::string user;
  std::string domain;
  std::string password;
};

// Answers a log-in question; none answers it "aborted". A mount without
// anyone to ask gets no answerer: every question is then aborted.
using LoginAnswerer = std::function<std::optional<Login>(const LoginQuestion&)>;

struct MountResult {
  // 0 mounted; otherwise an errno value by meaning: EEXIST already mounted,
  // ECANCELED cancelled or a question aborted, EACCES refused, ENETDOWN,
  // ENETUNREACH, ENOTCONN, ETIMEDOUT, ECONNREFUSED, EHOSTDOWN, EHOSTUNREACH
  // the server did not answer, ENOENT no such share, EIO anything else.
  int status = 0;
  std::string mountPoint;  // the share's root as a local path; "" when unknown
};

class ShareMounter {
 public:
  virtual ~ShareMounter() = default;
  virtual MountResult mount(const std::string& url, const LoginAnswerer& answer) = 0;
};

// GIO's g_file_mount_enclosing_volume with a GMountOperation; the gvfs
// backends do the work at run time.
ShareMounter& systemShareMounter();

// The errno value standing for a GIO error code (G_IO_ERROR domain).
int statusForGioErrorCode(int code);

}  // namespace orvanta::netfs
