// User notifications: posted through the desktop's notification service or the Growl
// route, and the click actions their records carry. Clicks arrive only through the
// callbacks the platform calls; nothing else can make the runtime act on one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/command_channel.h"
#include "host/value.h"
#include "platform/notification_center.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::services {

class UserNotifications {
 public:
  explicit UserNotifications(host::QuenbyAppDelegate& delegate);
  ~UserNotifications();
  UserNotifications(const UserNotifications&) = delete;
  UserNotifications& operator=(const UserNotifications&) = delete;

  // "Post"/"Noti": the first route that accepts the record posts it.
  std::optional<host::Value> handleAppleEvent_postNotification(const host::CommandInput& input);
  void postNotification(const host::Record& record);
  // 0 when posted, -1 when the route declines.
  int postUserNotification(const host::Record& record);
  int postGrowlNotification(const host::Record& record);
  platform::GrowlRegistration registrationDictionaryForGrowl() const;

  bool isPostFirstGrowl = false;
  std::vector<std::string> growlNotifiNameArray;

  // How many posted records are kept for their clicks; older ones are forgotten.
  static constexpr std::size_t kRememberedNotifications = 512;
  std::size_t rememberedCount() const { return posted_.size(); }

 private:
  void userNotificationCenter_didActivateNotification(platform::NotificationId id,
                                                      platform::NotificationActivation how);
  void growlNotificationWasClickedWithContext(platform::NotificationId id);
  void growlNotificationWasClicked(const host::Record& record);
  platform::NotificationId remember(const host::Record& record);

  host::QuenbyAppDelegate& delegate_;
  bool isUserNotificationDelegateSet_ = false;
  bool isGrowlDelegateSet_ = false;
  platform::NotificationId nextId_ = 1;
  std::map<platform::NotificationId, host::Record> posted_;  // as posted, keys unchanged
  std::map<platform::NotificationId, bool> stickyGrowl_;
};

}  // namespace lumetto::services
