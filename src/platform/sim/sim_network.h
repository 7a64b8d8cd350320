// The simulated network-configuration store: the driver sets or removes keys and then
// commits, and every watch hears the keys it watches that the commit changed.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/network_config.h"

namespace lumetto::platform::sim {

class SimNetworkConfiguration final : public NetworkConfiguration {
 public:
  SimNetworkConfiguration();
  ~SimNetworkConfiguration() override;

  std::optional<host::Value> copyValue(const std::string& key) const override;
  std::unique_ptr<NetworkConfigurationWatch> watchKeys(std::vector<std::string> keys,
                                                       ChangeCallback callback) override;

  // Driver: changes wait for commit(), as a configuration agent writes them.
  void setValue(const std::string& key, host::Value value);
  void removeValue(const std::string& key);
  // Applies the pending changes; answers the keys whose value changed, in the order set.
  std::vector<std::string> commit();
  std::size_t watchCount() const;
  const std::map<std::string, host::Value>& values() const;

 private:
  struct State;
  class Watch;
  std::shared_ptr<State> state_;
  std::vector<std::pair<std::string, std::optional<host::Value>>> pending_;
};

}  // namespace lumetto::platform::sim
