// Who owns a well-known bus name right now. A signal is trusted only when its sender is
// that unique name: anyone on a bus may send a signal, also straight to us, under any
// path and interface.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace lumetto::platform::linux_desktop {

class BusNameOwner {
 public:
  // `changed` runs on the main context whenever the owner changes (empty: none).
  BusNameOwner(GDBusConnection* connection, const char* name,
               std::function<void(const std::string& owner)> changed = {});
  ~BusNameOwner();
  BusNameOwner(const BusNameOwner&) = delete;
  BusNameOwner& operator=(const BusNameOwner&) = delete;

  // The owner's unique name, or empty while nobody owns the name (or it is not known yet).
  const std::string& owner() const { return owner_; }
  bool isOwner(const char* sender) const { return sender && !owner_.empty() && owner_ == sender; }

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void vanished(GDBusConnection*, const gchar*, gpointer self);
  void set(std::string owner);

  guint watch_ = 0;
  std::string owner_;
  std::function<void(const std::string&)> changed_;
};

// The system bus for a facility that needs it: `injected` when given (a test's bus),
// otherwise the shared system-bus connection, asked for without blocking. `ready` runs on
// the main context with the connection (null when there is none) unless `cancel` was
// cancelled first; it does not own the connection.
void getSystemBus(GDBusConnection* injected, GCancellable* cancel,
                  std::function<void(GDBusConnection*)> ready);

}  // namespace lumetto::platform::linux_desktop
