// The simulated notification service and Growl route.

#include "platform/sim/sim_user_notifications.h"

#include <algorithm>

namespace lumetto::platform::sim {

void SimUserNotificationCenter::scheduleNotification(const UserNotification& notification) {
  notifications_.push_back(notification);
}

void SimUserNotificationCenter::removeDeliveredNotification(NotificationId id) {
  auto& v = notifications_;
  v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& n) { return n.id == id; }), v.end());
}

// The pointer leads into the vector, so scheduling or removing a notification can invalidate it.
const UserNotification* SimUserNotificationCenter::find(NotificationId id) const {
  for (const auto& n : notifications_)
    if (n.id == id) return &n;
  return nullptr;
}

bool SimUserNotificationCenter::activate(NotificationId id, NotificationActivation how) {
  const UserNotification* n = find(id);
  // A notification whose delivery date is still ahead cannot be acted on yet.
  if (!n || !isDelivered(*n)) return false;
  // The handler runs from a copy, so it may install another one meanwhile. The result is true even
  // with no handler set, and the notification stays listed.
  auto handler = handler_;
  if (handler) handler(id, how);
  return true;
}

void SimGrowlRoute::notify(const GrowlNotification& notification) {
  auto& v = notifications_;
  // Growl replaces a shown notification that has the same coalescing identifier.
  if (notification.identifier) {
    auto same = [&](const GrowlNotification& n) { return n.identifier == notification.identifier; };
    v.erase(std::remove_if(v.begin(), v.end(), same), v.end());
  }
  // A replacement goes to the end: after identifiers a, b and a again, the list holds b, a.
  // Without an identifier nothing is replaced.
  v.push_back(notification);
}

const GrowlNotification* SimGrowlRoute::find(NotificationId id) const {
  for (const auto& n : notifications_)
    if (n.id == id) return &n;
  return nullptr;
}

bool SimGrowlRoute::click(NotificationId id) {
  const GrowlNotification* n = find(id);
  if (!n) return false;
  // Removal comes before the handler, which therefore no longer finds a notification that is not
  // sticky. `n` must not be used after the erase.
  if (!n->sticky) {
    auto& v = notifications_;
    v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& x) { return x.id == id; }),
            v.end());
  }
  auto handler = handler_;
  if (handler) handler(id);
  return true;
}

}  // namespace lumetto::platform::sim
