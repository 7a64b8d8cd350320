// The simulated folder event streams.

#include "platform/sim/sim_file_watcher.h"

#include <filesystem>

namespace lumetto::platform::sim {

namespace {

// Keeps the open folder streams and delivers a driver's report of a changed path to those watching
// it. watchFolders stores the folders under a new id and returns a handle whose destruction
// removes them; touch finds the matching ids, then calls their callbacks. The watcher owns the
// shared State and handles refer to it weakly, so either may go first. Paths are compared as text,
// without resolving links.
std::string normalised(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool isAtOrBelow(const std::string& folder, const std::string& root) {
  if (root.empty()) return false;
  if (folder == root) return true;
  // "/" already ends in the slash that the test below looks for after the root.
  if (root == "/") return !folder.empty() && folder[0] == '/';
  // The slash test keeps "/a/b" from covering "/a/bc", while "/a/b/c" still counts.
  return folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
         folder[root.size()] == '/';
}

}  // namespace

struct SimFileWatcher::State {
  struct Watch {
    std::vector<std::string> given;
    std::vector<std::string> roots;
    Callback callback;
  };
  std::map<std::uint64_t, Watch> streams;
  std::uint64_t nextId = 1;
};

class SimFileWatcher::Stream final : public FolderEventStream {
 public:
  Stream(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~Stream() override {
    if (auto s = state_.lock()) s->streams.erase(id_);
  }

 private:
  std::weak_ptr<State> state_;
  std::uint64_t id_;
};

SimFileWatcher::SimFileWatcher() : state_(std::make_shared<State>()) {}
SimFileWatcher::~SimFileWatcher() = default;

std::unique_ptr<FolderEventStream> SimFileWatcher::watchFolders(std::vector<std::string> paths,
                                                                Callback callback) {
  State::Watch w;
  for (const auto& p : paths) w.roots.push_back(normalised(p));
  w.given = std::move(paths);
  w.callback = std::move(callback);
  // Ids are not reused, so one collected by touch cannot come to mean a newer stream.
  std::uint64_t id = state_->nextId++;
  state_->streams.emplace(id, std::move(w));
  return std::make_unique<Stream>(state_, id);
}

std::string SimFileWatcher::folderOf(const std::string& path) {
  std::filesystem::path p(normalised(path));
  std::string parent = p.parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// A change to "/a/b" is reported as "/a", so a stream watching only "/a/b" does not hear it.
int SimFileWatcher::touch(const std::string& path) {
  std::string folder = folderOf(path);
  // Ids are collected first because a callback may open or end streams, which would upset a walk
  // over the map.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, w] : state_->streams)
    for (const auto& root : w.roots)
      if (isAtOrBelow(folder, root)) {
        ids.push_back(id);
        break;
      }
  int heard = 0;
  for (std::uint64_t id : ids) {
    auto it = state_->streams.find(id);
    if (it == state_->streams.end()) continue;  // ended by an earlier callback
    // Copied because the callback may end its own stream, which erases the stored function while
    // it runs.
    Callback callback = it->second.callback;
    callback(folder);
    ++heard;
  }
  return heard;
}

std::size_t SimFileWatcher::streamCount() const {
  return state_->streams.size();
}

std::vector<std::string> SimFileWatcher::watchedFolders() const {
  std::vector<std::string> out;
  for (const auto& [id, w] : state_->streams) out.insert(out.end(), w.given.begin(), w.given.end());
  return out;
}

}  // namespace lumetto::platform::sim
