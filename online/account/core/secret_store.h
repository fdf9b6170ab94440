#pragma once
// The user's secret store ("keychain"): generic secret items found by two
// attributes, "service" and "account". The real one is the desktop's Secret
// Service over libsecret; tests use the in-memory one. Nothing here ever
// falls back to a file.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orvanta::online {

class SecretStore {
 public:
  enum class ReadStatus { Found, NotFound, Failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::NotFound;
    std::string data;
    std::string error;  // why a read failed (never the secret)
  };
  virtual ~SecretStore() = default;
  virtual ReadResult read(const std::string& service, const std::string& account) = 0;
  // Adds the item or replaces its data; false with a reason when refused.
  virtual bool write(const std::string& service, const std::string& account, const std::string& data,
                     std::string* error) = 0;
  // Deletes the item; true when none remains (also when there was none).
  virtual bool remove(const std::string& service, const std::string& account, std::string* error) = 0;
};

// The Secret Service of the session bus. Every call gives up after `timeout`
// seconds (a locked collection whose unlock prompt nobody answers, a bus that
// does not answer).
std::shared_ptr<SecretStore> make_secret_service_store(double timeout = 10);

// Items in memory, shared by whoever holds the store. `available` false makes
// every call fail the way a missing Secret Service does.
class MemorySecretStore : public SecretStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::string& data,
             std::string* error) override;
  bool remove(const std::string& service, const std::string& account, std::string* error) override;

  void setAvailable(bool on);
  void setWritesRefused(bool on);
  bool has(const std::string& service, const std::string& account) const;
  std::string data(const std::string& service, const std::string& account) const;
  int writes() const;
  int reads() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool available_ = true;
  bool refuseWrites_ = false;
  int writes_ = 0;
  int reads_ = 0;
};

}  // namespace orvanta::online
