#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pellock {

// The keys already shown. It only grows, except that past a few megabytes the oldest keys
// are forgotten so a process posting endless distinct names cannot exhaust memory.
class CheckedDic {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kDefaultMaxBytes = 4u << 20;
  // Rough per-key bookkeeping cost on top of the key's own bytes.
  static constexpr std::size_t kOverheadPerKey = 64;

  explicit CheckedDic(std::size_t capacity = kDefaultCapacity,
                      std::size_t max_bytes = kDefaultMaxBytes);
  CheckedDic(const CheckedDic&) = delete;
  CheckedDic& operator=(const CheckedDic&) = delete;

  bool contains(std::string_view key) const { return index_.contains(key); }

  // Adds a key not yet present; returns how many of the oldest keys had to be forgotten.
  std::size_t insert(std::string key);

  std::size_t size() const { return order_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  // The deque owns the strings and never moves them, so the index can view into them.
  std::deque<std::string> order_;
  std::unordered_set<std::string_view> index_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
};

}  // namespace pellock
