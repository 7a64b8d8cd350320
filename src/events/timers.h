// The script's timed calls: at a calendar time (optionally repeating, collapsed after a
// wake), once after some seconds, and the periodic idle call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/handler_result.h"
#include "host/script_runner.h"
#include "host/value.h"
#include "platform/desktop.h"

namespace lumetto::events {

// Longer waits than this (and waits that are no number) never come: such a timer is held,
// and can be cancelled, but fires never.
inline constexpr double kNeverSeconds = 1e9;
// The shortest wait between two timer calls, so a script that re-arms at once cannot
// starve the main loop.
inline constexpr double kMinimumTimerInterval = 0.0001;
// A platform timer that fires at most this early is waited for; earlier (the wall clock
// was set back) it is armed again instead of blocking the main thread.
inline constexpr double kMaximumEarlyWait = 0.05;

// Records as the table keys them: equal keys with equal values, in any order, numbers
// equal by value.
bool sameContent(const host::Value& a, const host::Value& b);

class Timers {
 public:
  Timers(platform::Desktop& desktop, host::ScriptRunner& runner,
         host::HandlerResultInterpreter& results);
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Start-up: empty tables, then (later) the did-wake observer.
  void createTables();
  void observeDidWake();

  void startRunAtTimeTimer(const host::Record& atTime);
  void stopRunAtTimeTimer(const host::Record& atTime);
  // The platform timer's callback.
  void runAtTime(const host::Record& atTime);
  void runAtTimeWithSettingDic(const host::Record& atTime, bool wake, bool firstRun);

  void startRunAfterSecTimer(const std::string& handlerName);
  void stopRunAfterSecTimer(const std::string& handlerName);
  void runAfterSec(const std::string& handlerName);

  void startIdleTimer();
  void stopIdleTimer();
  void doIdle();
  void doIdleMain();

  void didWake();

  struct AtTimeEntry {
    host::Record record;  // keys lower-cased
    std::optional<platform::TimerId> timer;
    platform::WallTime fireDate;
  };
  // One record per handler name: the name itself is never mixed with other keys.
  struct AfterSecEntry {
    host::Value sec;
    host::Value userInfo;
    bool pending = false;
    std::optional<platform::TimerId> timer;  // none while pending: a wait that never ends
  };

  // In order of arming.
  std::vector<AtTimeEntry> runAtTimeDicToTimerDic;
  std::map<std::string, AfterSecEntry> runAfterSecHandlerToSecDic;
  float idleSec = 10;

  const AtTimeEntry* findAtTime(const host::Record& atTime) const;
  bool hasIdleTimer() const { return idleRunning_; }

 private:
  std::optional<platform::TimerId> armAtTime(const host::Record& record, platform::WallTime when);
  void registerEffects(host::HandlerResultInterpreter& results);

  platform::Desktop& desktop_;
  host::ScriptRunner& runner_;
  bool idleRunning_ = false;
  std::optional<platform::TimerId> idleTimer_;
  std::optional<platform::ObserverId> didWakeObserver_;
  // Work posted to the main thread runs only while this object lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumetto::events
