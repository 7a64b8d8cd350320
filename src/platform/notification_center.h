// User notifications: the desktop's notification service and the Growl route. Both report
// clicks through a callback that only the backend calls: a backend passes on only what
// the service itself reported (on D-Bus, signals whose sender owns the service's name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_loop.h"

namespace lumetto::platform {

using NotificationId = std::uint64_t;

// How the user dismissed or used a notification.
enum class NotificationActivation : int {
  None = 0,
  ContentsClicked = 1,
  ActionButtonClicked = 2,
  Replied = 3,
  AdditionalActionClicked = 4,
};

inline constexpr char kDefaultNotificationSoundName[] = "DefaultSoundName";

struct UserNotification {
  NotificationId id = 0;
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::string> informativeText;
  std::optional<std::string> actionButtonTitle;  // present: the action button is shown
  std::optional<std::string> otherButtonTitle;
  // Absent: silent; kDefaultNotificationSoundName: the default sound.
  std::optional<std::string> soundName;
  WallTime deliveryDate;
};

class UserNotificationCenter {
 public:
  using ActivationHandler = std::function<void(NotificationId, NotificationActivation)>;
  virtual ~UserNotificationCenter() = default;
  virtual bool isAvailable() const = 0;
  // Shown at its delivery date, also while the applet is frontmost.
  virtual void scheduleNotification(const UserNotification& notification) = 0;
  virtual void removeDeliveredNotification(NotificationId id) = 0;
  // Called on the main thread when the user acts on a delivered notification.
  virtual void setActivationHandler(ActivationHandler handler) = 0;
};

struct GrowlRegistration {
  std::string applicationName;
  std::vector<std::string> allNotifications;
  std::vector<std::string> defaultNotifications;
};

struct GrowlNotification {
  NotificationId id = 0;  // the click context
  std::string title;
  std::string description;
  std::string notificationName;
  // The picture: an application's icon, and an image given as a URL or else a file path.
  // With `preferImage` the image is shown when it loads, else the icon; without it the
  // icon when there is one, else the image. Neither that loads: no picture.
  std::optional<std::string> iconApplication;
  std::optional<std::string> image;
  bool preferImage = true;
  int priority = 0;
  bool sticky = false;
  std::optional<std::string> identifier;  // coalesces notifications with the same one
};

class GrowlRoute {
 public:
  using ClickHandler = std::function<void(NotificationId)>;
  virtual ~GrowlRoute() = default;
  virtual bool isAvailable() const = 0;
  // Once, before the first notification; the names are fixed from then on.
  virtual void registerApplication(const GrowlRegistration& registration) = 0;
  virtual void notify(const GrowlNotification& notification) = 0;
  virtual void setClickHandler(ClickHandler handler) = 0;
};

}  // namespace lumetto::platform
