#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace pellock {

// Keeps the sizes of the entries shown in the text view so the view can stay within a few
// megabytes. It holds no text itself: it tells the view what to cut.
class BoundedLog {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 4u << 20;

  // Before appending: delete the first `remove_chars` characters of the view (the old notice
  // and the dropped entries), then insert `notice` at the front.
  struct Trim {
    std::size_t remove_chars = 0;
    std::string notice;
  };

  explicit BoundedLog(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  std::optional<Trim> append(const std::string& text);

  std::size_t bytes() const { return bytes_ + notice_bytes_; }
  std::size_t entries() const { return entries_.size(); }
  std::size_t dropped() const { return dropped_; }

 private:
  struct Entry {
    std::size_t bytes;
    std::size_t chars;
  };

  std::size_t max_bytes_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::size_t notice_bytes_ = 0;
  std::size_t notice_chars_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace pellock
