// The watches over exact keys of a network-configuration store, as both desktops keep them:
// ids to the keys watched and the callback.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace lumetto::platform {

// Tells each watch the changed keys it watches, those of one change together. A callback
// may end watches (its own too) while it runs, so the walk looks each id up again.
template <class WatchesById>
void tellWatches(WatchesById& watches, const std::vector<std::string>& changed) {
  std::vector<typename WatchesById::key_type> ids;
  for (const auto& [id, watch] : watches) ids.push_back(id);
  for (const auto& id : ids) {
    auto it = watches.find(id);
    if (it == watches.end()) continue;
    std::vector<std::string> heard;
    for (const auto& key : changed)
      if (std::find(it->second.keys.begin(), it->second.keys.end(), key) != it->second.keys.end())
        heard.push_back(key);
    if (heard.empty()) continue;
    auto callback = it->second.callback;  // the watch may end while it runs
    callback(heard);
  }
}

}  // namespace lumetto::platform
