// Shell commands: external programs the script starts from a handler result or a
// command, each on a worker thread of its own, reporting their output to a handler
// once at their end or periodically while they run. Everything that touches the tables
// or calls the script happens on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/value.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::services {

struct ShellTask;

class ShellCommands {
 public:
  explicit ShellCommands(host::QuenbyAppDelegate& delegate);
  // Ends the running programs (see terminateAllForExit).
  ~ShellCommands();
  ShellCommands(const ShellCommands&) = delete;
  ShellCommands& operator=(const ShellCommands&) = delete;

  // Starts the command record, as received, on a worker thread.
  void doCommand(const host::Record& commandDic);
  // "*" ends every command; a record ends those filed under its name (or under the whole
  // record when it has none); a text other than "*" is taken as a name.
  void terminateCommand(const host::Value& value);
  // The applet ends: every program is asked to end, killed if it does not within a
  // moment, and no handler is called any more. Quitting never waits for a command.
  void terminateAllForExit();
  // The empty task table of start-up.
  void resetTable();

  using TaskList = std::vector<std::shared_ptr<ShellTask>>;
  // Running programs by the command's key: its `name`, else the whole record.
  std::vector<std::pair<host::Value, TaskList>> commandDicToTaskArrayDic;

  // For those who wait on the workers (the console's wait, tests): a count that moves
  // whenever a worker hands work to the main thread or ends, or a periodic command's
  // program writes.
  std::uint64_t activityCount() const;
  // Blocks until the count moved past `seen` or `deadline` passed; answers whether it moved.
  bool waitForActivity(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  // Runs `pump` (the main thread's posted work; it answers how long at most to wait
  // before it is run again) until `done` holds, sleeping on the workers in between.
  // Answers false when `limit` passed first.
  bool runUntil(const std::function<bool()>& done,
                const std::function<std::chrono::milliseconds()>& pump,
                std::chrono::milliseconds limit) const;
  // A program still runs, or a worker waits for the main thread.
  bool hasBusyWorker() const;
  // Commands that have not yet delivered their last result.
  std::size_t activeCommandCount() const;
  struct Summary {
    host::Value key;
    bool periodic = false;
    bool running = false;           // its program has not ended yet
    std::size_t pendingOutput = 0;  // bytes read from the program and not yet delivered
    std::size_t pendingError = 0;
  };
  std::vector<Summary> summaries() const;

 private:
  struct Shared;
  friend struct ShellWorker;

  void addTaskToDic(const std::shared_ptr<ShellTask>& task);
  void removeTaskFromDic(const std::shared_ptr<ShellTask>& task);
  void startWorker(const std::shared_ptr<ShellTask>& task);
  void armTick(const std::shared_ptr<ShellTask>& task);
  void readPeriodicOutput(const std::shared_ptr<ShellTask>& task);
  void deliverRunToEnd(const std::shared_ptr<ShellTask>& task);
  void finish(const std::shared_ptr<ShellTask>& task);
  void logLaunchFailure(const ShellTask& task);
  void logCuts(ShellTask& task);
  void callHandler(const ShellTask& task, host::List results);
  void collectFinished();
  void requestTerminate(const std::shared_ptr<ShellTask>& task);

  host::QuenbyAppDelegate& delegate_;
  std::shared_ptr<Shared> shared_;
  TaskList tasks_;  // every command not yet joined, oldest first
};

}  // namespace lumetto::services
