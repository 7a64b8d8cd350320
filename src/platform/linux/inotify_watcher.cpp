// Folder event streams over inotify.

#include "platform/linux/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR | IN_EXCL_UNLINK;
// An ancestor of a folder that does not exist yet only needs to see it arrive.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string normalised(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string joined(const std::string& folder, const char* name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

class InotifyStream final : public FolderEventStream {
 public:
  InotifyStream(SystemLog& log, std::size_t limit, std::vector<std::string> paths,
                FileWatcher::Callback callback);
  ~InotifyStream() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct InotifyStream::State : std::enable_shared_from_this<State> {
  struct Root {
    std::string path;
    int wd = -1;          // its own folder's watch, while it is a folder
    int ancestorWd = -1;  // the watch waiting for it, while it is not
    std::string ancestorPath;
    std::string nextName;  // the folder below the ancestor that leads to it
  };
  struct Watch {
    std::string path;
    bool tree = false;                 // a folder at or below a root
    std::vector<std::size_t> waiting;  // roots this folder is the nearest ancestor of
  };

  SystemLog& log;
  std::size_t limit;
  FileWatcher::Callback callback;
  int fd = -1;
  GSource* source = nullptr;
  bool alive = true;
  bool limitLogged = false;
  bool byDescriptor = false;
  std::vector<Root> roots;
  std::unordered_map<int, Watch> watches;
  std::map<std::string, int> treePaths;
  struct Move {
    std::uint32_t cookie;
    std::string path;
  };
  std::optional<Move> moved;

  State(SystemLog& l, std::size_t lim, FileWatcher::Callback cb)
      : log(l), limit(lim), callback(std::move(cb)) {}

  void start(const std::vector<std::string>& paths, GMainContext* context);
  void stop();
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer data);
  bool readEvents();
  void handle(const inotify_event& ev, std::vector<std::string>& changed);

  void noteLimit(int error);
  int addWatch(const std::string& path, int folderFd, std::uint32_t mask);
  void removeWatch(int wd);
  void place(std::size_t root, bool fresh, std::vector<std::string>& changed);
  void detachAncestor(std::size_t root);
  void addTree(int folderFd, const std::string& path, bool fresh,
               std::vector<std::string>& changed);
  std::vector<std::map<std::string, int>::iterator> treeAtOrBelow(const std::string& path);
  void dropTree(const std::string& path);
  void renameTree(const std::string& from, const std::string& to,
                  std::vector<std::string>& changed);
  void forget(int wd);
  void replaceOrphans(std::vector<std::string>& changed);
  void rebuild();
};

void InotifyStream::State::start(const std::vector<std::string>& paths, GMainContext* context) {
  fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log.log(std::string("inotify: ") + std::strerror(errno) + "; folders are not watched");
    return;
  }
  // A watch through the opened folder's descriptor cannot be diverted by a symbolic link
  // swapped in on the way.
  byDescriptor = ::access("/proc/self/fd", X_OK) == 0;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    Root r;
    r.path = normalised(p);
    roots.push_back(std::move(r));
  }
  std::vector<std::string> none;
  for (std::size_t i = 0; i < roots.size(); ++i) place(i, false, none);
  source = g_unix_fd_source_new(fd, G_IO_IN);
  g_source_set_callback(source, G_SOURCE_FUNC(onReadable), this, nullptr);
  g_source_attach(source, context);
}

void InotifyStream::State::stop() {
  alive = false;
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
}

gboolean InotifyStream::State::onReadable(gint, GIOCondition, gpointer data) {
  // A callback may end the stream; the state stays until this dispatch is over.
  std::shared_ptr<State> self = static_cast<State*>(data)->shared_from_this();
  return self->readEvents() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool InotifyStream::State::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  std::vector<std::string> changed;
  for (char* p = buffer; p < buffer + n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(p);
    p += sizeof(inotify_event) + ev->len;
    changed.clear();
    handle(*ev, changed);
    for (const auto& folder : changed) {
      // File names are bytes; the script gets text (the watches keep the bytes).
      callback(validUtf8(folder));
      if (!alive) return false;
    }
  }
  return true;
}

void InotifyStream::State::handle(const inotify_event& ev, std::vector<std::string>& changed) {
  auto it = watches.find(ev.wd);
  // A folder moved out of a watched one either arrives in the tree with the very next
  // event (same cookie) or has left it.
  if (moved) {
    bool arrives = (ev.mask & IN_MOVED_TO) && ev.cookie == moved->cookie && it != watches.end() &&
                   it->second.tree;
    if (!arrives) {
      std::string left = moved->path;
      moved.reset();
      dropTree(left);
      replaceOrphans(changed);
      it = watches.find(ev.wd);
    }
  }
  if (ev.mask & IN_Q_OVERFLOW) {
    // What was lost may include new folders: every root changed, and the tree is walked
    // anew so the watches match the folders again.
    for (const auto& r : roots) changed.push_back(r.path);
    rebuild();
    return;
  }
  if (it == watches.end()) return;  // removed by us, its last events still queued
  if (ev.mask & IN_IGNORED) {
    forget(ev.wd);
    replaceOrphans(changed);
    return;
  }
  const std::string folder = it->second.path;
  const bool tree = it->second.tree;
  const std::vector<std::size_t> waiting = it->second.waiting;
  const char* name = ev.len ? ev.name : "";

  if (ev.mask & IN_MOVE_SELF) {
    // A folder inside the tree was dealt with by its parent's events; a root or an
    // ancestor moved away is looked for again.
    bool isRoot =
        std::any_of(roots.begin(), roots.end(), [&](const Root& r) { return r.wd == ev.wd; });
    if (tree && isRoot)
      dropTree(folder);
    else if (!tree)
      removeWatch(ev.wd);
    replaceOrphans(changed);
    return;
  }
  if (!*name) return;  // the folder itself changed; its parent's watch reports that

  if (tree) {
    changed.push_back(folder);
    if (ev.mask & IN_ISDIR) {
      std::string child = joined(folder, name);
      if ((ev.mask & IN_MOVED_TO) && moved) {
        // Moved within the tree: the same watches under the new name, so nothing queued
        // for them meanwhile is lost.
        renameTree(moved->path, child, changed);
        moved.reset();
      } else if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        int childFd = ::open(child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd >= 0) addTree(childFd, child, (ev.mask & IN_CREATE) != 0, changed);
      } else if (ev.mask & IN_MOVED_FROM) {
        moved = Move{ev.cookie, child};
      }
    }
  }
  if (!waiting.empty() && (ev.mask & (IN_CREATE | IN_MOVED_TO)))
    for (std::size_t i : waiting)
      if (roots[i].ancestorWd == ev.wd && roots[i].nextName == name)
        place(i, (ev.mask & IN_CREATE) != 0, changed);
}

void InotifyStream::State::noteLimit(int error) {
  if (limitLogged) return;
  limitLogged = true;
  if (error == ENOSPC)
    log.log(
        "inotify: the system's limit of folder watches is reached "
        "(fs.inotify.max_user_watches); further folders are not watched");
  else if (error)
    log.log(std::string("inotify: ") + std::strerror(error) + "; further folders are not watched");
  else
    log.log("inotify: one folder watch covers at most " + std::to_string(limit) +
            " folders; further folders are not watched");
}

int InotifyStream::State::addWatch(const std::string& path, int folderFd, std::uint32_t mask) {
  if (watches.size() >= limit) {
    noteLimit(0);
    return -1;
  }
  std::string target = path;
  if (folderFd >= 0 && byDescriptor)
    target = "/proc/self/fd/" + std::to_string(folderFd);
  else if (folderFd >= 0)
    mask |= IN_DONT_FOLLOW;
  // Masks only grow: a folder can be in the tree and an ancestor of a missing root at once.
  int wd = ::inotify_add_watch(fd, target.c_str(), mask | IN_MASK_ADD);
  if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) noteLimit(errno);
  return wd;
}

void InotifyStream::State::removeWatch(int wd) {
  ::inotify_rm_watch(fd, wd);
  forget(wd);
}

void InotifyStream::State::forget(int wd) {
  auto it = watches.find(wd);
  if (it == watches.end()) return;
  if (it->second.tree) {
    auto p = treePaths.find(it->second.path);
    if (p != treePaths.end() && p->second == wd) treePaths.erase(p);
  }
  watches.erase(it);
}

// Roots whose watch went away are looked for again (as folders or, failing that, through
// their nearest ancestor). A folder found there now is another than the one that went, so
// what it holds is news.
void InotifyStream::State::replaceOrphans(std::vector<std::string>& changed) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Root& r = roots[i];
    bool lost =
        (r.wd >= 0 && !watches.count(r.wd)) || (r.ancestorWd >= 0 && !watches.count(r.ancestorWd));
    if (!lost) continue;
    if (r.ancestorWd >= 0 && !watches.count(r.ancestorWd)) r.ancestorWd = -1;
    r.wd = -1;
    place(i, true, changed);
  }
}

void InotifyStream::State::detachAncestor(std::size_t root) {
  Root& r = roots[root];
  if (r.ancestorWd < 0) return;
  int wd = r.ancestorWd;
  r.ancestorWd = -1;
  auto it = watches.find(wd);
  if (it == watches.end()) return;
  auto& w = it->second.waiting;
  w.erase(std::remove(w.begin(), w.end(), root), w.end());
  if (w.empty() && !it->second.tree) removeWatch(wd);
}

void InotifyStream::State::place(std::size_t root, bool fresh, std::vector<std::string>& changed) {
  // Each round either watches the root or moves its ancestor one folder deeper, so this
  // ends within the path's depth; the bound only guards against a path that keeps
  // changing under us.
  for (int round = 0; round < 256; ++round) {
    Root& r = roots[root];
    int folderFd = ::open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
      detachAncestor(root);
      addTree(folderFd, r.path, fresh, changed);
      auto t = treePaths.find(r.path);
      roots[root].wd = t == treePaths.end() ? -1 : t->second;
      return;
    }
    if (errno != ENOENT && errno != ENOTDIR) return;  // there but unreadable: nothing to hear
    std::string ancestor = parentOf(r.path);
    while (!isFolder(ancestor) && ancestor != parentOf(ancestor)) ancestor = parentOf(ancestor);
    std::string relative = std::filesystem::path(r.path).lexically_relative(ancestor).string();
    std::string next = relative.substr(0, relative.find('/'));
    if (r.ancestorWd >= 0 && ancestor == r.ancestorPath && next == r.nextName) return;
    detachAncestor(root);
    int wd = addWatch(ancestor, -1, kAncestorMask);
    if (wd < 0) return;
    Watch& w = watches[wd];
    if (!w.tree) w.path = ancestor;
    w.waiting.push_back(root);
    roots[root].ancestorWd = wd;
    roots[root].ancestorPath = ancestor;
    roots[root].nextName = next;
    // The next folder may have come between the look and the watch.
    if (!isFolder(joined(ancestor, next.c_str()))) return;
  }
}

void InotifyStream::State::addTree(int folderFd, const std::string& path, bool fresh,
                                   std::vector<std::string>& changed) {
  struct Frame {
    DIR* dir;
    std::string path;
    bool reported;
  };
  std::vector<Frame> stack;
  // Watches the folder and stacks it for reading, unless it cannot be or is already.
  auto enter = [&](int dfd, const std::string& folder) {
    int wd = addWatch(folder, dfd, kTreeMask);
    if (wd < 0) {
      ::close(dfd);
      return;
    }
    Watch& w = watches[wd];
    if (w.tree) {
      // Seen already: a loop through a bind mount, or roots inside one another.
      ::close(dfd);
      return;
    }
    w.tree = true;
    w.path = folder;
    treePaths[folder] = wd;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      ::close(dfd);
      return;
    }
    stack.push_back(Frame{dir, folder, false});
  };
  enter(folderFd, path);
  while (!stack.empty()) {
    Frame& top = stack.back();
    dirent* entry = ::readdir(top.dir);
    if (!entry) {
      ::closedir(top.dir);
      stack.pop_back();
      continue;
    }
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    // What a folder made after the stream started holds was made after it too.
    if (fresh && !top.reported) {
      top.reported = true;
      changed.push_back(top.path);
    }
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    // Symbolic links are never followed: no loops, nothing outside the tree.
    int childFd =
        ::openat(::dirfd(top.dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      if (errno == EMFILE || errno == ENFILE) noteLimit(errno);
      continue;
    }
    std::string child = joined(top.path, entry->d_name);
    enter(childFd, child);  // may grow the stack: `top` is not used after this
  }
}

std::vector<std::map<std::string, int>::iterator> InotifyStream::State::treeAtOrBelow(
    const std::string& path) {
  std::vector<std::map<std::string, int>::iterator> out;
  if (auto it = treePaths.find(path); it != treePaths.end()) out.push_back(it);
  // Below "a/b" are the paths starting "a/b/"; "a/b-c" sorts before them, "a/b0" after.
  std::string below = path == "/" ? path : path + "/";
  for (auto it = treePaths.lower_bound(below);
       it != treePaths.end() && it->first.compare(0, below.size(), below) == 0; ++it)
    out.push_back(it);
  return out;
}

void InotifyStream::State::dropTree(const std::string& path) {
  std::vector<int> gone;
  for (auto it : treeAtOrBelow(path)) gone.push_back(it->second);
  for (int wd : gone) removeWatch(wd);
}

void InotifyStream::State::renameTree(const std::string& from, const std::string& to,
                                      std::vector<std::string>& changed) {
  std::vector<std::pair<std::string, int>> entries;
  for (auto it : treeAtOrBelow(from)) entries.emplace_back(it->first, it->second);
  for (const auto& [path, wd] : entries) treePaths.erase(path);
  for (const auto& [path, wd] : entries) {
    std::string renamed = to + path.substr(from.size());
    treePaths[renamed] = wd;
    watches[wd].path = renamed;
    // A root inside the moved folder is no longer where it was given.
    for (auto& r : roots)
      if (r.wd == wd && r.path != renamed) r.wd = -1;
  }
  std::vector<std::size_t> lost;
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (roots[i].wd < 0 && roots[i].ancestorWd < 0) lost.push_back(i);
  for (std::size_t i : lost) place(i, true, changed);
}

void InotifyStream::State::rebuild() {
  moved.reset();
  for (auto& [wd, w] : watches) ::inotify_rm_watch(fd, wd);
  watches.clear();
  treePaths.clear();
  std::vector<std::string> none;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    roots[i].wd = roots[i].ancestorWd = -1;
    place(i, false, none);
  }
}

InotifyStream::InotifyStream(SystemLog& log, std::size_t limit, std::vector<std::string> paths,
                             FileWatcher::Callback callback)
    : state_(std::make_shared<State>(log, limit, std::move(callback))) {
  GMainContext* context = g_main_context_ref_thread_default();
  state_->start(paths, context);
  g_main_context_unref(context);
}

InotifyStream::~InotifyStream() {
  state_->stop();
}

InotifyWatcher::InotifyWatcher(SystemLog& log, std::size_t watchLimit)
    : log_(log), watchLimit_(watchLimit) {}

std::unique_ptr<FolderEventStream> InotifyWatcher::watchFolders(std::vector<std::string> paths,
                                                                Callback callback) {
  return std::make_unique<InotifyStream>(log_, watchLimit_, std::move(paths), std::move(callback));
}

}  // namespace lumetto::platform::linux_desktop
