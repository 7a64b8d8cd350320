#include "core/checked_dic.h"

namespace pellock {

CheckedDic::CheckedDic(std::size_t capacity, std::size_t max_bytes) : max_bytes_(max_bytes) {
  index_.reserve(capacity);
}

std::size_t CheckedDic::insert(std::string key) {
  if (contains(key)) return 0;
  bytes_ += key.size() + kOverheadPerKey;
  order_.push_back(std::move(key));
  index_.insert(order_.back());

  std::size_t forgotten = 0;
  if (bytes_ > max_bytes_) {
    // Forget down to three quarters so a flood does not evict on every insert.
    const std::size_t target = max_bytes_ / 4 * 3;
    while (bytes_ > target && order_.size() > 1) {
      bytes_ -= order_.front().size() + kOverheadPerKey;
      index_.erase(order_.front());
      order_.pop_front();
      ++forgotten;
    }
  }
  return forgotten;
}

}  // namespace pellock
