// Shared records by key under a lock: the lock covers the map only, and a
// record that leaves the map (replaced or taken out) is released outside
// it, so a record whose end does work (closing files, removing folders)
// never runs that work under the lock. Holders of a record found here keep
// it alive after it leaves.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace raz::base {

template <class Key, class Value>
class Registry {
 public:
  using Entries = std::map<Key, std::shared_ptr<Value>>;

  // Puts `value` under `key`; the record it replaces is released after
  // the lock.
  void insert(Key key, std::shared_ptr<Value> value) {
    std::shared_ptr<Value> replaced;
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::move(key)];
    replaced = std::exchange(slot, std::move(value));
  }

  // The record under `key`, or null.
  std::shared_ptr<Value> find(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Takes the record under `key` out of the map (null when there is none);
  // it goes when the caller lets go of it, with no lock held.
  std::shared_ptr<Value> take(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<Value> taken = std::move(it->second);
    entries_.erase(it);
    return taken;
  }

  // Takes every record out, likewise.
  Entries take_all() {
    Entries all;
    std::lock_guard lock(mutex_);
    all.swap(entries_);
    return all;
  }

  // A copy of the map as it is now.
  Entries snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace raz::base
