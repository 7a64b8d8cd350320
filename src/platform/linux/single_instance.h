// One running instance per applet: a lock held for the process's life in the runtime
// folder, and a socket beside it by which a later launch hands its request over.
#pragma once

#include <glib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetto::platform::linux_desktop {

// What a later launch asks of the running instance.
struct InstanceRequest {
  enum class Kind { Reopen, OpenURLs, OpenFiles };
  Kind kind = Kind::Reopen;
  std::vector<std::string> items;  // the URLs, or absolute paths
  bool operator==(const InstanceRequest&) const = default;
};

// A message is small: one request, bounded in bytes and items.
constexpr std::size_t kMaxInstanceMessageBytes = 64 * 1024;
constexpr std::size_t kMaxInstanceMessageItems = 1024;

std::string encodeInstanceRequest(const InstanceRequest& request);
// Nothing for anything but a well-formed message; invalid UTF-8 in an item is replaced.
std::optional<InstanceRequest> decodeInstanceRequest(std::string_view bytes);

// $XDG_RUNTIME_DIR/lumetto when XDG_RUNTIME_DIR is set, else /tmp/lumetto-UID; made 0700.
// Nothing unless it is a real folder (no link) of this user that no one else can enter.
std::optional<std::string> runtimeFolder();

// The base of an applet's file names there: its bundle identifier when it has one that
// is safe in a file name, else a safe form of it (or of `name`) and a hash of what keys it.
std::string instanceName(const std::string& bundleIdentifier, const std::string& resolvedPath,
                         const std::string& name);

class SingleInstance {
 public:
  enum class Role { Running, HandedOver, Failed };

  // `folder` is a private folder (runtimeFolder()); `name` from instanceName().
  SingleInstance(std::string folder, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the applet's running instance (the lock taken, the socket listening on this
  // thread's GLib main context), or hands `request` to the one that runs.
  Role claimOrHandOver(const InstanceRequest& request);
  bool isRunning() const { return listenFd_ >= 0; }

  // While running: tells `lumetto open` which applet this is and which schemes it takes.
  bool announce(const std::string& bundlePath, const std::vector<std::string>& schemes);
  void setReopen(std::function<void()> reopen) { reopen_ = std::move(reopen); }
  // URLs and files go here; those that came before a receiver wait for it.
  void setRequests(std::function<void(InstanceRequest)> receive);
  // A request as if it came through the socket (the one a starting `lumetto open` brings).
  void deliver(InstanceRequest request);

  // Connections refused or messages dropped: a foreign user, malformed, oversized, silent.
  std::size_t ignoredMessages() const { return ignored_; }
  const std::string& socketPath() const { return socketPath_; }
  const std::string& folder() const { return folder_; }

  // The instance this process runs as, when it runs as one.
  static SingleInstance* process();
  static void setProcess(std::unique_ptr<SingleInstance> instance);

 private:
  struct Connection;
  bool listen();
  static gboolean onListen(gint fd, GIOCondition condition, gpointer self);
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer data);
  static gboolean onExpired(gpointer data);
  void accept();
  void finish(Connection* c, bool complete);

  std::string folder_, name_;
  std::string lockPath_, socketPath_, infoPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  GSource* listenSource_ = nullptr;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::function<void()> reopen_;
  std::function<void(InstanceRequest)> receive_;
  std::deque<InstanceRequest> pending_;
  std::size_t ignored_ = 0;
  bool announced_ = false;
};

// Hands `request` to the instance listening at `socketPath`; false when none takes it
// (no listener, or one of another user).
bool sendInstanceRequest(const std::string& socketPath, const InstanceRequest& request);

// The instances that announced themselves in `folder`, by name; one that ended without
// its cleanup stays listed, and a send to it fails.
struct AnnouncedInstance {
  std::string name;
  std::string bundlePath;
  std::vector<std::string> schemes;
  std::string socketPath;
};
std::vector<AnnouncedInstance> announcedInstances(const std::string& folder);

}  // namespace lumetto::platform::linux_desktop
