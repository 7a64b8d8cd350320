// The simulated folder event streams: the driver reports a changed path, and every stream
// watching a folder at or above it hears the folder that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/file_watcher.h"

namespace lumetto::platform::sim {

class SimFileWatcher final : public FileWatcher {
 public:
  SimFileWatcher();
  ~SimFileWatcher() override;

  std::unique_ptr<FolderEventStream> watchFolders(std::vector<std::string> paths,
                                                  Callback callback) override;

  // Driver: something at `path` changed; answers how many streams heard of it.
  int touch(const std::string& path);
  std::size_t streamCount() const;
  // The folders of every open stream, in the order they were given.
  std::vector<std::string> watchedFolders() const;

  // The folder that holds `path`, as a stream reports it.
  static std::string folderOf(const std::string& path);

 private:
  struct State;
  class Stream;
  std::shared_ptr<State> state_;
};

}  // namespace lumetto::platform::sim
