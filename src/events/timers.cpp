// At-time, after-seconds and idle timers, and the wake walk.

#include "events/timers.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "events/date_rule.h"

namespace lumetto::events {

using host::List;
using host::Record;
using host::Value;

namespace {

// Schedules three kinds of script calls on the desktop's run loop: at a calendar time, once after
// some seconds, and as a repeating idle call. Entries in a handler's result start and stop the
// timers through registerEffects, and a timer that fires calls the script through runner_.
// Calendar entries are identified by their whole lower-cased record, compared with sameContent;
// after-seconds entries by handler name. A script call may change these tables, so data needed
// across it is copied and entries are looked up again. After a wake, didWake runs the overdue
// calendar entries and arms the others again.
bool sameNumber(const host::Number& a, const host::Number& b) {
  // Two integers are compared as integers, since as doubles 9007199254740992 and 9007199254740993
  // would look equal. Mixed kinds go through double, so 1 equals 1.0.
  if (!a.isReal() && !b.isReal()) return a.i == b.i;
  return a.asDouble() == b.asDouble();
}

// The text a record's `handler` gives a handler name; nothing else names a handler.
std::string handlerSuffix(const Record& record) {
  const Value* h = record.find("handler");
  return h && h->isText() ? *h->text() : std::string();
}

bool isSet(const Record& record, const char* key) {
  const Value* v = record.find(key);
  return v && host::integerValue(*v) != 0;
}

// Signed: positive when `to` is the later moment.
platform::Seconds secondsBetween(platform::WallTime from, platform::WallTime to) {
  return std::chrono::duration_cast<platform::Seconds>(to - from);
}

// A wait the platform can be asked for, or nothing for one that never ends.
std::optional<platform::Seconds> usableInterval(double seconds) {
  // The test for finite numbers must come before std::max, which would hand a NaN straight
  // through. A wait of 0 becomes 0.0001 seconds.
  if (!std::isfinite(seconds) || seconds > kNeverSeconds) return std::nullopt;
  return platform::Seconds(std::max(seconds, kMinimumTimerInterval));
}

}  // namespace

// Recurses through lists, where order counts, and records, where it does not: {a:1, b:2} matches
// {b:2.0, a:1}. Other values, and pairs of different kinds, fall through to the plain comparison
// at the end.
bool sameContent(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return sameNumber(*a.number(), *b.number());
  if (a.isList() && b.isList()) {
    const List& x = *a.list();
    const List& y = *b.list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!sameContent(x[i], y[i])) return false;
    return true;
  }
  if (a.isRecord() && b.isRecord()) {
    const Record& x = *a.record();
    const Record& y = *b.record();
    // With equal sizes, finding each key of x in y is enough; y needs no walk of its own.
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x.entries()) {
      const Value* other = y.find(key);
      if (!other || !sameContent(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

Timers::Timers(platform::Desktop& desktop, host::ScriptRunner& runner,
               host::HandlerResultInterpreter& results)
    : desktop_(desktop), runner_(runner) {
  registerEffects(results);
}

Timers::~Timers() {
  *alive_ = false;
  // Here it serves as clean-up: it cancels the timers of both tables before emptying them.
  createTables();
  stopIdleTimer();
  if (didWakeObserver_) desktop_.workspaceNotificationCenter().removeObserver(*didWakeObserver_);
}

void Timers::registerEffects(host::HandlerResultInterpreter& results) {
  results.setEffect("idlesec", [this](const Value& v, const Record&) {
    idleSec = host::realValue(v);
    // A NaN fails this test and stops the timer. Each positive value restarts the wait from the
    // beginning, even if it is the same as before.
    if (idleSec > 0)
      startIdleTimer();
    else
      stopIdleTimer();
  });
  results.setEffect("doaftersec", [this](const Value& v, const Record&) {
    if (!v.isRecord()) return;
    Record record = host::lowercaseKeyDictionary(*v.record());
    const Value* handler = record.find("handler");
    const Value* sec = record.find("sec");
    if (!handler || !handler->isText() || !sec) return;
    std::string name = *handler->text();
    float seconds = host::realValue(*sec);
    // A number that compares unordered counts as greater than zero: it arms a timer that
    // never fires.
    if (seconds > 0 || std::isnan(seconds)) {
      const Value* userInfo = record.find("userinfo");
      // One entry per handler name: a second request overwrites the first. It is filled before the
      // start call, which reads the seconds from the table. Without `userinfo` the handler gets
      // the whole lower-cased record.
      AfterSecEntry& entry = runAfterSecHandlerToSecDic[name];
      entry.sec = *sec;
      entry.userInfo = userInfo ? *userInfo : Value(record);
      startRunAfterSecTimer(name);
    } else {
      // Zero or a negative number cancels the wait; the entry itself stays in the table.
      stopRunAfterSecTimer(name);
    }
  });
  results.setEffect("doattime", [this](const Value& v, const Record&) {
    if (v.isRecord()) startRunAtTimeTimer(*v.record());
  });
  results.setEffect("canceldoattime", [this](const Value& v, const Record&) {
    if (v.isRecord()) stopRunAtTimeTimer(*v.record());
  });
}

// Cancelling comes first, because clearing a table only drops the ids and the run loop would still
// fire the timers.
void Timers::createTables() {
  for (auto& e : runAtTimeDicToTimerDic)
    if (e.timer) desktop_.runLoop().cancelTimer(*e.timer);
  runAtTimeDicToTimerDic.clear();
  for (auto& [name, e] : runAfterSecHandlerToSecDic)
    if (e.timer) desktop_.runLoop().cancelTimer(*e.timer);
  runAfterSecHandlerToSecDic.clear();
}

void Timers::observeDidWake() {
  if (didWakeObserver_) return;
  didWakeObserver_ = desktop_.workspaceNotificationCenter().addObserver(
      "NSWorkspaceDidWakeNotification", [this](const platform::Notification&) { didWake(); });
}

// --- at-time timers ----------------------------------------------------------

const Timers::AtTimeEntry* Timers::findAtTime(const Record& atTime) const {
  // Stored records have lower-cased keys, so the argument must have them too. The returned pointer
  // is valid only until the table changes.
  Value key(atTime);
  for (const auto& e : runAtTimeDicToTimerDic)
    if (sameContent(Value(e.record), key)) return &e;
  return nullptr;
}

std::optional<platform::TimerId> Timers::armAtTime(const Record& record, platform::WallTime when) {
  // A moment already past fires at once, but never sooner than the shortest interval: a
  // repeating record whose next moment is always past must not spin the main loop.
  platform::WallTime soonest =
      desktop_.clock().now() + std::chrono::duration_cast<platform::WallClock::duration>(
                                   platform::Seconds(kMinimumTimerInterval));
  // The callback owns a copy of the record and finds its entry by content, so entries may move
  // within the vector.
  return desktop_.runLoop().addCalendarTimer(std::max(when, soonest),
                                             [this, record] { runAtTime(record); });
}

void Timers::startRunAtTimeTimer(const Record& atTime) {
  // A record given again replaces its old entry, so it cannot fire twice for one date.
  stopRunAtTimeTimer(atTime);
  Record record = host::lowercaseKeyDictionary(atTime);
  const Value* time = record.find("time");
  if (!time || !time->isRecord()) return;
  platform::WallTime fireDate =
      nextDateFromDictionary(host::lowercaseKeyDictionary(*time->record()), desktop_.clock().now());
  // Keeps the computed date, not the later moment armAtTime may choose, since lateness is measured
  // from it.
  AtTimeEntry entry{record, std::nullopt, fireDate};
  entry.timer = armAtTime(record, fireDate);
  runAtTimeDicToTimerDic.push_back(std::move(entry));
}

void Timers::stopRunAtTimeTimer(const Record& atTime) {
  Record record = host::lowercaseKeyDictionary(atTime);
  Value key(record);
  auto it = std::find_if(runAtTimeDicToTimerDic.begin(), runAtTimeDicToTimerDic.end(),
                         [&](const AtTimeEntry& e) { return sameContent(Value(e.record), key); });
  if (it == runAtTimeDicToTimerDic.end()) return;
  if (it->timer) desktop_.runLoop().cancelTimer(*it->timer);
  runAtTimeDicToTimerDic.erase(it);
}

void Timers::runAtTime(const Record& atTime) {
  runAtTimeWithSettingDic(atTime, false, true);
}

void Timers::runAtTimeWithSettingDic(const Record& atTime, bool wake, bool firstRun) {
  Record record = host::lowercaseKeyDictionary(atTime);
  std::string suffix = handlerSuffix(record);
  const AtTimeEntry* entry = findAtTime(record);
  if (!entry) return;  // cancelled meanwhile
  // Copied, because the entry pointer dies when the record is removed below.
  const platform::WallTime fireDate = entry->fireDate;

  // Never before the fire date. A timer that fired a little early is waited for; one that
  // fired long before it (the wall clock went back) is armed again for its moment.
  auto& clock = desktop_.clock();
  // Sleeps until the clock is past the fire date: a timer 0.02 seconds early waits 0.021. The
  // bound of 100 tries keeps a clock that does not advance from holding the thread forever.
  for (int tries = 0; tries < 100; ++tries) {
    platform::Seconds early = secondsBetween(clock.now(), fireDate);
    if (early.count() < 0) break;
    if (early.count() > kMaximumEarlyWait) {
      for (auto& live : runAtTimeDicToTimerDic)
        if (sameContent(Value(live.record), Value(record))) {
          if (live.timer) desktop_.runLoop().cancelTimer(*live.timer);
          live.timer = armAtTime(record, fireDate);
        }
      return;
    }
    clock.sleepFor(early + platform::Seconds(0.001));
  }
  double lateness = secondsBetween(fireDate, clock.now()).count();

  // Removed before the call, so the handler can arm the same record itself without this removal
  // deleting the new entry.
  stopRunAtTimeTimer(record);
  runner_.doAppleScriptWithFunction(
      "doAtTime" + suffix,
      List{Value::real(lateness), Value(wake ? 1 : 0), Value(firstRun ? 1 : 0), Value(record)});
  // The next moment counts from when the handler returned.
  if (isSet(record, "repeat")) startRunAtTimeTimer(record);
}

void Timers::didWake() {
  const platform::WallTime now = desktop_.clock().now();
  std::set<std::string> seen;
  // The walk goes over copies, because script calls and re-arming both change the table and would
  // invalidate its iterators.
  std::vector<Record> snapshot;
  snapshot.reserve(runAtTimeDicToTimerDic.size());
  for (const auto& e : runAtTimeDicToTimerDic) snapshot.push_back(e.record);

  for (const Record& record : snapshot) {
    // A handler called earlier in this walk may have cancelled or replaced the record.
    const AtTimeEntry* live = findAtTime(record);
    if (!live) continue;
    if (secondsBetween(live->fireDate, now).count() > 0) {
      // True for the first overdue record of each handler name. Of three overdue records for one
      // handler, the first is called with 1 and the others with 0, or not at all if they set
      // `doonlyfirstrun`. Records without a handler name share the empty one.
      bool firstRun = seen.insert(handlerSuffix(record)).second;
      if (isSet(record, "doonlyfirstrun") && !firstRun) {
        if (isSet(record, "repeat")) startRunAtTimeTimer(record);
        continue;
      }
      runAtTimeWithSettingDic(record, true, firstRun);
    } else {
      // Not due yet: the date is worked out afresh and a new timer replaces the one set before the
      // sleep.
      startRunAtTimeTimer(record);
    }
  }
}

// --- after-seconds timers ----------------------------------------------------

void Timers::startRunAfterSecTimer(const std::string& handlerName) {
  stopRunAfterSecTimer(handlerName);
  auto it = runAfterSecHandlerToSecDic.find(handlerName);
  if (it == runAfterSecHandlerToSecDic.end()) return;
  AfterSecEntry& entry = it->second;
  // Set even when no timer follows, so a wait that never ends still counts as pending.
  entry.pending = true;
  if (auto interval = usableInterval(host::realValue(entry.sec)))
    entry.timer = desktop_.runLoop().addTimer(*interval, false,
                                              [this, handlerName] { runAfterSec(handlerName); });
}

// Keeps the entry with its seconds and user info; startRunAfterSecTimer and runAfterSec rely on
// finding it after this call.
void Timers::stopRunAfterSecTimer(const std::string& handlerName) {
  auto it = runAfterSecHandlerToSecDic.find(handlerName);
  if (it == runAfterSecHandlerToSecDic.end()) return;
  if (it->second.timer) desktop_.runLoop().cancelTimer(*it->second.timer);
  it->second.timer.reset();
  it->second.pending = false;
}

void Timers::runAfterSec(const std::string& handlerName) {
  // Clears the fired timer's id before the script runs, so a new wait the handler starts under the
  // same name is left alone.
  stopRunAfterSecTimer(handlerName);
  auto it = runAfterSecHandlerToSecDic.find(handlerName);
  if (it == runAfterSecHandlerToSecDic.end()) return;
  Value userInfo = it->second.userInfo;  // the handler may replace the entry
  runner_.doAppleScriptWithFunction("doAfterSec" + handlerName, List{std::move(userInfo)});
}

// --- idle timer ----------------------------------------------------------------

void Timers::startIdleTimer() {
  stopIdleTimer();
  // Tracks the request, not the platform timer: hasIdleTimer stays true for an interval too long
  // to be armed.
  idleRunning_ = true;
  if (auto interval = usableInterval(double(idleSec)))
    idleTimer_ = desktop_.runLoop().addTimer(*interval, true, [this] { doIdle(); });
}

void Timers::stopIdleTimer() {
  if (idleTimer_) desktop_.runLoop().cancelTimer(*idleTimer_);
  idleTimer_.reset();
  idleRunning_ = false;
}

void Timers::doIdle() {
  std::weak_ptr<bool> alive = alive_;
  desktop_.runLoop().post([this, alive] {
    // Posted work can outlast the object. The lock fails once alive_ is gone, and the flag covers
    // the time while the destructor is still running.
    auto a = alive.lock();
    if (a && *a) doIdleMain();
  });
}

void Timers::doIdleMain() {
  runner_.doAppleScriptWithFunction("doIdle");
}

}  // namespace lumetto::events
