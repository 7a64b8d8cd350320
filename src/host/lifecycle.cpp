// The terminate path and the saved state.

#include "host/lifecycle.h"

namespace lumetto::host {

// Takes the applet from a quit request to its saved end. A request from the quit timer or from
// quit() only asks the application to terminate; applicationShouldTerminate() then queues
// quitTask(), which runs the quit handler, saves and sends the final reply. The shared phase_
// keeps this to one pass, since requests made while Terminating or Ended queue nothing more.
Lifecycle::Lifecycle(platform::Desktop& desktop, ScriptRunner& runner, store::VariableStore& store,
                     UserDefaults& defaults)
    : desktop_(desktop), runner_(runner), store_(store), defaults_(defaults) {}

Lifecycle::~Lifecycle() {
  stopQuitTimer();
}

void Lifecycle::quit() {
  if (phase_ == Phase::Terminating || phase_ == Phase::Ended) return;
  desktop_.application().terminate();
}

void Lifecycle::startQuitTimer() {
  stopQuitTimer();
  // The callback holds this, so the destructor has to cancel the timer.
  quitTimer_ = desktop_.runLoop().addTimer(platform::Seconds(quitAfterSec), true,
                                           [this] { checkTerminate(); });
}

void Lifecycle::stopQuitTimer() {
  if (!quitTimer_) return;
  desktop_.runLoop().cancelTimer(*quitTimer_);
  quitTimer_.reset();
}

platform::TerminateReply Lifecycle::applicationShouldTerminate() {
  if (phase_ == Phase::Terminating || phase_ == Phase::Ended)
    return platform::TerminateReply::Later;
  phase_ = Phase::Terminating;
  desktop_.runLoop().post([this] { quitTask(); });
  return platform::TerminateReply::Later;
}

void Lifecycle::quitTask() {
  stopQuitTimer();
  runner_.doAppleScriptWithEvent("quit");
  keepState();
  // Set only after the handler and the save: the result interpreter stops at Ended, so an earlier
  // change would drop the quit handler's own result.
  phase_ = Phase::Ended;
  desktop_.application().replyToApplicationShouldTerminate(true);
}

void Lifecycle::keepState() {
  runner_.release_mainScript_if_changed();
  if (runner_.hasMainScript()) runner_.saveToFile(runner_.mainScriptPath());
  if (save_scriptVarDic) saveToDefaults();
}

void Lifecycle::saveForLostSession() {
  if (phase_ == Phase::Ended) return;
  stopQuitTimer();
  keepState();
  phase_ = Phase::Ended;
}

void Lifecycle::writeStore() {
  defaults_.set("Dict", store_.snapshot());
  if (!defaults_.synchronize())
    desktop_.systemLog().log("Cannot write the user defaults to " + defaults_.path());
}

void Lifecycle::saveToDefaults() {
  // Unlike saveDictNow(), this path changes the live store before it is written.
  store_.removeTemporaries();
  writeStore();
}

void Lifecycle::saveDictNow() {
  writeStore();
}

}  // namespace lumetto::host
