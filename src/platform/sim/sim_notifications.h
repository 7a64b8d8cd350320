// The simulated notification centres: postings are driver calls, delivered at once to the
// observations of their name in the order they were added.
#pragma once

#include <map>
#include <vector>

#include "platform/notifications.h"

namespace lumetto::platform::sim {

class SimNotificationCenter final : public NotificationCenter {
 public:
  ObserverId addObserver(const std::string& name, Observer observer) override;
  void removeObserver(ObserverId id) override;

  // Driver: post a notification; answers how many observations heard it.
  int post(const Notification& notification);
  std::size_t observationCount() const { return observers_.size(); }
  // The names observed, once each, in the order they were first observed.
  std::vector<std::string> observedNames() const;

 private:
  struct Observation {
    std::string name;
    Observer observer;
  };
  std::map<ObserverId, Observation> observers_;
  ObserverId nextId_ = 1;
};

}  // namespace lumetto::platform::sim
