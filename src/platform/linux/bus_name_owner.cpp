// Name owners and the system bus.

#include "platform/linux/bus_name_owner.h"

#include <memory>

namespace lumetto::platform::linux_desktop {

BusNameOwner::BusNameOwner(GDBusConnection* connection, const char* name,
                           std::function<void(const std::string&)> changed)
    : changed_(std::move(changed)) {
  if (connection)
    watch_ = g_bus_watch_name_on_connection(connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            appeared, vanished, this, nullptr);
}

BusNameOwner::~BusNameOwner() {
  // No callback runs after this.
  if (watch_) g_bus_unwatch_name(watch_);
}

void BusNameOwner::appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  static_cast<BusNameOwner*>(self)->set(owner ? owner : "");
}

void BusNameOwner::vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<BusNameOwner*>(self)->set("");
}

void BusNameOwner::set(std::string owner) {
  if (owner == owner_) return;
  owner_ = std::move(owner);
  if (changed_) changed_(owner_);
}

void getSystemBus(GDBusConnection* injected, GCancellable* cancel,
                  std::function<void(GDBusConnection*)> ready) {
  if (injected) {
    ready(injected);
    return;
  }
  using Ready = std::function<void(GDBusConnection*)>;
  g_bus_get(
      G_BUS_TYPE_SYSTEM, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ready> ready(static_cast<Ready*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;  // the facility is gone
        // The applet outlives a restart of the system bus' daemon.
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
        (*ready)(bus);
        // The shared connection stays alive in GIO's singleton while others hold it.
        if (bus) g_object_unref(bus);
      },
      new Ready(std::move(ready)));
}

}  // namespace lumetto::platform::linux_desktop
