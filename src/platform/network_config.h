// The network-configuration store: keys with values (records, lists, texts, numbers),
// and watches over exact keys that hear which of them changed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/value.h"

namespace lumetto::platform {

// Ends its watch when destroyed.
class NetworkConfigurationWatch {
 public:
  virtual ~NetworkConfigurationWatch() = default;
};

class NetworkConfiguration {
 public:
  using ChangeCallback = std::function<void(const std::vector<std::string>& changedKeys)>;
  virtual ~NetworkConfiguration() = default;
  // The key's current value, or nothing when the key has none.
  virtual std::optional<host::Value> copyValue(const std::string& key) const = 0;
  // Exact keys, no patterns. Changes are reported on the main thread, the changed keys
  // of one commit together.
  virtual std::unique_ptr<NetworkConfigurationWatch> watchKeys(std::vector<std::string> keys,
                                                               ChangeCallback callback) = 0;
};

}  // namespace lumetto::platform
