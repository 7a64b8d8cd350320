#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pellock {

// A distributed notification as pellock shows it. The user info arrives already rendered,
// so everything below the bus layer is plain text.
struct Notification {
  std::string name;
  std::optional<std::string> object;
  std::optional<std::string> user_info;
};

// Name, then the object with no separator: what checkedDic remembers.
std::string notification_key(const Notification& n);

// "name: %@\nobject: %@\nuserInfo: %@\n\n--\n\n", with "(null)" for what is absent.
std::string entry_text(const Notification& n);

// Cuts `text` to at most `max_bytes` without splitting a UTF-8 sequence; returns whether it cut.
bool truncate_utf8(std::string& text, std::size_t max_bytes);

// Number of code points, which is what GtkTextBuffer offsets count.
std::size_t utf8_length(const std::string& text);

}  // namespace pellock
