// The workspace's and the system-wide (distributed) notification centres: a notification
// is a name, the object that posted it and an optional record of user information.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/value.h"
#include "platform/workspace.h"

namespace lumetto::platform {

struct Notification {
  std::string name;
  // The sender when it is a text or a number; nothing for any other object (the workspace).
  std::optional<host::Value> object;
  // Nothing: the notification carries no user information at all.
  std::optional<host::Record> userInfo;
  // Workspace notifications about one application carry it under the application key.
  std::optional<RunningApplication> application;
};

using ObserverId = std::uint64_t;

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  virtual ~NotificationCenter() = default;
  // Every posting of exactly `name`, from any sender, calls `observer` on the main thread,
  // once per observation, in the order the observations were added.
  virtual ObserverId addObserver(const std::string& name, Observer observer) = 0;
  virtual void removeObserver(ObserverId id) = 0;
};

}  // namespace lumetto::platform
