// The applet's life from start to end: the quit timer, the terminate path with its quit
// task, and the state that outlives a run.
#pragma once

#include <optional>

#include "host/script_runner.h"
#include "host/user_defaults.h"
#include "platform/desktop.h"
#include "store/variable_store.h"

namespace lumetto::host {

class Lifecycle {
 public:
  enum class Phase { Starting, Running, Terminating, Ended };

  Lifecycle(platform::Desktop& desktop, ScriptRunner& runner, store::VariableStore& store,
            UserDefaults& defaults);
  ~Lifecycle();

  Phase phase() const { return phase_; }
  void setPhase(Phase p) { phase_ = p; }
  bool hasEnded() const { return phase_ == Phase::Ended; }

  // Asks the application to terminate; ignored while terminating already.
  void quit();
  void startQuitTimer();
  void stopQuitTimer();
  void checkTerminate() { quit(); }
  bool hasQuitTimer() const { return quitTimer_.has_value(); }

  // The platform asked to terminate: queue the quit task and answer later.
  platform::TerminateReply applicationShouldTerminate();
  void quitTask();
  // The desktop session went away under the applet: keeps what a quit keeps (the script's
  // properties, the store) without the quit handler, which could show nothing now.
  void saveForLostSession();

  // Drops temporary dictionaries, then writes the store under "Dict" at once.
  void saveToDefaults();
  // The savedictnow key: the whole store, temporary dictionaries included.
  void saveDictNow();

  float quitAfterSec = 0;
  bool save_scriptVarDic = true;

 private:
  // The script's properties into its file, the store into the user defaults.
  void keepState();
  void writeStore();

  platform::Desktop& desktop_;
  ScriptRunner& runner_;
  store::VariableStore& store_;
  UserDefaults& defaults_;
  Phase phase_ = Phase::Starting;
  std::optional<platform::TimerId> quitTimer_;
};

}  // namespace lumetto::host
