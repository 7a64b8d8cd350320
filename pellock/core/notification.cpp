/*
 * Builds the text and the lookup key of a notification, and measures or cuts UTF-8 text by telling
 * continuation bytes from the rest.
 */
#include "core/notification.h"

namespace pellock {

namespace {

constexpr char kNull[] = "(null)";

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string notification_key(const Notification& n) {
  if (!n.object) return n.name;
  return n.name + *n.object;
}

std::string entry_text(const Notification& n) {
  std::string out;
  // The labels and the closing lines take exactly 32 bytes, and "(null)" takes 6.
  out.reserve(n.name.size() + (n.object ? n.object->size() : 6) +
              (n.user_info ? n.user_info->size() : 6) + 32);
  out += "name: ";
  out += n.name;
  out += "\nobject: ";
  out += n.object ? *n.object : kNull;
  out += "\nuserInfo: ";
  out += n.user_info ? *n.user_info : kNull;
  out += "\n\n--\n\n";
  return out;
}

bool truncate_utf8(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return false;
  // text[cut] exists because the text is longer than max_bytes. A two-byte character with a limit
  // of 1 is dropped whole, leaving an empty string.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  text.resize(cut);
  return true;
}

std::size_t utf8_length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !is_continuation(c);
  return n;
}

}  // namespace pellock
