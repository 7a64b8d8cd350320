// The simulated notification centres.

#include "platform/sim/sim_notifications.h"

#include <algorithm>

namespace lumetto::platform::sim {

ObserverId SimNotificationCenter::addObserver(const std::string& name, Observer observer) {
  ObserverId id = nextId_++;
  observers_.emplace(id, Observation{name, std::move(observer)});
  return id;
}

void SimNotificationCenter::removeObserver(ObserverId id) {
  observers_.erase(id);
}

int SimNotificationCenter::post(const Notification& notification) {
  // Observers may add or remove observations while they run: walk a snapshot, and skip
  // the ones removed meanwhile. Observations added during this posting hear the next one.
  std::vector<ObserverId> ids;
  for (const auto& [id, o] : observers_)
    if (o.name == notification.name) ids.push_back(id);
  int heard = 0;
  for (ObserverId id : ids) {
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    Observer observer = it->second.observer;  // the observation may go while it runs
    observer(notification);
    ++heard;
  }
  return heard;
}

std::vector<std::string> SimNotificationCenter::observedNames() const {
  std::vector<std::string> names;
  for (const auto& [id, o] : observers_)
    if (std::find(names.begin(), names.end(), o.name) == names.end()) names.push_back(o.name);
  return names;
}

}  // namespace lumetto::platform::sim
