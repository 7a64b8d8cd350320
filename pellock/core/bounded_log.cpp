#include "core/bounded_log.h"

#include "core/notification.h"

namespace pellock {

namespace {

std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<BoundedLog::Trim> BoundedLog::append(const std::string& text) {
  entries_.push_back({text.size(), utf8_length(text)});
  bytes_ += text.size();
  if (bytes() <= max_bytes_) return std::nullopt;

  // Drop down to three quarters: deleting at the front of a text view on every append of a
  // flood would be slow. The newest entry always stays.
  const std::size_t target = max_bytes_ / 4 * 3;
  Trim trim;
  trim.remove_chars = notice_chars_;
  const std::size_t dropped_before = dropped_;
  while (bytes_ > target && entries_.size() > 1) {
    trim.remove_chars += entries_.front().chars;
    bytes_ -= entries_.front().bytes;
    entries_.pop_front();
    ++dropped_;
  }
  if (dropped_ == dropped_before) return std::nullopt;  // a lone oversized entry stays whole
  trim.notice = "pellock: dropped the " + std::to_string(dropped_) +
                " oldest entries to keep this view within " + size_text(max_bytes_) + ".\n\n--\n\n";
  notice_bytes_ = trim.notice.size();
  notice_chars_ = utf8_length(trim.notice);
  return trim;
}

}  // namespace pellock
