/*
 * Opens the session bus and turns the signals on it into Notifications for a caller's handler. The
 * observer holds its own reference to the connection until it has unsubscribed, so the connection
 * outlives the subscription.
 */
#include "app/bus.h"

#include "core/signal_map.h"

namespace pellock {

GDBusConnection* open_session_bus(std::string* error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    *error = err->message;
    g_error_free(err);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

BusObserver::BusObserver(GDBusConnection* bus, Handler handler)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), handler_(std::move(handler)) {
  // The null filters match any sender, interface, signal, path and first argument. The raw this
  // pointer stays registered until the destructor unsubscribes, so the object must stay where it
  // is.
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
}

BusObserver::~BusObserver() {
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void BusObserver::on_signal(GDBusConnection*, const char* sender, const char* object_path,
                            const char* interface_name, const char* signal_name,
                            GVariant* parameters, gpointer self) {
  auto* observer = static_cast<BusObserver*>(self);
  observer->handler_(
      notification_from_signal(sender, object_path, interface_name, signal_name, parameters));
}

}  // namespace pellock
