// A program started for a shell command: no shell and no search of a command path, its
// own process group, standard input from /dev/null, no descriptors beyond 0-2, and both
// output streams drained while it runs so that it never blocks on a full pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetto::services {

inline constexpr std::size_t kMaxStreamBytes = std::size_t(16) * 1024 * 1024;

bool isValidUtf8(std::string_view bytes);
// The length of the longest prefix that does not end inside a character.
std::size_t completeUtf8Prefix(std::string_view bytes);

// One output stream as it is collected: bounded, and cut at a character boundary when
// the bound is reached; what comes after the cut is dropped until the next take.
class OutputStream {
 public:
  explicit OutputStream(std::size_t limit = kMaxStreamBytes) : limit_(limit) {}
  void append(const char* data, std::size_t size);
  // One read of `fd`, straight into the stream's own storage; answers what read() answers.
  long readFrom(int fd);
  // The bytes collected so far. Unless `final`, an incomplete last character stays for
  // the next take, so a character split across two reads is delivered whole.
  std::string take(bool final);
  void clear() {
    pieces_.clear();
    size_ = 0;
  }
  // Whether anything was ever dropped.
  bool wasCut() const { return everCut_; }
  std::size_t size() const { return size_; }

 private:
  // Filled one after the other and joined once when taken: growing a single text would
  // copy megabytes of output several times over.
  struct Piece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  Piece& roomyPiece();
  void store(const char* data, std::size_t size);
  std::string joined();

  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
  std::size_t limit_;
  bool dropping_ = false;
  bool everCut_ = false;
  int continuationToSkip_ = 0;
};

struct LaunchRequest {
  std::string path;  // absolute
  std::vector<std::string> arguments;
  std::string directory;
};

class ChildProcess {
 public:
  enum class Stream { Output, Error };
  // Reads `fd` once for `stream` and answers what read() answers, errno included.
  using Sink = std::function<long(Stream, int fd)>;
  enum class PumpResult { Exited, Woken, TimedOut };

  // Nothing, with the reason in `error`, when the program cannot be started.
  static std::unique_ptr<ChildProcess> launch(const LaunchRequest& request, std::string& error);
  // A process still running is killed with its group and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Lets `sink` read both streams as they deliver until the process has exited (its last
  // output read, the process reaped), `wakeFd` became readable (it is then read), or
  // `timeout` passed. A negative timeout waits without limit.
  PumpResult pump(int wakeFd, std::chrono::milliseconds timeout, const Sink& sink);
  // Signals the process and its group; does nothing once it has been reaped, so a
  // reused process number is never hit.
  void signalGroup(int signal);
  bool hasExited() const { return reaped_; }
  // The exit code, or the number of the signal that ended it.
  int terminationStatus() const { return status_; }
  int processIdentifier() const { return pid_; }

 private:
  ChildProcess() = default;
  bool readAvailable(int& fd, Stream stream, const Sink& sink);
  void reap();

  int pid_ = -1;
  int pidfd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace lumetto::services
