// The application commands: information about the active application and the applet,
// activation policy, activating and deactivating, the sleep command and the debug log.
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::services {

class AppCommands {
 public:
  explicit AppCommands(host::QuenbyAppDelegate& delegate);
  ~AppCommands();
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  // From now on every screen-parameters change re-reads the screens.
  void observeScreenParameters();

  std::optional<host::Value> handleAppleEvent_activeApplicationInfo(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_thisApplicationInfo(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_setActivationPolicy(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_sleep(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_debugLog(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_appUtil(const host::CommandInput& in);

 private:
  host::QuenbyAppDelegate& delegate_;
  bool observing_ = false;
};

}  // namespace lumetto::services
