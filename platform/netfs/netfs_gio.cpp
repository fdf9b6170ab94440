/*
 * Mounts a network share through GIO and turns its callback-driven operation into one blocking
 * call. mount() turns a private main context until mounted() marks the shared MountCall done;
 * meanwhile the signal handlers answer GIO's questions from the caller's LoginAnswerer or abort.
 * The GIO error, if there is one, becomes an errno value, and for a share that is mounted the
 * local path is looked up last.
 */
#include <gio/gio.h>

#include <cerrno>

#include "platform/netfs/netfs.h"

namespace orvanta::netfs {
namespace {

// Lives on the stack of mount() and reaches the callbacks as a raw pointer. That holds because
// mount() does not return before done is set.
struct MountCall {
  const LoginAnswerer* answer = nullptr;
  bool done = false;
  GError* error = nullptr;
};

void askPassword(GMountOperation* op, const char* message, const char* defaultUser, const char* defaultDomain,
                 GAskPasswordFlags flags, gpointer data) {
  auto* call = static_cast<MountCall*>(data);
  // The operation waits until it gets a reply, so each path through this handler ends in
  // g_mount_operation_reply.
  if (!call->answer || !*call->answer) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  LoginQuestion q;
  // A std::string cannot be built from a null pointer, so an absent text becomes an empty one.
  q.message = message ? message : "";
  q.defaultUser = defaultUser ? defaultUser : "";
  q.defaultDomain = defaultDomain ? defaultDomain : "";
  q.needsUser = flags & G_ASK_PASSWORD_NEED_USERNAME;
  q.needsDomain = flags & G_ASK_PASSWORD_NEED_DOMAIN;
  q.needsPassword = flags & G_ASK_PASSWORD_NEED_PASSWORD;
  std::optional<Login> login = (*call->answer)(q);
  if (!login) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  // The values must be on the operation before the HANDLED reply, because the reply is what lets
  // GIO go on and read them.
  if (q.needsUser) g_mount_operation_set_username(op, login->user.c_str());
  if (q.needsDomain) g_mount_operation_set_domain(op, login->domain.c_str());
  g_mount_operation_set_password(op, login->password.c_str());
  g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
  // Our copy goes at once; GIO keeps its own only for the mount.
  login->password.assign(login->password.size(), '\0');
  g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

// Any other question (a certificate, a choice) is never answered for the
// operator: aborted.
void askQuestion(GMountOperation* op, const char*, const char**, gpointer) {
  g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

void mounted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<MountCall*>(data);
  // On failure this fills call->error, which mount() then owns and frees.
  g_file_mount_enclosing_volume_finish(G_FILE(source), result, &call->error);
  call->done = true;
}

std::string rootOf(GFile* file) {
  std::string out;
  // GIO hands over a reference to the mount, its root and the path string, and each is released
  // here. The result stays empty when there is no enclosing mount or its root has no local path.
  GMount* m = g_file_find_enclosing_mount(file, nullptr, nullptr);
  if (!m) return out;
  if (GFile* root = g_mount_get_root(m)) {
    if (char* path = g_file_get_path(root)) {
      out = path;
      g_free(path);
    }
    g_object_unref(root);
  }
  g_object_unref(m);
  return out;
}

class GioMounter : public ShareMounter {
 public:
  MountResult mount(const std::string& url, const LoginAnswerer& answer) override {
    // A context of this thread's own, so the call never needs the main loop.
    GMainContext* context = g_main_context_new();
    // Has to come before the mount starts, since GIO delivers the completion to the context that
    // is the thread's default at that moment.
    g_main_context_push_thread_default(context);
    GFile* file = g_file_new_for_uri(url.c_str());
    GMountOperation* op = g_mount_operation_new();
    MountCall call;
    call.answer = &answer;
    g_signal_connect(op, "ask-password", G_CALLBACK(askPassword), &call);
    g_signal_connect(op, "ask-question", G_CALLBACK(askQuestion), &call);
    g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, op, nullptr, mounted, &call);
    while (!call.done) g_main_context_iteration(context, TRUE);

    MountResult r;
    if (call.error) {
      // An error code has meaning only within its domain, so a code from another domain is not
      // looked up and becomes EIO.
      r.status = call.error->domain == G_IO_ERROR ? statusForGioErrorCode(call.error->code) : EIO;
      g_error_free(call.error);
    }
    // EEXIST means the share was mounted already, so it has a mount point to return as well.
    if (r.status == 0 || r.status == EEXIST) r.mountPoint = rootOf(file);
    g_object_unref(op);
    g_object_unref(file);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return r;
  }
};

}  // namespace

// Codes without a counterpart here fall to EIO. FAILED_HANDLED counts as cancelled, because GIO
// uses it for a failure the user has already dealt with.
int statusForGioErrorCode(int code) {
  switch (code) {
    case G_IO_ERROR_ALREADY_MOUNTED: return EEXIST;
    case G_IO_ERROR_CANCELLED:
    case G_IO_ERROR_FAILED_HANDLED: return ECANCELED;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return ENETUNREACH;
    case G_IO_ERROR_HOST_UNREACHABLE: return EHOSTUNREACH;
    case G_IO_ERROR_HOST_NOT_FOUND: return EHOSTDOWN;
    case G_IO_ERROR_TIMED_OUT: return ETIMEDOUT;
    case G_IO_ERROR_CONNECTION_REFUSED: return ECONNREFUSED;
    case G_IO_ERROR_NOT_CONNECTED: return ENOTCONN;
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    default: return EIO;
  }
}

ShareMounter& systemShareMounter() {
  static GioMounter m;
  return m;
}

}  // namespace orvanta::netfs
