// Folder event streams over inotify: every folder below the watched paths gets a watch of
// its own, added and dropped as folders come and go; changes come through the main loop.
#pragma once

#include <cstddef>

#include "platform/file_watcher.h"
#include "platform/system_log.h"

namespace lumetto::platform::linux_desktop {

class InotifyWatcher final : public FileWatcher {
 public:
  // Folders one stream watches at most; the kernel's per-user limit may come first.
  static constexpr std::size_t kDefaultWatchLimit = 8192;

  explicit InotifyWatcher(SystemLog& log, std::size_t watchLimit = kDefaultWatchLimit);

  // A path that is no folder yet is picked up when it becomes one: its nearest existing
  // ancestor is watched for it meanwhile. A folder made after the stream started reports
  // what it already holds when the stream first looks inside (it was made since); one
  // moved in does not. The queue's overflow is a change of every watched path, after
  // which the folders are walked anew.
  std::unique_ptr<FolderEventStream> watchFolders(std::vector<std::string> paths,
                                                  Callback callback) override;

 private:
  SystemLog& log_;
  std::size_t watchLimit_;
};

}  // namespace lumetto::platform::linux_desktop
