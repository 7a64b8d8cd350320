// Ten megabytes through a shell command's standard output into its handler, beside cat
// of the same file to /dev/null in one process, and beside cat into a bare pipe.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench/ratio_reporter.h"
#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"
#include "services/shell_commands.h"

// Runs /bin/cat over one generated file in three settings and reports bytes per second of real
// time for each. A fixture shared by all three holds the data file and a small applet bundle in a
// temporary directory. The shell case sends a command record through the delegate and pumps the
// simulated desktop's loop until no worker is busy, while the two baselines spawn cat themselves.
// The pairs in main find their results by benchmark name, so registration and pairs must agree.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumetto;

// A lower bound for the file: whole lines of 55 bytes are written until it is reached, so 181,819
// lines make 10,000,045 bytes.
constexpr std::size_t kBytes = 10'000'000;

// The command's handler value, "Got", is the end of this function's name; renaming one means
// changing the other. Taking the length of out needs the whole output to have reached Lua as a
// string.
constexpr char kScript[] = R"LUA(
received = 0
function doCommandResultGot(out, err, status) received = received + #out end
)LUA";

struct Fixture {
  Fixture() {
    std::random_device rd;
    // The random suffix keeps two runs at the same time from sharing, and then deleting, one
    // directory.
    dir = fs::temp_directory_path() / ("lumetto-bench-shell-" + std::to_string(rd()));
    fs::create_directories(dir / "Bench.app/Contents/Resources/Scripts");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // script before anything loads it.
    std::ofstream(dir / "Bench.app/Contents/Resources/Scripts/main.scpt") << kScript;
    // Text lines, as a program's output usually is.
    std::ofstream data(dir / "data.txt", std::ios::binary);
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    for (std::size_t n = 0; n < kBytes; n += line.size()) data << line;
  }
  ~Fixture() {
    // The overload taking an error code reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// Built by the first benchmark that asks and kept until the program exits, when its destructor
// removes the directory. Each caller asks before its timed loop, so writing the file is not
// measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ShellCommandIntoHandler(benchmark::State& state) {
  Fixture& f = fixture();
  platform::sim::SimOptions options;
  options.appletName = "Bench";
  options.appletBundlePath = (f.dir / "Bench.app").string();
  platform::sim::SimDesktop desktop(options);
  auto engine = engine::makeLuaEngine();
  host::QuenbyAppDelegate delegate(desktop, *engine, (f.dir / "Bench.app").string(),
                                   (f.dir / "defaults.json").string());
  delegate.awakeFromNib();
  host::Record command;
  command.set("commandpath", host::Value("/bin/cat"));
  command.set("argvlist", host::Value(host::List{host::Value((f.dir / "data.txt").string())}));
  command.set("handler", host::Value("Got"));
  auto& shell = delegate.shellCommands();
  for (auto _ : state) {
    shell.doCommand(command);
    // The iteration lasts until the worker is done, so commands never overlap. The second function
    // runs the work posted to the desktop's loop on this thread.
    shell.runUntil([&] { return !shell.hasBusyWorker(); },
                   [&] {
                     desktop.simLoop().drainPosted();
                     return std::chrono::milliseconds(1000);
                   },
                   std::chrono::seconds(60));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBytes));
}
// Most of the work happens in another process, which this one's CPU time would miss. UseRealTime
// also adds "/real_time" to the name, as the pairs in main expect.
BENCHMARK(BM_ShellCommandIntoHandler)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CatToDevNull(benchmark::State& state) {
  Fixture& f = fixture();
  std::string path = (f.dir / "data.txt").string();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened in the child only, so this process keeps its own standard output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("/bin/cat"), path.data(), nullptr};
    pid_t pid;
    // posix_spawn returns an error number and pid is set only on success, so only then is there a
    // child to wait for. Waiting makes the iteration cover cat's whole run and reaps it.
    if (posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ) == 0)
      waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_CatToDevNull)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor under any reader of a program's output: the same cat into a pipe that one
// thread reads and drops.
void BM_CatThroughPipe(benchmark::State& state) {
  Fixture& f = fixture();
  std::string path = (f.dir / "data.txt").string();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fds[2];
    // Close-on-exec keeps both original descriptors out of cat; only the copy made on descriptor 1
    // survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    // Asks for a pipe as large as the buffer, 1,048,576 bytes. The result is ignored: if the
    // kernel refuses, the pipe keeps its size and the loop still works.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>("/bin/cat"), path.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process's write end must be closed before reading, or read would never report the end
    // of the output and the loop would hang. After a failed spawn no writer is left, so the loop
    // ends at once.
    close(fds[1]);
    while (read(fds[0], buffer.data(), buffer.size()) > 0) {
    }
    close(fds[0]);
    // The wait comes after draining: cat blocks once the pipe is full, so waiting first would
    // leave both processes stuck.
    if (rc == 0) waitpid(pid, nullptr, 0);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kBytes));
}
BENCHMARK(BM_CatThroughPipe)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return lumetto::bench::runWithRatios(
      argc, argv,
      {{"BM_ShellCommandIntoHandler/real_time", "BM_CatToDevNull/real_time"},
       // A reader that keeps the output pays at least what reading a pipe costs.
       {"BM_ShellCommandIntoHandler/real_time", "BM_CatThroughPipe/real_time"}});
}
