// Session-bus signals as distributed notifications.

#include "platform/linux/dbus_notification_center.h"

#include <cstring>
#include <vector>

namespace lumetto::platform::linux_desktop {

using host::List;
using host::Record;
using host::Value;

// Turns notification names into session-bus signal subscriptions, and arriving signals back into
// notifications. addObserver splits a name at its last dot, so "org.example.Player.Changed"
// becomes interface "org.example.Player" and member "Changed"; a name like "foo.bar", whose
// interface part has no dot, is heard through the shared envelope subscription alone. onSignal and
// onEnvelope each build a Notification and pass it to deliver, which calls the observers with
// exactly that name. The subscriptions are counted per name and carry a bare pointer to the
// center, so they have to end before it does.
bool signalOfName(const std::string& name, std::string* interface, std::string* member) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string i = name.substr(0, dot), m = name.substr(dot + 1);
  if (!g_dbus_is_interface_name(i.c_str()) || !g_dbus_is_member_name(m.c_str())) return false;
  *interface = std::move(i);
  *member = std::move(m);
  return true;
}

DBusNotificationCenter::DBusNotificationCenter(GDBusConnection* bus, VariantLimits limits)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), limits_(limits) {}

DBusNotificationCenter::~DBusNotificationCenter() {
  if (bus_) {
    for (auto& [name, s] : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s.id);
    if (envelope_) g_dbus_connection_signal_unsubscribe(bus_, envelope_);
    g_object_unref(bus_);
  }
}

ObserverId DBusNotificationCenter::addObserver(const std::string& name, Observer observer) {
  ObserverId id = nextId_++;
  // Stored before the bus is looked at, so ids and removal work the same without one.
  observers_.emplace(id, Observation{name, std::move(observer)});
  if (!bus_) return id;
  // The first observer brings the envelope subscription, whatever its name, because an envelope
  // can carry any name.
  if (!envelope_)
    envelope_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, kEnvelopeInterface, kEnvelopeMember, kEnvelopePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onEnvelope, this, nullptr);
  std::string interface, member;
  if (signalOfName(name, &interface, &member)) {
    Subscription& s = subscriptions_[name];
    // A second observer of a name only raises the count. A second subscription would run deliver
    // twice for one signal, and each observer would hear it twice.
    if (s.observations++ == 0)
      s.id = g_dbus_connection_signal_subscribe(bus_, nullptr, interface.c_str(), member.c_str(),
                                                nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                onSignal, this, nullptr);
  }
  return id;
}

void DBusNotificationCenter::removeObserver(ObserverId id) {
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  // The name is taken out before the erase because the subscription lookup below still needs it.
  std::string name = std::move(it->second.name);
  observers_.erase(it);
  if (!bus_) return;
  auto s = subscriptions_.find(name);
  if (s != subscriptions_.end() && --s->second.observations == 0) {
    g_dbus_connection_signal_unsubscribe(bus_, s->second.id);
    subscriptions_.erase(s);
  }
  if (observers_.empty() && envelope_) {
    g_dbus_connection_signal_unsubscribe(bus_, envelope_);
    envelope_ = 0;
  }
}

std::size_t DBusNotificationCenter::subscriptionCount() const {
  return subscriptions_.size() + (envelope_ ? 1 : 0);
}

void DBusNotificationCenter::onSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                                      const gchar* interface, const gchar* member,
                                      GVariant* parameters, gpointer data) {
  auto* self = static_cast<DBusNotificationCenter*>(data);
  Notification n;
  // Joined just as signalOfName splits it, so the plain string comparison in deliver finds the
  // observers.
  n.name = std::string(interface) + "." + member;
  if (path) n.object = Value(std::string(path));
  Record info;
  if (sender) info.set("sender", Value(std::string(sender)));
  Value arguments = parameters ? valueFromVariant(parameters, self->limits_) : Value(List{});
  // Arguments that do not convert to a list become an empty one, so observers find a list in
  // either case.
  if (!arguments.isList()) arguments = Value(List{});
  info.set("arguments", std::move(arguments));
  n.userInfo = std::move(info);
  self->deliver(n);
}

void DBusNotificationCenter::onEnvelope(GDBusConnection*, const gchar* sender, const gchar*,
                                        const gchar*, const gchar*, GVariant* parameters,
                                        gpointer data) {
  auto* self = static_cast<DBusNotificationCenter*>(data);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"))) return;
  const gchar* name = nullptr;
  const gchar* object = nullptr;
  GVariant* userInfo = nullptr;
  // name and object are borrowed from parameters, while userInfo is a new reference that is
  // released after its conversion.
  g_variant_get(parameters, "(&s&s@a{sv})", &name, &object, &userInfo);
  Notification n;
  n.name = validText(name, std::strlen(name), self->limits_.maxTextBytes);
  if (*object) n.object = Value(validText(object, std::strlen(object), self->limits_.maxTextBytes));
  Value carried = valueFromVariant(userInfo, self->limits_);
  g_variant_unref(userInfo);
  Record info = carried.isRecord() ? std::move(*carried.record()) : Record{};
  // What the envelope says of its sender is only a claim; the bus says who sent it.
  info.erase("sender");
  if (sender) info.set("sender", Value(std::string(sender)));
  n.userInfo = std::move(info);
  self->deliver(n);
}

void DBusNotificationCenter::deliver(const Notification& n) {
  // Observers may add or remove observations while they run: walk a snapshot.
  std::vector<ObserverId> ids;
  for (const auto& [id, o] : observers_)
    if (o.name == n.name) ids.push_back(id);
  for (ObserverId id : ids) {
    // Looked up again by id, since an observer called earlier in this loop may have removed this
    // one.
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    // A copy, so an observer that removes itself does not destroy the function that is running.
    Observer observer = it->second.observer;
    observer(n);
  }
}

}  // namespace lumetto::platform::linux_desktop
