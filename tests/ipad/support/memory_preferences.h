/*
 * Keeps booleans and texts in two separate maps behind one mutex, so callers on different threads
 * can read and write while a test looks on.
 */
#pragma once
// The share's preferences in memory, for tests and the fuzz targets.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ipad/core/share.h"

namespace orvanta::test {

class MemoryPreferences : public orvanta::ipad::Preferences {
 public:
  bool boolean(const std::string& key) override {
    std::lock_guard<std::mutex> l(mu_);
    // Reading an unset key inserts it as false, so absent and false look the same.
    return bools_[key];
  }
  std::optional<std::string> text(const std::string& key) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = texts_.find(key);
    // Nullopt keeps an unset text apart from a stored empty one.
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }
  void setBoolean(const std::string& key, bool value) override {
    std::lock_guard<std::mutex> l(mu_);
    bools_[key] = value;
  }
  void setText(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> l(mu_);
    texts_[key] = value;
  }

 private:
  std::mutex mu_;
  std::map<std::string, bool> bools_;
  std::map<std::string, std::string> texts_;
};

}  // namespace orvanta::test
