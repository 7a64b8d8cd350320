// The simulated notification service and Growl route: they keep what was posted, and
// the driver clicks or dismisses it.
#pragma once

#include <optional>
#include <vector>

#include "platform/notification_center.h"
#include "platform/sim/sim_run_loop.h"

namespace lumetto::platform::sim {

class SimUserNotificationCenter final : public UserNotificationCenter {
 public:
  explicit SimUserNotificationCenter(SimClock& clock) : clock_(clock) {}

  bool isAvailable() const override { return available; }
  void scheduleNotification(const UserNotification& notification) override;
  void removeDeliveredNotification(NotificationId id) override;
  void setActivationHandler(ActivationHandler handler) override { handler_ = std::move(handler); }

  // Driver.
  bool available = true;
  // Scheduled and not removed, in order of scheduling.
  const std::vector<UserNotification>& notifications() const { return notifications_; }
  const UserNotification* find(NotificationId id) const;
  bool isDelivered(const UserNotification& n) const { return clock_.now() >= n.deliveryDate; }
  // The user acts on a delivered notification; false when there is none under `id`.
  bool activate(NotificationId id, NotificationActivation how);

 private:
  SimClock& clock_;
  std::vector<UserNotification> notifications_;
  ActivationHandler handler_;
};

class SimGrowlRoute final : public GrowlRoute {
 public:
  bool isAvailable() const override { return available; }
  void registerApplication(const GrowlRegistration& registration) override {
    registration_ = registration;
  }
  void notify(const GrowlNotification& notification) override;
  void setClickHandler(ClickHandler handler) override { handler_ = std::move(handler); }

  // Driver.
  bool available = true;
  const std::optional<GrowlRegistration>& registration() const { return registration_; }
  const std::vector<GrowlNotification>& notifications() const { return notifications_; }
  const GrowlNotification* find(NotificationId id) const;
  // A click removes a notification that is not sticky.
  bool click(NotificationId id);

 private:
  std::optional<GrowlRegistration> registration_;
  std::vector<GrowlNotification> notifications_;
  ClickHandler handler_;
};

}  // namespace lumetto::platform::sim
