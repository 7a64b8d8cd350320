// Starting, draining, signalling and reaping a command's program.

#include "services/shell_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace lumetto::services {

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::int32_t length = std::int32_t(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    // ASCII runs are the common case; step over them 32 bytes at a time.
    while (i + 32 <= length) {
      std::uint64_t w[4];
      std::memcpy(w, s + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    if (i >= length) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t completeUtf8Prefix(std::string_view bytes) {
  std::size_t n = bytes.size();
  // Look back over at most three continuation bytes for the lead byte of the last character.
  std::size_t back = 0;
  while (back < 3 && back < n && (std::uint8_t(bytes[n - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == n) return n;  // only continuation bytes: invalid anyway, nothing to wait for
  std::uint8_t lead = std::uint8_t(bytes[n - 1 - back]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead >= 0xF8 || lead < 0xC0) return n;  // ASCII or not a lead byte: nothing to carry
  return back + 1 < need ? n - 1 - back : n;
}

namespace {

constexpr std::size_t kFirstPiece = std::size_t(64) * 1024;
// Also the size a pipe is enlarged to at launch: one read can take all it holds.
constexpr std::size_t kLargestPiece = std::size_t(1) << 20;

}  // namespace

OutputStream::Piece& OutputStream::roomyPiece() {
  // Pieces grow with the stream up to a bound, and every piece but the last is full.
  if (pieces_.empty() || pieces_.back().size == pieces_.back().capacity) {
    std::size_t capacity = std::clamp(size_, kFirstPiece, kLargestPiece);
    pieces_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  }
  return pieces_.back();
}

void OutputStream::store(const char* data, std::size_t size) {
  while (size > 0) {
    Piece& p = roomyPiece();
    std::size_t n = std::min(size, p.capacity - p.size);
    std::memcpy(p.data.get() + p.size, data, n);
    p.size += n;
    size_ += n;
    data += n;
    size -= n;
  }
}

std::string OutputStream::joined() {
  std::string all;
  all.reserve(size_);
  for (const Piece& p : pieces_) all.append(p.data.get(), p.size);
  clear();
  return all;
}

long OutputStream::readFrom(int fd) {
  if (dropping_ || continuationToSkip_ > 0 || size_ >= limit_) {
    // What comes now may be skipped, cut or dropped: append decides.
    char scratch[64 * 1024];
    ssize_t n = ::read(fd, scratch, sizeof scratch);
    if (n > 0) append(scratch, std::size_t(n));
    return long(n);
  }
  Piece& p = roomyPiece();
  ssize_t n = ::read(fd, p.data.get() + p.size, std::min(p.capacity - p.size, limit_ - size_));
  if (n > 0) {
    p.size += std::size_t(n);
    size_ += std::size_t(n);
  }
  return long(n);
}

void OutputStream::append(const char* data, std::size_t size) {
  // After a cut the stream picks up again at the next character, never inside one.
  while (continuationToSkip_ > 0 && size > 0 && (std::uint8_t(*data) & 0xC0) == 0x80) {
    ++data;
    --size;
    --continuationToSkip_;
  }
  if (size > 0) continuationToSkip_ = 0;
  if (dropping_ || size == 0) return;
  std::size_t room = limit_ - size_;
  if (size <= room) {
    store(data, size);
    return;
  }
  store(data, room);
  std::string bytes = joined();
  bytes.resize(completeUtf8Prefix(bytes));
  store(bytes.data(), bytes.size());
  dropping_ = true;
  everCut_ = true;
}

std::string OutputStream::take(bool final) {
  std::string out = joined();
  if (!final) {
    std::size_t keep = completeUtf8Prefix(out);
    store(out.data() + keep, out.size() - keep);
    out.resize(keep);
  }
  if (dropping_) {
    dropping_ = false;
    continuationToSkip_ = 3;
  }
  return out;
}

namespace {

int pidfdOpen(pid_t pid) {
  return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int sig) {
  return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The three standard streams and nothing else; every signal back to its default and
// unblocked (the runtime blocks the terminating signals in its own threads).
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool ok = false;

  SpawnSetup(int outWrite, int errWrite, const std::string& directory) {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, outWrite, 1) == 0 &&
         posix_spawn_file_actions_adddup2(&actions, errWrite, 2) == 0 &&
         posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
         posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

bool makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // A larger pipe means fewer wake-ups for a program that writes a lot; refusal is harmless.
  ::fcntl(fds[0], F_SETPIPE_SZ, int(kLargestPiece));
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return true;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::launch(const LaunchRequest& request,
                                                   std::string& error) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!makePipe(out) || !makePipe(err)) {
    error = std::strerror(errno);
    closeFd(out[0]), closeFd(out[1]), closeFd(err[0]), closeFd(err[1]);
    return nullptr;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.path.c_str()));
  for (const auto& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    SpawnSetup setup(out[1], err[1], request.directory);
    rc = setup.ok ? posix_spawn(&pid, request.path.c_str(), &setup.actions, &setup.attributes,
                                argv.data(), environ)
                  : EINVAL;
  }
  closeFd(out[1]);
  closeFd(err[1]);
  if (rc != 0) {
    error = std::strerror(rc);
    closeFd(out[0]), closeFd(err[0]);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> p(new ChildProcess);
  p->pid_ = pid;
  p->outFd_ = out[0];
  p->errFd_ = err[0];
  p->pidfd_ = pidfdOpen(pid);
  if (p->pidfd_ < 0) {
    // Not yet reaped, so the number is still ours to signal and wait for.
    error = std::strerror(errno);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    p->reaped_ = true;
    return nullptr;
  }
  ::fcntl(p->pidfd_, F_SETFD, FD_CLOEXEC);
  return p;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    signalGroup(SIGKILL);
    reap();
  }
  closeFd(outFd_);
  closeFd(errFd_);
  closeFd(pidfd_);
}

void ChildProcess::signalGroup(int signal) {
  if (reaped_ || pid_ <= 0) return;
  // The leader through its pidfd (it may have left its group), the rest by the group,
  // whose number cannot be reused while the unreaped leader holds it.
  if (pidfd_ >= 0) pidfdSendSignal(pidfd_, signal);
  ::kill(-pid_, signal);
}

void ChildProcess::reap() {
  siginfo_t info{};
  int rc;
  do {
    rc = pidfd_ >= 0 ? ::waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, WEXITED)
                     : ::waitid(P_PID, id_t(pid_), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  reaped_ = true;
  if (rc != 0) return;
  status_ = info.si_status;  // exit code, or the signal for a killed process
}

bool ChildProcess::readAvailable(int& fd, Stream stream, const Sink& sink) {
  // Until the pipe is empty (true) or closed by every writer (false).
  while (fd >= 0) {
    long n = sink(stream, fd);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    closeFd(fd);
  }
  return false;
}

ChildProcess::PumpResult ChildProcess::pump(int wakeFd, std::chrono::milliseconds timeout,
                                            const Sink& sink) {
  if (reaped_) return PumpResult::Exited;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[4] = {
        {outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {pidfd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int wait = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return PumpResult::TimedOut;
      wait = int(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    int rc = ::poll(fds, 4, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return PumpResult::TimedOut;
    }
    if (rc == 0) continue;  // the deadline is checked at the top
    if (fds[0].revents) readAvailable(outFd_, Stream::Output, sink);
    if (fds[1].revents) readAvailable(errFd_, Stream::Error, sink);
    if (fds[2].revents) {
      // What the program wrote before it ended is in the pipes now: read it, then reap.
      readAvailable(outFd_, Stream::Output, sink);
      readAvailable(errFd_, Stream::Error, sink);
      reap();
      closeFd(outFd_);
      closeFd(errFd_);
      return PumpResult::Exited;
    }
    if (fds[3].revents) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
      return PumpResult::Woken;
    }
  }
}

}  // namespace lumetto::services
