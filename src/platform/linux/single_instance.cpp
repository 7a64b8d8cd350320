// The applet's instance lock and the socket that takes later launches' requests.

#include "platform/linux/single_instance.h"

#include <glib-unix.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/atomic_file.h"
#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Lets one process per applet name hold an advisory lock and listen on a Unix socket, while later
// launches send it their request and leave. claimOrHandOver() either takes the lock and starts
// listen(), or encodes the request and sends it to the holder. On the listening side, accept()
// opens a Connection, onReadable() gathers its bytes until the sender ends the stream, and
// finish() decodes them for deliver(). These callbacks run on the GLib main context of the
// claiming thread and share connections_ without locking. The lock must be held before the socket
// or announcement file is touched.
constexpr char kMagic[] = "lumetto-instance-1";
constexpr char kInfoMagic[] = "lumetto-announce-1";
constexpr std::size_t kMaxConnections = 16;
// Counted from the moment of acceptance: arriving bytes do not restart the timer, so a slow
// trickle is cut off too.
constexpr guint kConnectionSeconds = 5;
// A launch that finds the lock taken but no listener yet (the running one is between
// the two, or ending) tries again for about this long.
constexpr int kHandOverAttempts = 150;
// 150 attempts have 149 pauses between them, so the pauses alone add up to 2.98 seconds.
constexpr auto kHandOverPause = std::chrono::milliseconds(20);

std::string_view verbOf(InstanceRequest::Kind kind) {
  switch (kind) {
    case InstanceRequest::Kind::Reopen:
      return "reopen";
    case InstanceRequest::Kind::OpenURLs:
      return "url";
    case InstanceRequest::Kind::OpenFiles:
      return "files";
  }
  return "";
}

// NUL-terminated fields; nothing unless every field is terminated.
std::optional<std::vector<std::string_view>> fields(std::string_view bytes) {
  std::vector<std::string_view> out;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    out.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return out;
}

bool safeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::string hex16(std::string_view s) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : s) hash = (hash ^ c) * 1099511628211ull;
  char out[17];
  // 16 zero-padded digits and the terminating NUL fill the 17 bytes exactly.
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// A private folder: made when missing, then accepted only as a real folder of ours, its
// mode narrowed to 0700 when it was wider.
std::optional<std::string> privateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok ? std::optional<std::string>(path) : std::nullopt;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, the longest accepted path
  // has 107 bytes.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Used at both ends: accept() checks who connected, and sendInstanceRequest() checks who listens
// before it writes anything.
bool peerIsUs(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred &&
         cred.uid == ::geteuid();
}

// The context takes its own reference, so the caller still owns the one it passed in and gives it
// back through drop().
GSource* attach(GSource* source) {
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
  g_main_context_unref(context);
  return source;
}

// Destroying detaches the source from its context and the unref gives up our reference; both are
// needed. This also works from within the source's own callback, as when onReadable() reaches
// finish(), since GLib holds a reference while dispatching.
void drop(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

// The layout is magic, verb, then items, each ended by a NUL. A Reopen is 26 bytes: 18 for the
// magic, 6 for "reopen" and two NULs.
std::string encodeInstanceRequest(const InstanceRequest& request) {
  std::string out = kMagic;
  out += '\0';
  out += verbOf(request.kind);
  out += '\0';
  for (const std::string& item : request.items) {
    out += item;
    out += '\0';
  }
  return out;
}

std::optional<InstanceRequest> decodeInstanceRequest(std::string_view bytes) {
  if (bytes.size() > kMaxInstanceMessageBytes) return std::nullopt;
  auto parts = fields(bytes);
  if (!parts || parts->size() < 2 || (*parts)[0] != kMagic) return std::nullopt;
  // The subtraction cannot wrap, as at least two fields were just required. A full message thus
  // has 1026 fields: magic, verb and 1024 items.
  if (parts->size() - 2 > kMaxInstanceMessageItems) return std::nullopt;
  InstanceRequest request;
  std::string_view verb = (*parts)[1];
  if (verb == "reopen")
    request.kind = InstanceRequest::Kind::Reopen;
  else if (verb == "url")
    request.kind = InstanceRequest::Kind::OpenURLs;
  else if (verb == "files")
    request.kind = InstanceRequest::Kind::OpenFiles;
  else
    return std::nullopt;
  for (std::size_t i = 2; i < parts->size(); ++i) {
    std::string_view item = (*parts)[i];
    // This must precede the look at item[0] below, which an empty view does not have.
    if (item.empty()) return std::nullopt;
    // Paths are made absolute by the sender: the applet runs elsewhere.
    if (request.kind == InstanceRequest::Kind::OpenFiles && item[0] != '/') return std::nullopt;
    request.items.push_back(validUtf8(item));
  }
  bool wantsItems = request.kind != InstanceRequest::Kind::Reopen;
  // Refuses both mismatches: a Reopen with items (false == false) and a URL or file request
  // without any (true == true).
  if (wantsItems == request.items.empty()) return std::nullopt;
  return request;
}

std::optional<std::string> runtimeFolder() {
  uid_t uid = ::geteuid();
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    struct stat st {};
    // A relative, missing or foreign XDG_RUNTIME_DIR leads to the /tmp folder. Once the directory
    // qualifies, a failure of the folder inside it is final and does not fall back.
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
      return privateFolder(std::string(x) + "/lumetto");
  }
  return privateFolder("/tmp/lumetto-" + std::to_string(uid));
}

std::string instanceName(const std::string& bundleIdentifier, const std::string& resolvedPath,
                         const std::string& name) {
  const std::string& id = bundleIdentifier;
  bool safe = !id.empty() && id.size() <= 64 && id[0] != '.' &&
              std::all_of(id.begin(), id.end(), safeNameChar);
  if (safe) return id;
  std::string shown;
  // An identifier "my app" becomes "my_app-" and 16 hex digits. Different identifiers can look
  // alike after the replacement or the cut to 40 characters, so the hash is taken from the
  // unaltered text. The result has at most 57 characters.
  for (char c : id.empty() ? name : id) shown += safeNameChar(c) ? c : '_';
  if (shown.empty() || shown[0] == '.') shown.insert(shown.begin(), '_');
  if (shown.size() > 40) shown.resize(40);
  return shown + "-" + hex16(id.empty() ? resolvedPath : id);
}

// One accepted peer, owned by connections_. Both sources carry its raw address, so they must be
// dropped before it is freed.
struct SingleInstance::Connection {
  SingleInstance* owner = nullptr;
  int fd = -1;
  std::string bytes;
  GSource* read = nullptr;
  GSource* expiry = nullptr;
};

SingleInstance::SingleInstance(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {
  lockPath_ = folder_ + "/" + name_ + ".lock";
  socketPath_ = folder_ + "/" + name_ + ".sock";
  infoPath_ = folder_ + "/" + name_ + ".info";
}

SingleInstance::~SingleInstance() {
  for (auto& c : connections_) {
    drop(c->read);
    drop(c->expiry);
    ::close(c->fd);
  }
  drop(listenSource_);
  if (listenFd_ >= 0) {
    // Gone before the lock is let go, so they never remove a successor's.
    ::unlink(socketPath_.c_str());
    // Only an instance that wrote the announcement removes it.
    if (announced_) ::unlink(infoPath_.c_str());
    ::close(listenFd_);
  }
  // Closing the descriptor releases the lock. The lock file stays on disk: if it were removed, a
  // newcomer could lock a fresh file under the same name while another process still held the old
  // one.
  if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Role SingleInstance::claimOrHandOver(const InstanceRequest& request) {
  if (isRunning()) return Role::Running;
  sockaddr_un address;
  if (!fillAddress(socketPath_, address)) return Role::Failed;
  // The descriptor is kept after a failed claim, so a later call uses it again.
  if (lockFd_ < 0) {
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return Role::Failed;
  }
  for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
    if (attempt) std::this_thread::sleep_for(kHandOverPause);
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
      if (listen()) return Role::Running;
      // A lock without a listener would only hold later launches up.
      ::flock(lockFd_, LOCK_UN);
      return Role::Failed;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return Role::Failed;
    // HandedOver means that the whole message was written to a listener of this user, not that it
    // was decoded or acted on.
    if (sendInstanceRequest(socketPath_, request)) return Role::HandedOver;
  }
  return Role::Failed;
}

bool SingleInstance::listen() {
  sockaddr_un address;
  if (!fillAddress(socketPath_, address)) return false;
  // What is there is a dead instance's: the lock is ours.
  ::unlink(socketPath_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The mode is narrowed between bind and listen, so no connection can be made while the socket
  // file still has its initial mode.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  // Set only once every step has succeeded, because isRunning() and the destructor's cleanup go by
  // this field.
  listenFd_ = fd;
  listenSource_ = attach(g_unix_fd_source_new(fd, G_IO_IN));
  g_source_set_callback(listenSource_, G_SOURCE_FUNC(+onListen), this, nullptr);
  return true;
}

gboolean SingleInstance::onListen(gint, GIOCondition, gpointer self) {
  static_cast<SingleInstance*>(self)->accept();
  return G_SOURCE_CONTINUE;
}

void SingleInstance::accept() {
  // Takes all waiting connections in one wake-up; the socket is non-blocking, so accept4 fails
  // when none is left.
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!peerIsUs(fd) || connections_.size() >= kMaxConnections) {
      ::close(fd);
      ++ignored_;
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->owner = this;
    c->fd = fd;
    c->read = attach(g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    // The address stays valid when connections_ grows, since the vector moves only the owning
    // pointers.
    g_source_set_callback(c->read, G_SOURCE_FUNC(+onReadable), c.get(), nullptr);
    // A peer that never finishes its message is cut off.
    c->expiry = attach(g_timeout_source_new_seconds(kConnectionSeconds));
    g_source_set_callback(c->expiry, onExpired, c.get(), nullptr);
    connections_.push_back(std::move(c));
  }
}

gboolean SingleInstance::onReadable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      c->bytes.append(buf, std::size_t(n));
      // Exactly 65536 bytes may still be a message; one more ends the connection, which bounds
      // what a peer can make us store.
      if (c->bytes.size() > kMaxInstanceMessageBytes) break;
      continue;
    }
    // Nothing more for now: the bytes so far stay in the connection, and the source fires again
    // when there is more to read.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    // A read of 0 is the end of the message, any other failure discards it. finish() frees the
    // connection, so c must not be used afterwards.
    c->owner->finish(c, n == 0);
    return G_SOURCE_REMOVE;
  }
  c->owner->finish(c, false);
  return G_SOURCE_REMOVE;
}

gboolean SingleInstance::onExpired(gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->owner->finish(c, false);
  return G_SOURCE_REMOVE;
}

// Reached from the read source or the timer, whichever comes first; dropping both keeps the other
// from firing on a freed connection.
void SingleInstance::finish(Connection* c, bool complete) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [c](const auto& p) { return p.get() == c; });
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> done = std::move(*it);
  connections_.erase(it);
  drop(done->read);
  drop(done->expiry);
  ::close(done->fd);
  // The connection is gone before the applet hears of it: a handler may run the loop.
  std::optional<InstanceRequest> request;
  if (complete) request = decodeInstanceRequest(done->bytes);
  if (!request) {
    ++ignored_;
    return;
  }
  deliver(std::move(*request));
}

void SingleInstance::deliver(InstanceRequest request) {
  if (request.kind == InstanceRequest::Kind::Reopen) {
    // Unlike URLs and files, a Reopen is not queued: without a handler it is lost.
    if (reopen_) reopen_();
    return;
  }
  if (receive_)
    receive_(std::move(request));
  else
    pending_.push_back(std::move(request));
}

void SingleInstance::setRequests(std::function<void(InstanceRequest)> receive) {
  receive_ = std::move(receive);
  // Requests are handed on in order of arrival. Each leaves the queue before the call, so a
  // handler that re-enters does not get it twice, and receive_ is tested again each round because
  // the handler may replace or clear it.
  while (receive_ && !pending_.empty()) {
    InstanceRequest r = std::move(pending_.front());
    pending_.pop_front();
    receive_(std::move(r));
  }
}

bool SingleInstance::announce(const std::string& bundlePath,
                              const std::vector<std::string>& schemes) {
  if (!isRunning()) return false;
  std::string text = kInfoMagic;
  text += '\0';
  text += bundlePath;
  text += '\0';
  for (const std::string& s : schemes) {
    text += s;
    text += '\0';
  }
  // Other processes read this file through announcedInstances() without taking the lock, so it
  // must not be seen half written.
  announced_ = host::writeFileAtomically(infoPath_, text, 0600);
  return announced_;
}

namespace {
std::unique_ptr<SingleInstance>& processInstance() {
  static std::unique_ptr<SingleInstance> instance;
  return instance;
}
}  // namespace

SingleInstance* SingleInstance::process() {
  return processInstance().get();
}
void SingleInstance::setProcess(std::unique_ptr<SingleInstance> instance) {
  // The former instance, if there is one, is destroyed here, which removes its socket and releases
  // its lock; passing null just ends it.
  processInstance() = std::move(instance);
}

bool sendInstanceRequest(const std::string& socketPath, const InstanceRequest& request) {
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) return false;
  std::string message = encodeInstanceRequest(request);
  if (message.size() > kMaxInstanceMessageBytes) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A listener whose backlog is full (or that hangs) never holds the sender for long.
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool ok =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && peerIsUs(fd);
  for (std::size_t sent = 0; ok && sent < message.size();) {
    // A stream socket may take only part of the message, so the loop goes on from what was sent.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) sent += std::size_t(n);
  }
  // Ending the write side gives the receiver the read of 0 that it takes as the end of the
  // message.
  ok = ok && ::shutdown(fd, SHUT_WR) == 0;
  ::close(fd);
  return ok;
}

std::vector<AnnouncedInstance> announcedInstances(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<AnnouncedInstance> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened sets ec, and the result is an empty list.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code sec;
    // Errors on a single entry go to sec, apart from ec, so a file that vanishes meanwhile is
    // skipped without ending the walk.
    if (p.extension() != ".info" || !it->is_regular_file(sec) ||
        it->file_size(sec) > kMaxInstanceMessageBytes || sec)
      continue;
    auto text = host::readWholeFile(p.string());
    if (!text) continue;
    auto parts = fields(*text);
    if (!parts || parts->size() < 2 || (*parts)[0] != kInfoMagic) continue;
    AnnouncedInstance r;
    // Only the last extension is cut: "org.example.app.info" gives "org.example.app", the name
    // from which the socket path is rebuilt below.
    r.name = p.stem().string();
    r.bundlePath = std::string((*parts)[1]);
    for (std::size_t i = 2; i < parts->size(); ++i) r.schemes.emplace_back((*parts)[i]);
    r.socketPath = (p.parent_path() / (r.name + ".sock")).string();
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(),
            [](const AnnouncedInstance& a, const AnnouncedInstance& b) { return a.name < b.name; });
  return out;
}

}  // namespace lumetto::platform::linux_desktop
