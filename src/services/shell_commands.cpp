// Shell commands: the task table, the worker threads and their hand-offs to the main thread.

#include "services/shell_commands.h"

#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/quenby_app_delegate.h"
#include "services/shell_process.h"

namespace lumetto::services {

using host::List;
using host::Record;
using host::Value;

// Runs programs for the script, one worker thread for each started command, and brings their
// output back on the main thread. doCommand checks the request, files a task under its key and
// starts the worker, which launches the program and reads its pipes into the task's two streams
// under the task's mutex. A run to the end is delivered by a hand-off the worker posts and waits
// for; a periodic command is read by a main-thread timer instead. A second, shared mutex guards
// the stop flag and an activity counter that wakes waiting threads. A task may be joined and
// dropped only when the main thread has finished with it and its worker is done.
struct ShellTask {
  Record commandDic;  // as received; it goes back to the handler unchanged
  // The command's name, or its whole lowercase-key record when it has none. Commands with equal
  // keys share one list in the table and are terminated together.
  Value key;
  LaunchRequest request;
  std::optional<std::string> handler;
  bool periodic = false;
  double interval = 1;
  // Looked at only by periodic reads: true delivers standard error, false standard output.
  bool errorMode = false;

  // Shared with the worker.
  std::mutex m;
  OutputStream out;
  OutputStream err;
  bool exited = false;
  int status = 0;
  std::optional<std::string> launchError;

  // Interrupts a worker that is waiting on its program's pipes. It is closed with the task, whose
  // last owner may be either thread, so neither can write to a closed descriptor.
  int wakeFd = -1;
  std::atomic<bool> terminateRequested{false};
  // Set by the worker as it ends, or by startWorker when no thread could be made; from then on a
  // join does not wait on the program.
  std::atomic<bool> workerDone{false};
  std::thread worker;

  // Main thread only.
  std::optional<platform::TimerId> tick;
  // The main thread has delivered or given up this task; the worker may still be on its way out.
  bool finished = false;
  bool outCutLogged = false;
  bool errCutLogged = false;

  ~ShellTask() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  void wake() const {
    std::uint64_t one = 1;
    // Adds to the event counter, so several wakes before a read merge into one. The write fails on
    // a full counter, but then the descriptor is readable anyway, so the result can be ignored.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
};

// Held by shared pointer in the workers and in the posted hand-offs, so a hand-off that runs after
// ShellCommands is gone can still read the stop flag.
struct ShellCommands::Shared {
  mutable std::mutex m;
  mutable std::condition_variable cv;
  // Counts events, not outstanding work; a waiter only asks whether the number moved since it last
  // looked.
  std::uint64_t activity = 0;
  bool stopping = false;

  void bump() {
    {
      std::lock_guard<std::mutex> lock(m);
      ++activity;
    }
    cv.notify_all();
  }
  bool isStopping() const {
    std::lock_guard<std::mutex> lock(m);
    return stopping;
  }
};

namespace {

constexpr double kMinimumInterval = 0.01;
// How long a program may take to end after it was asked to, when the applet ends.
constexpr std::chrono::milliseconds kExitGrace{1000};

// An empty HOME counts as unset; then the user database is asked, and "/" is the last resort.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  // The entry's strings point into this buffer, so it has to live until pw_dir has been copied
  // into the result.
  std::vector<char> buf(16384);
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir)
    return pw.pw_dir;
  return "/";
}

// "~/Documents" becomes the home folder plus "/Documents". Other forms, such as "~name/x", are
// left untouched.
std::string expandTilde(const std::string& path) {
  if (path == "~") return homeFolder();
  if (path.rfind("~/", 0) == 0) return homeFolder() + path.substr(1);
  return path;
}

std::string argumentText(const Value& v) {
  if (const std::string* t = v.text()) return *t;
  return host::describe(v);
}

// Program arguments and paths end at the first NUL, so a text containing one would reach the
// program cut short; doCommand refuses it instead.
bool hasNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

// Built by moving: an initializer list would copy megabytes of output.
List resultList(std::string out, std::string err, Value status) {
  List l;
  // Three items are filled here; the fourth place is for the command record that callHandler
  // appends.
  l.reserve(4);
  l.emplace_back(std::move(out));
  l.emplace_back(std::move(err));
  l.emplace_back(std::move(status));
  return l;
}

}  // namespace

// The worker thread of one command.
struct ShellWorker {
  // The worker may touch owner only inside a hand-off, which runs on the main thread and is
  // skipped once stopping is set. Task and shared state are held by shared pointer and outlive the
  // thread's use of them.
  static void run(ShellCommands* owner, std::shared_ptr<ShellCommands::Shared> shared,
                  std::shared_ptr<ShellTask> task, platform::RunLoop* loop) {
    // Runs `work` on the main thread and waits for it; gives up when the applet ends.
    auto hop = [&](std::function<void()> work) {
      // On the heap because the worker may stop waiting when the applet ends, before the posted
      // function has run; a flag on its stack would be gone by then.
      auto done = std::make_shared<bool>(false);
      loop->post([shared, done, work = std::move(work)] {
        if (!shared->isStopping()) work();
        {
          std::lock_guard<std::mutex> lock(shared->m);
          *done = true;
          ++shared->activity;
        }
        shared->cv.notify_all();
      });
      shared->bump();  // the hand-off is queued: whoever waits on the workers can run it
      std::unique_lock<std::mutex> lock(shared->m);
      shared->cv.wait(lock, [&] { return *done || shared->stopping; });
    };

    if (shared->isStopping()) return end(shared, task);
    // Terminated before its program started: it never starts, and reports as terminated.
    if (task->terminateRequested) {
      {
        std::lock_guard<std::mutex> lock(task->m);
        task->exited = true;
        task->status = SIGTERM;
      }
      // A periodic command needs no hand-off: its next tick sees exited and delivers the status.
      if (!task->periodic) hop([owner, task] { owner->deliverRunToEnd(task); });
      return end(shared, task);
    }
    std::string error;
    std::unique_ptr<ChildProcess> child = ChildProcess::launch(task->request, error);
    if (!child) {
      {
        std::lock_guard<std::mutex> lock(task->m);
        task->launchError = error;
        task->exited = true;
      }
      // Serves both kinds of command. The failure is logged and the task unfiled, but the handler
      // is not called.
      hop([owner, task] {
        owner->logLaunchFailure(*task);
        owner->removeTaskFromDic(task);
        owner->finish(task);
      });
      end(shared, task);
      return;
    }

    auto sink = [&task, &shared](ChildProcess::Stream s, int fd) {
      long n;
      int error;
      {
        // A read of a ready pipe is brief, and lands where the main thread takes it from.
        std::lock_guard<std::mutex> lock(task->m);
        n = (s == ChildProcess::Stream::Output ? task->out : task->err).readFrom(fd);
        error = errno;
      }
      // Only a periodic read cares how much is waiting; a run to the end is told once.
      if (n > 0 && task->periodic) shared->bump();
      // Unlocking and bumping may change errno, so the value left by the read is put back for the
      // caller.
      errno = error;
      return n;
    };
    bool stopping = false;
    for (;;) {
      // Anything but an exit leads to the two checks below, first for the end of the applet and
      // then for a terminate request, and then back to waiting.
      if (child->pump(task->wakeFd, std::chrono::milliseconds(-1), sink) ==
          ChildProcess::PumpResult::Exited)
        break;
      if (shared->isStopping()) {
        stopping = true;
        // The whole group is asked to end, gets 1000 ms during which its output is still read, and
        // is then killed.
        child->signalGroup(SIGTERM);
        if (child->pump(-1, kExitGrace, sink) != ChildProcess::PumpResult::Exited) {
          child->signalGroup(SIGKILL);
          child->pump(-1, std::chrono::milliseconds(-1), sink);
        }
        break;
      }
      // The exchange consumes the request, so one request sends one signal. The loop goes on
      // reading, and the command ends only when its program does.
      if (task->terminateRequested.exchange(false)) child->signalGroup(SIGTERM);
    }
    {
      // All output was stored before this point, so whoever sees exited under the lock also has
      // the final status and the complete streams.
      std::lock_guard<std::mutex> lock(task->m);
      task->exited = true;
      task->status = child->terminationStatus();
    }
    child.reset();
    if (!stopping && !task->periodic) hop([owner, task] { owner->deliverRunToEnd(task); });
    end(shared, task);
  }

  static void end(const std::shared_ptr<ShellCommands::Shared>& shared,
                  const std::shared_ptr<ShellTask>& task) {
    // Set before the bump, so a waiter woken by it already finds the worker done.
    task->workerDone = true;
    shared->bump();
  }
};

// Both routes, effects in a handler's result and direct commands, end in the same two methods. A
// run request that is not a record is ignored.
ShellCommands::ShellCommands(host::QuenbyAppDelegate& delegate)
    : delegate_(delegate), shared_(std::make_shared<Shared>()) {
  auto& results = delegate_.results();
  results.setEffect("terminatecommand",
                    [this](const Value& v, const Record&) { terminateCommand(v); });
  results.setEffect("command", [this](const Value& v, const Record&) {
    if (const Record* r = v.record()) doCommand(*r);
  });
  auto& commands = delegate_.commands();
  commands.provide("Cmd_", "Run_", [this](const host::CommandInput& in) -> std::optional<Value> {
    if (in.parameter && in.parameter->isRecord()) doCommand(*in.parameter->record());
    return std::nullopt;
  });
  commands.provide("Cmd_", "Quit", [this](const host::CommandInput& in) -> std::optional<Value> {
    if (in.parameter) terminateCommand(*in.parameter);
    return std::nullopt;
  });
}

ShellCommands::~ShellCommands() {
  terminateAllForExit();
}

void ShellCommands::resetTable() {
  // Forgets only the keys. Running tasks remain in tasks_ and still deliver, but terminateCommand
  // no longer finds them.
  commandDicToTaskArrayDic.clear();
}

void ShellCommands::doCommand(const Record& commandDic) {
  // Earlier commands are joined and dropped here, since a run to the end cannot join its own
  // worker while delivering.
  collectFinished();
  Record lowered = host::lowercaseKeyDictionary(commandDic);
  auto& log = delegate_.desktop().systemLog();

  // The program is named by its full path: running it is the job, searching for it is not.
  const Value* path = lowered.find("commandpath");
  const std::string* pathText = path ? path->text() : nullptr;
  auto task = std::make_shared<ShellTask>();
  bool ok = pathText && !pathText->empty() && (*pathText)[0] == '/' && !hasNul(*pathText);
  if (ok) {
    task->request.path = *pathText;
    if (const Value* argv = lowered.find("argvlist")) {
      // A single value stands for a list of that one value.
      const List single{*argv};
      for (const Value& item : argv->list() ? *argv->list() : single) {
        std::string text = argumentText(item);
        ok = ok && !hasNul(text);
        task->request.arguments.push_back(std::move(text));
      }
    }
  }
  if (!ok) {
    log.log("Command : parameter error");
    return;
  }
  const Value* dir = lowered.find("currentdirectory");
  task->request.directory = expandTilde(dir && dir->text() ? *dir->text() : "~/");
  if (hasNul(task->request.directory)) {
    log.log("Command : parameter error");
    return;
  }
  if (const Value* h = lowered.find("handler"); h && h->text()) task->handler = *h->text();
  if (const Value* iv = lowered.find("interval")) {
    // The mere presence of an interval makes the command periodic. An interval of 0.001 is raised
    // to 0.01, and zero, a negative number or NaN becomes 1 second.
    double seconds = host::realValue(*iv);
    task->periodic = true;
    task->interval = seconds > 0 ? std::max(seconds, kMinimumInterval) : 1.0;
  }
  if (const Value* type = lowered.find("outputtype"); type && type->text())
    task->errorMode = host::lowercase(*type->text()) == "error";
  task->commandDic = commandDic;
  const Value* name = lowered.find("name");
  // Without a name the lowercase-key record is the key, so passing the same record to
  // terminateCommand finds the command whatever the case of its keys.
  task->key = name ? *name : Value(lowered);

  // Close-on-exec keeps the descriptor out of the launched programs. On failure nothing has been
  // filed yet, so there is nothing to undo.
  task->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (task->wakeFd < 0) {
    task->launchError = std::generic_category().message(errno);
    logLaunchFailure(*task);
    return;
  }
  tasks_.push_back(task);
  // Filed before the program starts, so a terminate that follows always finds it.
  addTaskToDic(task);
  if (task->periodic) armTick(task);
  startWorker(task);
}

void ShellCommands::startWorker(const std::shared_ptr<ShellTask>& task) {
  try {
    task->worker =
        std::thread(&ShellWorker::run, this, shared_, task, &delegate_.desktop().runLoop());
  } catch (const std::system_error& e) {
    // No worker exists to report for itself, so its part is done here: workerDone is set by hand,
    // and finish cancels the tick that doCommand may have armed. The next collectFinished drops
    // the task.
    task->launchError = e.what();
    task->workerDone = true;
    logLaunchFailure(*task);
    removeTaskFromDic(task);
    finish(task);
  }
}

void ShellCommands::addTaskToDic(const std::shared_ptr<ShellTask>& task) {
  for (auto& [key, list] : commandDicToTaskArrayDic) {
    if (key == task->key) {
      list.push_back(task);
      return;
    }
  }
  commandDicToTaskArrayDic.emplace_back(task->key, TaskList{task});
}

void ShellCommands::removeTaskFromDic(const std::shared_ptr<ShellTask>& task) {
  // An emptied list stays under its key.
  for (auto& [key, list] : commandDicToTaskArrayDic) {
    if (!(key == task->key)) continue;
    std::erase(list, task);
    return;
  }
}

void ShellCommands::requestTerminate(const std::shared_ptr<ShellTask>& task) {
  // The worker signals its own program: only it knows whether the program was reaped.
  task->terminateRequested = true;
  // The flag is set first: a worker woken before it would find no request and go back to waiting.
  task->wake();
}

// Takes "*" for all commands, a name, or a record whose key is derived just as in doCommand. Tasks
// leave the table at once, but their programs end later and their results are still delivered.
void ShellCommands::terminateCommand(const Value& value) {
  Value key;
  if (const std::string* text = value.text()) {
    if (*text == "*") {
      for (auto& [k, list] : commandDicToTaskArrayDic)
        for (auto& task : list) requestTerminate(task);
      commandDicToTaskArrayDic.clear();
      return;
    }
    key = value;
  } else if (const Record* r = value.record()) {
    Record lowered = host::lowercaseKeyDictionary(*r);
    const Value* name = lowered.find("name");
    key = name ? *name : Value(lowered);
  } else {
    return;
  }
  for (auto it = commandDicToTaskArrayDic.begin(); it != commandDicToTaskArrayDic.end(); ++it) {
    if (!(it->first == key)) continue;
    for (auto& task : it->second) requestTerminate(task);
    // Erasing invalidates the iterator, so the loop must be left right away; keys are unique in
    // the table.
    commandDicToTaskArrayDic.erase(it);
    return;
  }
}

void ShellCommands::armTick(const std::shared_ptr<ShellTask>& task) {
  // The timer does not keep the task alive. It fires once and is armed again only after a read, so
  // ticks cannot pile up behind a slow handler.
  std::weak_ptr<ShellTask> weak = task;
  task->tick = delegate_.desktop().runLoop().addTimer(platform::Seconds(task->interval), false,
                                                      [this, weak] {
                                                        if (auto t = weak.lock()) {
                                                          // The timer has fired, so its id is dropped first;
                                                          // otherwise readPeriodicOutput would think a tick is
                                                          // pending and not arm the next one.
                                                          t->tick.reset();
                                                          readPeriodicOutput(t);
                                                        }
                                                      });
}

void ShellCommands::readPeriodicOutput(const std::shared_ptr<ShellTask>& task) {
  if (task->finished) return;
  bool ended;
  int status;
  std::string out, err;
  {
    std::lock_guard<std::mutex> lock(task->m);
    if (task->launchError) return;  // its hand-off unfiles it
    ended = task->exited;
    status = task->status;
    // One stream is delivered; the other is drained (so the program never blocks) and dropped.
    if (task->errorMode) {
      err = task->err.take(ended);
      task->out.clear();
    } else {
      out = task->out.take(ended);
      task->err.clear();
    }
  }
  // Called after the lock is released because it takes the same mutex, which is not recursive.
  logCuts(*task);
  // Output that is not valid UTF-8 is dropped whole and arrives as an empty text; the other stream
  // and the status are unaffected.
  if (!isValidUtf8(out)) out.clear();
  if (!isValidUtf8(err)) err.clear();
  // A running program with nothing new to say does not trouble the handler.
  if (!ended && out.empty() && err.empty()) {
    armTick(task);
    return;
  }
  // A missing status tells the handler that more may follow; a number marks the last call.
  if (task->handler)
    callHandler(*task, resultList(std::move(out), std::move(err),
                                  ended ? Value::integer(status) : Value::missing()));
  if (ended) {
    removeTaskFromDic(task);
    finish(task);
    collectFinished();
  } else if (!task->finished && !task->tick) {
    // Tested again because the handler ran in between: arming a second timer would overwrite the
    // first one's id, which could then no longer be cancelled.
    armTick(task);
  }
}

void ShellCommands::deliverRunToEnd(const std::shared_ptr<ShellTask>& task) {
  // Unfiled before the handler runs, so a handler that starts or terminates a command under the
  // same key does not meet this one.
  removeTaskFromDic(task);
  std::string out, err;
  int status;
  {
    std::lock_guard<std::mutex> lock(task->m);
    out = task->out.take(true);
    err = task->err.take(true);
    status = task->status;
  }
  logCuts(*task);
  if (!isValidUtf8(out)) out.clear();
  if (!isValidUtf8(err)) err.clear();
  if (task->handler && !task->handler->empty())
    callHandler(*task, resultList(std::move(out), std::move(err), Value::integer(status)));
  // The worker is still waiting for this hand-off to return, so it must not be joined here; a
  // later collectFinished does that.
  finish(task);
}

void ShellCommands::callHandler(const ShellTask& task, List results) {
  if (delegate_.lifecycle().hasEnded()) return;
  // The handler gets four items: output, error output, status and the command record as it was
  // received. A handler named "Foo" is called as "doCommandResultFoo". Callers check that a
  // handler is set before coming here.
  results.emplace_back(task.commandDic);
  delegate_.doAppleScriptWithFunction("doCommandResult" + *task.handler, std::move(results));
}

void ShellCommands::finish(const std::shared_ptr<ShellTask>& task) {
  task->finished = true;
  if (task->tick) {
    delegate_.desktop().runLoop().cancelTimer(*task->tick);
    task->tick.reset();
  }
}

void ShellCommands::logLaunchFailure(const ShellTask& task) {
  delegate_.desktop().systemLog().log("Command : cannot start " + task.request.path + " : " +
                                      task.launchError.value_or(""));
}

// Copies the two flags under the lock and logs outside it, so logging does not hold up the worker.
// The logged marks keep a periodic command from repeating the message on every tick.
void ShellCommands::logCuts(ShellTask& task) {
  bool outCut, errCut;
  {
    std::lock_guard<std::mutex> lock(task.m);
    outCut = task.out.wasCut();
    errCut = task.err.wasCut();
  }
  auto& log = delegate_.desktop().systemLog();
  if (outCut && !task.outCutLogged) {
    task.outCutLogged = true;
    log.log("Command : standard output of " + task.request.path +
            " exceeded 16 MiB; the rest was dropped");
  }
  if (errCut && !task.errCutLogged) {
    task.errCutLogged = true;
    log.log("Command : standard error of " + task.request.path +
            " exceeded 16 MiB; the rest was dropped");
  }
}

void ShellCommands::collectFinished() {
  std::erase_if(tasks_, [](const std::shared_ptr<ShellTask>& t) {
    // Both are needed. A finished task's worker may still be waiting for the main thread to return
    // from its hand-off, and joining it then would block both threads for good.
    if (!t->finished || !t->workerDone) return false;
    if (t->worker.joinable()) t->worker.join();
    return true;
  });
}

void ShellCommands::terminateAllForExit() {
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    // A second call, such as the destructor's after an explicit one, has nothing left to do.
    if (shared_->stopping) return;
    shared_->stopping = true;
  }
  // Releases workers waiting on a hand-off; the wakes below release those waiting on their
  // programs. Both come after stopping is set, so a released worker sees it.
  shared_->cv.notify_all();
  // All are woken before the first join, so the grace periods overlap: three programs that ignore
  // the request take about one second together, not three.
  for (auto& t : tasks_) t->wake();
  for (auto& t : tasks_) {
    if (t->worker.joinable()) t->worker.join();
    if (t->tick) delegate_.desktop().runLoop().cancelTimer(*t->tick);
    t->tick.reset();
    t->finished = true;
  }
  tasks_.clear();
  commandDicToTaskArrayDic.clear();
}

std::uint64_t ShellCommands::activityCount() const {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->activity;
}

bool ShellCommands::waitForActivity(std::uint64_t seen,
                                    std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(shared_->m);
  // Compares with the count the caller saw earlier, so activity between that look and this wait
  // returns at once. False means the deadline passed without any.
  return shared_->cv.wait_until(lock, deadline, [&] { return shared_->activity != seen; });
}

// Pumps at least once, even with a limit of zero, and tests done before the deadline. The pump
// answers how long the wait may last: with 500 ms left and an answer of 50, it waits 50 ms at most
// before pumping again.
bool ShellCommands::runUntil(const std::function<bool()>& done,
                             const std::function<std::chrono::milliseconds()>& pump,
                             std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read before pumping, so that a hand-off queued meanwhile ends the wait at once.
    std::uint64_t seen = activityCount();
    auto most = pump();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    waitForActivity(seen, std::min(deadline, now + most));
  }
}

// Asks about threads, not results: a delivered command still counts until its worker has ended,
// while activeCommandCount leaves it out.
bool ShellCommands::hasBusyWorker() const {
  for (const auto& t : tasks_)
    if (!t->workerDone) return true;
  return false;
}

std::size_t ShellCommands::activeCommandCount() const {
  std::size_t n = 0;
  for (const auto& t : tasks_) n += !t->finished;
  return n;
}

std::vector<ShellCommands::Summary> ShellCommands::summaries() const {
  std::vector<Summary> out;
  for (const auto& t : tasks_) {
    if (t->finished) continue;
    // Workers change the streams and the exit flag, so each task is locked while its line is made.
    std::lock_guard<std::mutex> lock(t->m);
    out.push_back({t->key, t->periodic, !t->exited, t->out.size(), t->err.size()});
  }
  return out;
}

}  // namespace lumetto::services
