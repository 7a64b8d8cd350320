#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "core/notification.h"

namespace pellock {

// The session bus with exit-on-close turned off: the caller decides what a closed bus means.
// Returns a new reference, or null with `error` set.
GDBusConnection* open_session_bus(std::string* error);

// Every signal on the bus, read as a distributed notification and handed over on the main
// context that was the thread default when this was made. Only a signal match rule is
// installed: method calls, which can carry secrets, are never seen.
class BusObserver {
 public:
  using Handler = std::function<void(const Notification&)>;

  BusObserver(GDBusConnection* bus, Handler handler);
  ~BusObserver();
  BusObserver(const BusObserver&) = delete;
  BusObserver& operator=(const BusObserver&) = delete;

 private:
  static void on_signal(GDBusConnection* bus, const char* sender, const char* object_path,
                        const char* interface_name, const char* signal_name, GVariant* parameters,
                        gpointer self);

  GDBusConnection* bus_;
  Handler handler_;
  guint subscription_ = 0;
};

}  // namespace pellock
