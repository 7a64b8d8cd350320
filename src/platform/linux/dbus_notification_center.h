// The distributed notification centre on the session bus. A signal is a notification:
// its name "interface.member", its object the signal's path, its user information
// {"sender": the sender's unique name, "arguments": the signal's arguments}. A name that
// is no valid D-Bus interface and member travels in the envelope signal
// org.lumetto.DistributedNotification.Posted(s name, s object, a{sv} userInfo) at
// /org/lumetto/DistributedNotification, read as the notification it carries (an empty
// object is none); every name is heard in envelopes too.
//
// Only signal subscriptions are made, one per observed name, shared by its observations
// and dropped with the last of them: nothing else on the bus is seen.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>

#include "platform/linux/variant_values.h"
#include "platform/notifications.h"

namespace lumetto::platform::linux_desktop {

inline constexpr char kEnvelopeInterface[] = "org.lumetto.DistributedNotification";
inline constexpr char kEnvelopeMember[] = "Posted";
inline constexpr char kEnvelopePath[] = "/org/lumetto/DistributedNotification";

// The interface and member a name stands for, when it is a valid pair.
bool signalOfName(const std::string& name, std::string* interface, std::string* member);

class DBusNotificationCenter final : public NotificationCenter {
 public:
  // `bus`: the session bus (null: nothing is ever posted).
  explicit DBusNotificationCenter(GDBusConnection* bus, VariantLimits limits = {});
  ~DBusNotificationCenter() override;
  DBusNotificationCenter(const DBusNotificationCenter&) = delete;
  DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

  ObserverId addObserver(const std::string& name, Observer observer) override;
  void removeObserver(ObserverId id) override;

  // Bus subscriptions held now (the envelope's included).
  std::size_t subscriptionCount() const;

 private:
  struct Observation {
    std::string name;
    Observer observer;
  };
  struct Subscription {
    guint id = 0;
    int observations = 0;
  };
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* member, GVariant* parameters,
                       gpointer self);
  static void onEnvelope(GDBusConnection*, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* member, GVariant* parameters,
                         gpointer self);
  void deliver(const Notification& n);

  GDBusConnection* bus_ = nullptr;
  VariantLimits limits_;
  std::map<ObserverId, Observation> observers_;
  std::map<std::string, Subscription> subscriptions_;
  guint envelope_ = 0;
  ObserverId nextId_ = 1;
};

}  // namespace lumetto::platform::linux_desktop
