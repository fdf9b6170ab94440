/*
 * Keeps secret items behind one interface in two ways: in the desktop's Secret Service through
 * libsecret, and in a map guarded by a mutex. Each libsecret call goes through bounded(), which
 * blocks the caller while a second thread stands ready to cancel at the time limit. Failures come
 * back as a status or false, with the reason as text, so a read can tell a missing item from a
 * store that could not answer.
 */
#include "online/account/core/secret_store.h"

#include <condition_variable>
#include <thread>

#include <libsecret/secret.h>

namespace orvanta::online {
namespace {

// The attribute list ends at the null name, and the schema is static so that the returned pointer
// stays valid after the function returns.
const SecretSchema* credentials_schema() {
  // Matched by the two attributes alone, whoever stored the item.
  static const SecretSchema schema = {
      "com.orvanta.tether.Credentials",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Runs one blocking libsecret call, cancelling it when it outlasts the limit.
template <class F>
auto bounded(double seconds, F call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(m);
    // The predicate covers a call that finishes before this thread starts waiting: done is already
    // true, so the wait ends at once and nothing is cancelled. It also ignores spurious wake-ups.
    if (!cv.wait_for(l, std::chrono::duration<double>(seconds), [&] { return done; }))
      g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  // Joined before the unref and before the locals go away, because the watchdog uses the
  // cancellable, mutex and flag by reference.
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. Null
// gives an empty text.
std::string take_error(GError* error) {
  if (!error) return {};
  std::string text = error->message ? error->message : "unknown error";
  // Only the watchdog in bounded() cancels these calls, so a cancelled error here means the time
  // limit ran out.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) text = "the Secret Service did not answer in time";
  g_error_free(error);
  return text;
}

class SecretServiceStore : public SecretStore {
 public:
  explicit SecretServiceStore(double timeout) : timeout_(timeout) {}

  ReadResult read(const std::string& service, const std::string& account) override {
    return bounded(timeout_, [&](GCancellable* c) {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(credentials_schema(), c, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
      ReadResult r;
      // A lookup that finds nothing gives null without an error, so neither branch runs and the
      // status keeps its default, NotFound.
      if (error) {
        r.status = ReadStatus::Failed;
        r.error = take_error(error);
      } else if (secret) {
        r.status = ReadStatus::Found;
        r.data = secret;
      }
      if (secret) secret_password_free(secret);
      return r;
    });
  }

  bool write(const std::string& service, const std::string& account, const std::string& data,
             std::string* why) override {
    return bounded(timeout_, [&](GCancellable* c) {
      GError* error = nullptr;
      // The label is only the item's display name, for example "svc (acct)"; lookups go by the two
      // attributes.
      const std::string label = service + " (" + account + ")";
      const gboolean ok =
          secret_password_store_sync(credentials_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), data.c_str(), c,
                                     &error, "service", service.c_str(), "account", account.c_str(), nullptr);
      if (error) {
        if (why) *why = take_error(error);
        return false;
      }
      if (!ok && why) *why = "the Secret Service refused the item";
      return ok != FALSE;
    });
  }

  bool remove(const std::string& service, const std::string& account, std::string* why) override {
    return bounded(timeout_, [&](GCancellable* c) {
      GError* error = nullptr;
      // The return value is left unused because false without an error means that nothing matched,
      // which counts as removed.
      secret_password_clear_sync(credentials_schema(), c, &error, "service", service.c_str(), "account",
                                 account.c_str(), nullptr);
      if (error) {
        if (why) *why = take_error(error);
        return false;
      }
      return true;
    });
  }

 private:
  double timeout_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(double timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

SecretStore::ReadResult MemorySecretStore::read(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> l(mu_);
  // Counted before the availability check, so failed reads count too; writes_ rises only for
  // accepted writes.
  ++reads_;
  ReadResult r;
  if (!available_) {
    r.status = ReadStatus::Failed;
    r.error = "no Secret Service";
    return r;
  }
  auto it = items_.find({service, account});
  if (it != items_.end()) {
    r.status = ReadStatus::Found;
    r.data = it->second;
  }
  return r;
}

bool MemorySecretStore::write(const std::string& service, const std::string& account, const std::string& data,
                              std::string* error) {
  std::lock_guard<std::mutex> l(mu_);
  if (!available_ || refuseWrites_) {
    if (error) *error = available_ ? "refused" : "no Secret Service";
    return false;
  }
  ++writes_;
  items_[{service, account}] = data;
  return true;
}

bool MemorySecretStore::remove(const std::string& service, const std::string& account, std::string* error) {
  std::lock_guard<std::mutex> l(mu_);
  if (!available_) {
    if (error) *error = "no Secret Service";
    return false;
  }
  items_.erase({service, account});
  return true;
}

void MemorySecretStore::setAvailable(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  available_ = on;
}
void MemorySecretStore::setWritesRefused(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  refuseWrites_ = on;
}
// Like data(), looks straight into the map: it works while the store is set unavailable and does
// not raise the read count.
bool MemorySecretStore::has(const std::string& service, const std::string& account) const {
  std::lock_guard<std::mutex> l(mu_);
  return items_.count({service, account}) != 0;
}
std::string MemorySecretStore::data(const std::string& service, const std::string& account) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = items_.find({service, account});
  return it == items_.end() ? std::string() : it->second;
}
int MemorySecretStore::writes() const {
  std::lock_guard<std::mutex> l(mu_);
  return writes_;
}
int MemorySecretStore::reads() const {
  std::lock_guard<std::mutex> l(mu_);
  return reads_;
}

}  // namespace orvanta::online
