// Folder event streams: changes anywhere below a set of folders, reported one change at a
// time as the folder that holds the changed item. Batching is the caller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumetto::platform {

// Ends its stream when destroyed; nothing is reported after that.
class FolderEventStream {
 public:
  virtual ~FolderEventStream() = default;
};

class FileWatcher {
 public:
  using Callback = std::function<void(const std::string& changedFolder)>;
  virtual ~FileWatcher() = default;
  // Reports changes from now on, on the main thread. Paths that do not exist are
  // watched as given (nothing comes from them until they do).
  virtual std::unique_ptr<FolderEventStream> watchFolders(std::vector<std::string> paths,
                                                          Callback callback) = 0;
};

}  // namespace lumetto::platform
