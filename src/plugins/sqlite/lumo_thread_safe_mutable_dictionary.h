// A hash map whose every operation is atomic under one spin lock held for that operation
// only; nothing locks a sequence of operations. Any thread.
//
// Values are never destroyed while the lock is held: a value removed or replaced is moved
// out and released after unlocking, so a value whose destructor is slow (a database
// connection) does not stall other threads spinning on the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

template <class Key, class Value>
class LumoThreadSafeMutableDictionary {
 public:
  using Dictionary = std::unordered_map<Key, Value>;

  explicit LumoThreadSafeMutableDictionary(size_t capacity = 0) { dictionary_.reserve(capacity); }
  // The i-th object under the i-th key; extra objects or keys are ignored.
  LumoThreadSafeMutableDictionary(const std::vector<Value>& objects, const std::vector<Key>& keys) {
    dictionary_.reserve(objects.size());
    for (size_t i = 0; i < objects.size() && i < keys.size(); ++i) dictionary_.insert_or_assign(keys[i], objects[i]);
  }
  // A copy of the other's entries taken under its lock.
  LumoThreadSafeMutableDictionary(const LumoThreadSafeMutableDictionary& other) : dictionary_(other.snapshot()) {}
  LumoThreadSafeMutableDictionary& operator=(const LumoThreadSafeMutableDictionary&) = delete;

  void setObject(Value value, const Key& key) {
    std::optional<Value> replaced;
    Locked l(*this);
    auto [it, inserted] = dictionary_.try_emplace(key, std::move(value));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(value);
    }
  }
  void addEntriesFromDictionary(const Dictionary& entries) {
    Dictionary replaced;
    Locked l(*this);
    for (const auto& [k, v] : entries) {
      auto it = dictionary_.find(k);
      if (it != dictionary_.end()) {
        replaced.emplace(k, std::move(it->second));
        it->second = v;
      } else {
        dictionary_.emplace(k, v);
      }
    }
  }
  void setDictionary(Dictionary entries) {
    {
      Locked l(*this);
      dictionary_.swap(entries);
    }
  }
  // The removed value, for the caller to release outside the lock.
  std::optional<Value> removeObjectForKey(const Key& key) {
    Locked l(*this);
    auto node = dictionary_.extract(key);
    if (node.empty()) return std::nullopt;
    return std::optional<Value>(std::move(node.mapped()));
  }
  void removeAllObjects() { setDictionary({}); }

  size_t count() const {
    Locked l(*this);
    return dictionary_.size();
  }
  std::vector<Key> allKeys() const {
    Locked l(*this);
    std::vector<Key> keys;
    keys.reserve(dictionary_.size());
    for (const auto& entry : dictionary_) keys.push_back(entry.first);
    return keys;
  }
  std::vector<Value> allValues() const {
    Locked l(*this);
    std::vector<Value> values;
    values.reserve(dictionary_.size());
    for (const auto& entry : dictionary_) values.push_back(entry.second);
    return values;
  }
  std::optional<Value> objectForKey(const Key& key) const {
    Locked l(*this);
    auto it = dictionary_.find(key);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
  }
  // A copy to iterate (or enumerate keys of) without holding the lock.
  Dictionary snapshot() const {
    Locked l(*this);
    return dictionary_;
  }
  // Calls fn with the inner map while holding the lock; fn must not call back into this
  // dictionary.
  template <class Fn>
  decltype(auto) performLockedWithDictionary(Fn&& fn) {
    Locked l(*this);
    return std::forward<Fn>(fn)(dictionary_);
  }

  // Same entries. The other's entries are copied under its lock before this one's lock is
  // taken, so two threads comparing a with b and b with a cannot deadlock.
  bool isEqual(const LumoThreadSafeMutableDictionary& other) const {
    if (&other == this) return true;
    Dictionary theirs = other.snapshot();
    Locked l(*this);
    return dictionary_ == theirs;
  }

 private:
  class Locked {
   public:
    explicit Locked(const LumoThreadSafeMutableDictionary& d) : word_(d.lock_) {
      while (word_.exchange(1, std::memory_order_acquire) != 0) {
        while (word_.load(std::memory_order_relaxed) != 0) std::this_thread::yield();
      }
    }
    ~Locked() { word_.store(0, std::memory_order_release); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    std::atomic<uint32_t>& word_;
  };

  mutable std::atomic<uint32_t> lock_{0};
  Dictionary dictionary_;
};
