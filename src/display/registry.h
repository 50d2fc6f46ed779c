// The two process-wide registries: display drivers by type name, and the
// displays made so far by display name.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display/display.h"

namespace display {

// A map that is safe for concurrent readers and writers. Values are copied in
// and out under the lock; nothing is called while it is held.
template <class V>
class SyncMap {
 public:
  std::optional<V> Get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  // Stores v under key, replacing what was there.
  void Set(const std::string& key, V v) {
    std::lock_guard lock(mu_);
    m_.insert_or_assign(key, std::move(v));
  }
  // Stores v under key unless the key is taken; reports whether it stored.
  bool SetIfAbsent(const std::string& key, V v) {
    std::lock_guard lock(mu_);
    return m_.try_emplace(key, std::move(v)).second;
  }
  bool Contains(const std::string& key) const {
    std::lock_guard lock(mu_);
    return m_.contains(key);
  }
  std::vector<std::string> Keys() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> keys;
    keys.reserve(m_.size());
    for (const auto& [k, v] : m_) keys.push_back(k);
    return keys;
  }
  void Erase(const std::string& key) {
    std::lock_guard lock(mu_);
    m_.erase(key);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    m_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, V> m_;
};

// The driver constructors by display type name. Made on first use, so it
// exists before any driver's static Registration runs.
SyncMap<Factory>& drivers();

// The displays made by New, by the name of their display block.
SyncMap<DisplayPtr>& instances();

}  // namespace display
