/*
 * Prints each notification through the append_text_ callback and remembers its key, dropping a
 * repeat when dont_print_same_ is set.
 */
#include "core/monitor.h"

#include <string>

namespace pellock {

NotificationMonitor::NotificationMonitor(bool dont_print_same_notification, AppendText append_text,
                                         std::size_t checked_max_bytes)
    : dont_print_same_(dont_print_same_notification),
      append_text_(std::move(append_text)),
      checked_dic_(CheckedDic::kDefaultCapacity, checked_max_bytes) {}

void NotificationMonitor::receive(const Notification& n) {
  std::string key = notification_key(n);
  const std::string text = entry_text(n);
  if (checked_dic_.contains(key)) {
    // A known key is not inserted again; with the setting off, a repeat goes straight on to be
    // printed below.
    if (dont_print_same_) return;
  } else if (std::size_t forgotten = checked_dic_.insert(std::move(key))) {
    // Say so, or a name seen again later would look new to the author.
    append_text_("pellock: forgot the " + std::to_string(forgotten) +
                 " oldest notification keys to save memory; they may be shown again.\n\n--\n\n");
  }
  append_text_(text);
}

}  // namespace pellock
