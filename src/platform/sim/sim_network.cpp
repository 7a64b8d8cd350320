// The simulated network-configuration store.

#include "platform/sim/sim_network.h"

#include <algorithm>

#include "platform/key_watches.h"

namespace lumetto::platform::sim {

// Kept behind a shared pointer so that watches can refer to it weakly. Ids only count up, so an
// old watch cannot erase a newer watcher.
struct SimNetworkConfiguration::State {
  struct Watcher {
    std::vector<std::string> keys;
    ChangeCallback callback;
  };
  std::map<std::string, host::Value> values;
  std::map<std::uint64_t, Watcher> watchers;
  std::uint64_t nextId = 1;
};

// Holds the store's state weakly, so a watch that outlives the store ends quietly.
class SimNetworkConfiguration::Watch final : public NetworkConfigurationWatch {
 public:
  Watch(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~Watch() override {
    // If the store is already gone, lock() gives null and there is nothing to unregister.
    if (auto s = state_.lock()) s->watchers.erase(id_);
  }

 private:
  std::weak_ptr<State> state_;
  std::uint64_t id_;
};

SimNetworkConfiguration::SimNetworkConfiguration() : state_(std::make_shared<State>()) {}
SimNetworkConfiguration::~SimNetworkConfiguration() = default;

std::optional<host::Value> SimNetworkConfiguration::copyValue(const std::string& key) const {
  auto it = state_->values.find(key);
  if (it == state_->values.end()) return std::nullopt;
  return it->second;
}

// The returned object owns the registration: destroying it removes the watcher, so a caller who
// drops it hears nothing.
std::unique_ptr<NetworkConfigurationWatch> SimNetworkConfiguration::watchKeys(
    std::vector<std::string> keys, ChangeCallback callback) {
  std::uint64_t id = state_->nextId++;
  state_->watchers.emplace(id, State::Watcher{std::move(keys), std::move(callback)});
  return std::make_unique<Watch>(state_, id);
}

// The change is only queued; copyValue() keeps giving the old value until commit().
void SimNetworkConfiguration::setValue(const std::string& key, host::Value value) {
  pending_.emplace_back(key, std::move(value));
}

void SimNetworkConfiguration::removeValue(const std::string& key) {
  pending_.emplace_back(key, std::nullopt);
}

std::vector<std::string> SimNetworkConfiguration::commit() {
  std::vector<std::string> changed;
  // The queue is emptied before anything is applied, so changes a callback queues wait for the
  // next commit.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [key, value] : pending) {
    auto it = state_->values.find(key);
    // Setting an equal value or removing an absent key is no change. Each step is compared with
    // the store as it stands then: with 1 stored, setting 2 and then 1 in one commit reports the
    // key, once, although it ends where it began.
    bool differs = value ? (it == state_->values.end() || !(it->second == *value))
                         : it != state_->values.end();
    if (!differs) continue;
    if (value)
      state_->values[key] = std::move(*value);
    else
      state_->values.erase(it);
    if (std::find(changed.begin(), changed.end(), key) == changed.end()) changed.push_back(key);
  }
  if (changed.empty()) return changed;
  std::shared_ptr<State> state = state_;  // kept while the callbacks run
  // Runs after all changes are applied, so a callback that reads the store sees the finished
  // commit.
  tellWatches(state->watchers, changed);
  return changed;
}

std::size_t SimNetworkConfiguration::watchCount() const {
  return state_->watchers.size();
}

const std::map<std::string, host::Value>& SimNetworkConfiguration::values() const {
  return state_->values;
}

}  // namespace lumetto::platform::sim
