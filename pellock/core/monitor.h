/*
 * Declares the class that passes a notification's text to a callback and remembers the keys it has
 * seen.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/checked_dic.h"
#include "core/notification.h"

namespace pellock {

// What the application delegate does with each notification, apart from the drawing.
class NotificationMonitor {
 public:
  using AppendText = std::function<void(std::string_view)>;

  NotificationMonitor(bool dont_print_same_notification, AppendText append_text,
                      std::size_t checked_max_bytes = CheckedDic::kDefaultMaxBytes);

  void receive(const Notification& n);

  const CheckedDic& checked_dic() const { return checked_dic_; }
  bool dont_print_same_notification() const { return dont_print_same_; }

 private:
  // Set only in the constructor; when it is false, keys are still remembered but repeats are
  // printed as well.
  bool dont_print_same_;
  AppendText append_text_;
  CheckedDic checked_dic_;
};

}  // namespace pellock
