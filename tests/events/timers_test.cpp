// At-time, after-seconds and idle timers, and the wake from sleep, on the virtual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "events/timers.h"
#include "tests/events/events_support.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::utc;

// Defines dump() before the test's own Lua, which uses it to print records as one line.
std::string script(const std::string& body) {
  return std::string(testing::kLuaDump) + body;
}

// Signed: the result is negative when b lies before a, so callers that need a waiting time have to
// clamp it.
double secondsFrom(platform::WallTime a, platform::WallTime b) {
  return std::chrono::duration_cast<platform::Seconds>(b - a).count();
}

// Results handed out one per reopen, so a test can return records at moments it picks.
constexpr char kReopenResults[] = R"LUA(
results = results or {}
local served = 0
function doReopen()
  served = served + 1
  return results[served]
end
)LUA";

// Time records name local hours and minutes, while the tests expect moments made with utc(). The
// guard holds the zone at UTC for as long as the fixture lives, so the two agree on any machine.
class TimersTest : public ::testing::Test {
 protected:
  testing::ZoneGuard zone_{"UTC"};
};

// Arms one record at a set wall time, checks the moment worked out for it, then runs the clock up
// to and past that moment to see a single call.
TEST_F(TimersTest, AtTimeFiresAtTheMomentOfItsTimeRecord) {
  struct Case {
    const char* what;
    platform::WallTime armedAt;
    const char* time;
    platform::WallTime fires;
  };
  // Fields the record leaves out are taken from the moment of arming. If the result has passed,
  // the unit above the largest given field is stepped: {minute = 0} at 10:15:20 gives 10:00:20,
  // which is over, so 11:00:20. A moment in the current second does not count as passed. With a
  // year given there is nothing left to step, so {year = 2020, month = 5} stays in the past and is
  // called at once.
  const Case cases[] = {
      {"later today", utc(2026, 1, 31, 8, 0, 0), "{hour = 9, minute = 30, second = 0}",
       utc(2026, 1, 31, 9, 30, 0)},
      {"passed today: tomorrow", utc(2026, 1, 31, 10, 0, 0), "{hour = 9, minute = 30, second = 0}",
       utc(2026, 2, 1, 9, 30, 0)},
      {"minute keeps the seconds, steps an hour", utc(2026, 1, 31, 10, 15, 20), "{minute = 0}",
       utc(2026, 1, 31, 11, 0, 20)},
      {"second steps a minute", utc(2026, 1, 31, 10, 15, 20), "{second = 0}",
       utc(2026, 1, 31, 10, 16, 0)},
      {"day steps a month", utc(2026, 3, 15, 10, 15, 20), "{day = 1}", utc(2026, 4, 1, 10, 15, 20)},
      {"this very second", utc(2026, 1, 31, 10, 15, 20), "{second = 20}",
       utc(2026, 1, 31, 10, 15, 20)},
      {"empty: now", utc(2026, 1, 31, 10, 15, 20), "lumetto.record{}",
       utc(2026, 1, 31, 10, 15, 20)},
      {"year in the past", utc(2026, 1, 31, 10, 15, 20), "{year = 2020, month = 5}",
       utc(2020, 5, 31, 10, 15, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppletHarness h(script(std::string(R"LUA(
function doRun() return {doattime = {handler = "Alarm", time = )LUA") +
                           c.time + R"LUA(}} end
function doAtTimeAlarm(lateness, wake, first, record)
  print(string.format("alarm %s %d %d %s", lateness > 0 and "late" or "early", wake, first,
    dump(record.handler)))
end
)LUA"));
    // The clock has to be set before start, because doRun arms the timer and its moment is worked
    // out from the current time.
    testing::setWallClock(h, c.armedAt);
    h.start();
    // A reference to the live table, so the same name shows the entry before the call and its
    // absence afterwards.
    auto& table = h.delegate().timers().runAtTimeDicToTimerDic;
    ASSERT_THAT(table, SizeIs(1));
    EXPECT_EQ(table[0].fireDate, c.fires);
    // The case with a past year would give a negative wait, which must not be used to advance the
    // clock.
    double wait = std::max(0.0, secondsFrom(c.armedAt, c.fires));
    if (wait > 0) {
      h.advance(wait - 0.01);
      EXPECT_THAT(h.printed(), IsEmpty());
    }
    // Together with the step above, this ends 0.01 seconds after the moment, so the lateness is
    // above zero. The call reports no wake and a first run, and the record, which does not repeat,
    // is gone.
    h.advance(0.02);
    EXPECT_THAT(h.printed(), ElementsAre("alarm late 0 1 Alarm"));
    EXPECT_THAT(table, IsEmpty());
  }
}

// A record is known by what it contains, not by being the same Lua table. Key order and the kind
// of number do not matter, so {hour = 12.0} cancels what {hour = 12} armed.
TEST_F(TimersTest, AtTimeRecordsAreKeyedByContent) {
  // The reopen helper reads the global results when it is called, so a script can fill the list
  // after the helper has been defined. The other tests with this prefix rely on the same thing.
  AppletHarness h(script(std::string(kReopenResults) + R"LUA(
local alarm = {handler = "A", time = {hour = 12, minute = 0}}
results = {
  {doattime = alarm},
  {doattime = {time = {minute = 0, hour = 12}, handler = "A"}},
  -- numbers are equal by value, whatever their kind
  {canceldoattime = {handler = "A", time = {hour = 12.0, minute = 0.0}}},
  -- start is applied before cancel
  {doattime = alarm, canceldoattime = alarm},
}
function doAtTimeA() print("fired") end
)LUA"));
  testing::setWallClock(h, utc(2026, 1, 31, 10, 0, 0));
  h.start();
  auto& table = h.delegate().timers().runAtTimeDicToTimerDic;
  auto& app = h.desktop().simApp();
  app.reopen();
  EXPECT_THAT(table, SizeIs(1));
  app.reopen();
  EXPECT_THAT(table, SizeIs(1)) << "the same record again replaces the first";
  app.reopen();
  EXPECT_THAT(table, IsEmpty());
  // This result both starts and cancels the same record. Since the start is applied first, nothing
  // stays armed; the other order would leave a timer behind.
  app.reopen();
  EXPECT_THAT(table, IsEmpty());
  // Two days take the clock past noon twice, so a platform timer left running without a table
  // entry would show itself.
  h.advance(2 * 86400);
  EXPECT_THAT(h.printed(), IsEmpty());
}

// Two hard cases for repeating records: a handler that cancels its own record while it runs, and a
// record whose next moment is in the past each time it is armed.
TEST_F(TimersTest, RepeatingTimerSurvivesItsOwnCancelAndAPastYearDoesNotSpin) {
  AppletHarness h(script(std::string(kReopenResults) + R"LUA(
local hourly = {handler = "Hourly", ["repeat"] = 1, time = {minute = 0, second = 0}}
local stuck = {handler = "Stuck", ["repeat"] = 1, time = {year = 2020}}
count = 0
function doRun() return {doattime = hourly} end
function doAtTimeHourly(lateness, wake, first, record)
  print("hourly " .. wake .. first .. " " .. record["repeat"])
  return {canceldoattime = hourly}
end
function doAtTimeStuck() count = count + 1 end
function doAfterSecReport() print("stuck " .. count) end
results = {
  {doattime = stuck},
  {canceldoattime = stuck, doaftersec = {handler = "Report", sec = 1}},
}
)LUA"));
  testing::setWallClock(h, utc(2026, 1, 31, 10, 30, 0));
  h.start();
  // From 10:30 this passes 11:00 and 12:00. Both calls return a cancel for the record, yet it is
  // armed again for 13:00, so a handler's result does not stop the repeat it belongs to.
  h.advance(2 * 3600 + 1);
  EXPECT_THAT(h.printed(), ElementsAre("hourly 01 1", "hourly 01 1"));
  ASSERT_THAT(h.delegate().timers().runAtTimeDicToTimerDic, SizeIs(1));
  EXPECT_EQ(h.delegate().timers().runAtTimeDicToTimerDic[0].fireDate, utc(2026, 1, 31, 13, 0, 0));

  // A record whose next moment is always past fires again at once after every call, yet
  // time still moves and other sources are served.
  h.clearOutput();
  h.desktop().simApp().reopen();
  h.advance(0.01);
  // Cancels the stuck record and arms a report one second later, by which time the count can no
  // longer grow.
  h.desktop().simApp().reopen();
  h.advance(2);
  ASSERT_THAT(h.printed(), SizeIs(1));
  // Skips the six characters of "stuck " to read the number of calls.
  int calls = std::stoi(h.printed()[0].substr(6));
  // The record was live for 0.01 seconds. The lower bound shows that it keeps repeating; the upper
  // one allows 100 calls spaced 0.1 milliseconds apart and one more at the edge.
  EXPECT_GE(calls, 10);
  EXPECT_LE(calls, 101);
}

// Calls the timer's function directly while the wall clock still stands before noon, as happens
// when the clock is set back under a running timer.
TEST_F(TimersTest, AtTimeCallWaitsOnlyForASmallEarlyGap) {
  // The platform timer fires ahead of the wall clock (it was set back): a short gap is
  // waited for, a long one is not slept through but armed again.
  struct Case {
    const char* what;
    double early;
    bool calledAtOnce;
  };
  const Case cases[] = {{"20 ms early", 0.02, true}, {"an hour early", 3600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppletHarness h(script(R"LUA(
function doRun() return {doattime = {handler = "Noon", time = {hour = 12, minute = 0, second = 0}}} end
function doAtTimeNoon(lateness) print(lateness > 0 and lateness < 0.01 and "on time" or "late") end
)LUA"));
    testing::setWallClock(
        h, utc(2026, 1, 31, 12, 0, 0) - std::chrono::duration_cast<platform::WallClock::duration>(
                                            platform::Seconds(c.early)));
    h.start();
    auto& timers = h.delegate().timers();
    ASSERT_THAT(timers.runAtTimeDicToTimerDic, SizeIs(1));
    // A copy, because the call below may remove the entry from the table and a reference into it
    // would then dangle.
    host::Record record = timers.runAtTimeDicToTimerDic[0].record;
    platform::Seconds monoBefore = h.desktop().clock().monotonic();
    timers.runAtTime(record);
    if (c.calledAtOnce) {
      // The 20 milliseconds are waited out inside the call, so the handler sees a lateness just
      // above zero, and the finished record leaves the table.
      EXPECT_THAT(h.printed(), ElementsAre("on time"));
      EXPECT_THAT(timers.runAtTimeDicToTimerDic, IsEmpty());
    } else {
      EXPECT_THAT(h.printed(), IsEmpty());
      EXPECT_EQ(h.desktop().clock().monotonic(), monoBefore) << "the main thread never blocked";
      EXPECT_THAT(timers.runAtTimeDicToTimerDic, SizeIs(1));
    }
    // Passes noon in both cases. The early call must not be followed by a second one, and the
    // record that was armed again must now come on time.
    h.advance(2 * 3600);
    EXPECT_THAT(h.printed(), ElementsAre("on time"));
  }
}

// Goes through the life of after-seconds timers: arming, replacing by handler name, cancelling
// with zero, and records without a handler or without seconds, which arm nothing.
TEST_F(TimersTest, AfterSecondsArmsReplacesAndCancels) {
  // Keys are matched in any letter case and seconds may be text. If there is no userInfo, the
  // handler gets the whole record with its keys in lower case, as the "plain" timer shows. The
  // space in "tick 2" becomes an underscore in the function name.
  AppletHarness h(script(std::string(kReopenResults) + R"LUA(
results = {
  {doaftersec = {handler = "tick 2", sec = 5, userInfo = {n = 1}}},
  {doaftersec = {handler = "tick 2", sec = "5", userInfo = {n = 2}}},
  {doaftersec = {Handler = "plain", SEC = 2, Extra = "x"}},
  {doaftersec = {handler = "plain", sec = 2}},
  {doaftersec = {handler = "plain", sec = 0}},
  {doaftersec = {sec = 1}},
  {doaftersec = {handler = "nosec"}},
}
function doAfterSectick_2(info) print("tick " .. dump(info)) end
function doAfterSecplain(info) print("plain " .. dump(info)) end
function doAfterSecnosec() print("nosec") end
)LUA"));
  h.start();
  auto& app = h.desktop().simApp();
  app.reopen();
  h.advance(3);
  app.reopen();  // replaces the pending one and restarts its interval
  // 7.9 seconds after the first arming, the original 5-second timer would long have fired. The
  // silence shows that it was replaced, and the single line that follows carries the second
  // record's n=2.
  h.advance(4.9);
  EXPECT_THAT(h.printed(), IsEmpty());
  h.advance(0.2);
  EXPECT_THAT(h.printed(), ElementsAre("tick {n=2}"));

  h.clearOutput();
  app.reopen();
  h.advance(2.5);
  EXPECT_THAT(h.printed(), ElementsAre("plain {extra=x,handler=plain,sec=2}"));

  h.clearOutput();
  app.reopen();
  // Halfway through the 2 seconds, so the zero that follows has a pending timer to cancel.
  h.advance(1);
  app.reopen();  // sec 0: cancels
  app.reopen();  // no handler
  app.reopen();  // no sec
  h.advance(10);
  EXPECT_THAT(h.printed(), IsEmpty());
  // A cancelled handler keeps its entry in the table and is just marked as not pending, so test
  // that flag and not whether the name is present.
  EXPECT_FALSE(h.delegate().timers().runAfterSecHandlerToSecDic.at("plain").pending);
}

// Two timers whose names differ by the prefix "NSTimer=" must not share an entry. They fire after
// 3 and 5 seconds, each with its own information, and the equals sign turns into an underscore in
// the function name.
TEST_F(TimersTest, AfterSecondsKeepsOneEntryPerHandlerName) {
  // A handler may be named like another's derived keys; each keeps its own timer and info.
  AppletHarness h(script(R"LUA(
function doRun()
  lumetto.cmd.applyHandlerResult{doaftersec = {handler = "x", sec = 5, userinfo = "for x"}}
  return {doaftersec = {handler = "NSTimer=x", sec = 3, userinfo = "for NSTimer=x"}}
end
function doAfterSecx(info) print("x: " .. info) end
function doAfterSecNSTimer_x(info) print("NSTimer_x: " .. info) end
)LUA"));
  h.start();
  h.advance(6);
  EXPECT_THAT(h.printed(), ElementsAre("NSTimer_x: for NSTimer=x", "x: for x"));
}

// Intervals that no clock can hold must neither fire at once through a failed conversion nor be
// refused. They count as pending and can be cancelled like others.
TEST_F(TimersTest, SecondsThatAreNoNumberOrHugeNeverFireAndCanBeCancelled) {
  // In Lua 0/0 gives a value that is no number and 1/0 gives infinity, while 1e300 is finite but
  // far beyond what a clock duration can hold. At the other end, 1e-9 is shorter than the shortest
  // interval allowed.
  AppletHarness h(script(std::string(kReopenResults) + R"LUA(
results = {
  {doaftersec = {handler = "nan", sec = 0/0}, idlesec = 1/0},
  {doaftersec = {handler = "huge", sec = 1e300}},
  {doaftersec = {handler = "nan", sec = 0}},
  {doaftersec = {handler = "rapid", sec = 1e-9}},
  {doaftersec = {handler = "report", sec = 0.01}},
  {doaftersec = {handler = "rapid", sec = 0}},
}
count = 0
function doAfterSecnan() print("nan fired") end
function doAfterSechuge() print("huge fired") end
function doIdle() print("idle") end
function doAfterSecrapid() count = count + 1; return {doaftersec = {handler = "rapid", sec = 1e-9}} end
function doAfterSecreport() print(count) end
)LUA"));
  h.start();
  auto& timers = h.delegate().timers();
  auto& app = h.desktop().simApp();
  app.reopen();
  app.reopen();
  EXPECT_TRUE(timers.runAfterSecHandlerToSecDic.at("nan").pending);
  EXPECT_TRUE(timers.hasIdleTimer());
  // About 115 days, long enough to show up a huge interval that was cut down to some moderate one.
  h.advance(1e7);
  EXPECT_THAT(h.printed(), IsEmpty());
  app.reopen();
  EXPECT_FALSE(timers.runAfterSecHandlerToSecDic.at("nan").pending);

  // A handler that re-arms itself at once is called at most once per shortest interval,
  // so time moves on and the other timers come.
  app.reopen();
  app.reopen();
  // The report comes after 0.01 seconds, and the advance goes a little beyond it. Without a
  // shortest interval, the handler that arms itself again could keep the clock from getting there.
  h.advance(0.02);
  ASSERT_THAT(h.printed(), SizeIs(1));
  int calls = std::stoi(h.printed()[0]);
  // The same bounds as for the stuck at-time record: 0.01 seconds hold 100 intervals of 0.1
  // milliseconds, and one more call may fall on the edge.
  EXPECT_GE(calls, 10);
  EXPECT_LE(calls, 101);
  app.reopen();
  EXPECT_FALSE(timers.runAfterSecHandlerToSecDic.at("rapid").pending);
}

// The idle timer starts with the first idlesec, takes a new interval from a later one, also given
// as text, and stops at zero.
TEST_F(TimersTest, IdleCallsEveryIntervalUntilStopped) {
  AppletHarness h(script(std::string(kReopenResults) + R"LUA(
results = {{idlesec = 5}, {idlesec = "2"}, {idlesec = 0}}
function doIdle() print("idle") end
)LUA"));
  h.start();
  h.advance(30);
  EXPECT_THAT(h.printed(), IsEmpty()) << "no idle timer before an idlesec";
  auto& app = h.desktop().simApp();
  app.reopen();
  // Calls come at 5, 10 and 15 seconds; the extra half second keeps the check away from the edge.
  h.advance(15.5);
  EXPECT_THAT(h.printed(), SizeIs(3));
  h.clearOutput();
  app.reopen();
  // The new interval gives calls after 2 and 4 seconds. The old 5-second timer would be due again
  // right at the end of these 4.5 seconds, so a third line would mean that it was still running.
  h.advance(4.5);
  EXPECT_THAT(h.printed(), SizeIs(2));
  h.clearOutput();
  app.reopen();
  h.advance(60);
  EXPECT_THAT(h.printed(), IsEmpty());
}

// Sleeps through the moments of three records and checks the order of calls on waking, which
// records are called or only armed again, and that after-seconds timers do not count the time
// asleep.
TEST_F(TimersTest, WakeCallsOverdueTimersFirstAndCollapsesFirstRuns) {
  // Each record is applied by a call of its own, since one handler result has room for a single
  // doattime. The records a, b and c share the handler Ring and differ in tag and time, which
  // makes them separate entries.
  AppletHarness h(script(R"LUA(
function at(tag, h, m, more)
  local r = {handler = "Ring", tag = tag, time = {hour = h, minute = m, second = 0}}
  for k, v in pairs(more or {}) do r[k] = v end
  lumetto.cmd.applyHandlerResult{doattime = r}
end
function doRun()
  at("a", 11, 0, {doonlyfirstrun = 1, ["repeat"] = 1})
  at("b", 11, 30, {doonlyfirstrun = 1, ["repeat"] = 1})
  at("c", 11, 45, {doonlyfirstrun = 1})
  at("later", 13, 0)
  return {nsworkspacenotificationlist = {"NSWorkspaceDidWakeNotification"},
          doaftersec = {handler = "Mono", sec = 600}}
end
function doAtTimeRing(lateness, wake, first, record)
  print(string.format("%s wake=%d first=%d late=%d", record.tag, wake, first, math.floor(lateness)))
end
function doNSWorkspaceDidWakeNotification() print("did wake") end
function doAfterSecMono() print("mono") end
)LUA"));
  testing::setWallClock(h, utc(2026, 1, 31, 10, 0, 0));
  h.start();
  // The wall clock goes from 10:00 to 12:00. Record a, due at 11:00, is called 3600 seconds late.
  // With doonlyfirstrun the others for the same handler are not called by the walk: b repeats and
  // moves to the next day, while c does not repeat, stays armed and then fires by itself, 900
  // seconds late. The record for 13:00 is not yet due and is left alone.
  h.desktop().sleepAndWake(2 * 3600);
  // The walk runs first (its observer came first), then the script's own observer; the
  // record left in place fires by itself afterwards, without the wake flag.
  EXPECT_THAT(h.printed(),
              ElementsAre("a wake=1 first=1 late=3600", "did wake", "c wake=0 first=1 late=900"));
  auto& table = h.delegate().timers().runAtTimeDicToTimerDic;
  // Collected by tag, so the checks do not depend on the order of entries in the table.
  std::map<std::string, platform::WallTime> next;
  for (const auto& e : table) next[*e.record.find("tag")->text()] = e.fireDate;
  EXPECT_EQ(next.at("a"), utc(2026, 2, 1, 11, 0, 0));
  EXPECT_EQ(next.at("b"), utc(2026, 2, 1, 11, 30, 0)) << "re-armed, not called";
  EXPECT_EQ(next.at("later"), utc(2026, 1, 31, 13, 0, 0));
  EXPECT_FALSE(next.count("c"));

  // The monotonic clock did not move during the sleep.
  h.clearOutput();
  // 599 and then 2 seconds straddle the 600 of the timer. Had the two hours asleep been counted,
  // it would have fired on waking.
  h.advance(599);
  EXPECT_THAT(h.printed(), IsEmpty());
  h.advance(2);
  EXPECT_THAT(h.printed(), ElementsAre("mono"));
}

// Both records are overdue on waking, and the earlier one's handler cancels the later one. The
// walk must look at the live table before each call, not just at the entries that were overdue
// when it began.
TEST_F(TimersTest, WakeSkipsARecordCancelledByAnEarlierCallOfTheWalk) {
  // second is a global, so doRun arms and the first handler cancels the very same record.
  AppletHarness h(script(R"LUA(
second = {handler = "Second", time = {hour = 11, minute = 0, second = 0}}
function doRun()
  lumetto.cmd.applyHandlerResult{doattime = {handler = "First", time = {hour = 10, minute = 30, second = 0}}}
  return {doattime = second}
end
function doAtTimeFirst() print("first"); return {canceldoattime = second} end
function doAtTimeSecond() print("second") end
)LUA"));
  testing::setWallClock(h, utc(2026, 1, 31, 10, 0, 0));
  h.start();
  h.desktop().sleepAndWake(3 * 3600);
  // Another day passes, so a cancelled record that was armed again by mistake would be called
  // here.
  h.advance(86400);
  EXPECT_THAT(h.printed(), ElementsAre("first"));
  EXPECT_THAT(h.delegate().timers().runAtTimeDicToTimerDic, IsEmpty());
}

}  // namespace
}  // namespace lumetto
