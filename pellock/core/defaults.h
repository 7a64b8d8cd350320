#pragma once

#include <optional>
#include <string>

namespace pellock {

// pellock's only user default, with its registered value. Registered values are never written.
inline constexpr char kDontPrintSameNotification[] = "dontPrintSameNotification";
inline constexpr bool kDontPrintSameNotificationRegistered = true;
inline constexpr char kDefaultsGroup[] = "Defaults";

// $XDG_CONFIG_HOME/pellock/defaults.ini, or ~/.config/pellock/defaults.ini when the variable is
// unset, empty or relative (as the XDG rules say). Either argument may be null.
std::string defaults_path(const char* xdg_config_home, const char* home);
std::string defaults_path_from_environment();

struct DefaultsRead {
  std::optional<bool> dont_print_same_notification;  // absent: use the registered value
  std::string warning;                               // why the file was not usable, if it wasn't
};

// A missing file is no error. An unreadable, oversized or malformed one is ignored with a warning.
DefaultsRead read_defaults(const std::string& path);

// Sets the default, keeping whatever else the file holds. Atomic: a temporary file in the same
// folder is written, synced and renamed over the old one.
bool write_dont_print_same_notification(const std::string& path, bool value, std::string* error);

}  // namespace pellock
