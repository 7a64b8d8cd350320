// The GLib run loop: timers, calendar timers and work handed over from other threads.
// Real time passes here, so every wait is for a condition, bounded generously.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/linux/glib_run_loop.h"

namespace lumetto::platform::linux_desktop {
namespace {

// Starts timers, wall-clock timers and posted closures on a real GlibRunLoop and checks which of
// them ran, in what order and on which thread. Each test makes its own loop, and the callbacks
// write into the test's locals by reference. A runUntil condition reads those same locals, so the
// main thread sees a result only by running the loop.
constexpr Seconds kBound{10};

TEST(GlibRunLoop, TimersFireInTheirOrderAndCancelledOnesNever) {
  GlibRunLoop loop;
  std::vector<int> fired;
  // Due first, at 10 ms: if cancelling failed, fired would fill up as {0, 1} instead of {1, 2}.
  // The other two are added in the reverse of their due order.
  TimerId cancelled = loop.addTimer(Seconds(0.01), false, [&] { fired.push_back(0); });
  loop.addTimer(Seconds(0.03), false, [&] { fired.push_back(2); });
  loop.addTimer(Seconds(0.02), false, [&] { fired.push_back(1); });
  loop.cancelTimer(cancelled);
  ASSERT_TRUE(loop.runUntil([&] { return fired.size() == 2; }, kBound));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST(GlibRunLoop, ARepeatingTimerCanCancelItself) {
  GlibRunLoop loop;
  int count = 0;
  // Declared ahead of the lambda, which reads it by reference once addTimer's result is stored.
  TimerId id = 0;
  id = loop.addTimer(Seconds(0.001), true, [&] {
    if (++count == 3) loop.cancelTimer(id);
  });
  bool later = false;
  // Fifty periods of 1 ms leave ample room for a fourth tick, which would show in count.
  loop.addTimer(Seconds(0.05), false, [&] { later = true; });
  ASSERT_TRUE(loop.runUntil([&] { return later; }, kBound));
  EXPECT_EQ(count, 3);
}

TEST(GlibRunLoop, CalendarTimersFireAtTheirWallClockMoment) {
  GlibRunLoop loop;
  bool past = false, soon = false;
  WallTime start = WallClock::now();
  loop.addCalendarTimer(start - std::chrono::seconds(5), [&] { past = true; });
  loop.addCalendarTimer(start + std::chrono::milliseconds(30), [&] { soon = true; });
  ASSERT_TRUE(loop.runUntil([&] { return past && soon; }, kBound));
  EXPECT_GE(WallClock::now(), start + std::chrono::milliseconds(30));
}

TEST(GlibRunLoop, AbsurdIntervalsNeverFireAndCanBeCancelled) {
  GlibRunLoop loop;
  bool fired = false;
  TimerId nan = loop.addTimer(Seconds(std::nan("")), false, [&] { fired = true; });
  TimerId huge = loop.addTimer(Seconds(1e300), true, [&] { fired = true; });
  bool done = false;
  loop.addTimer(Seconds(0.01), false, [&] { done = true; });
  ASSERT_TRUE(loop.runUntil([&] { return done; }, kBound));
  EXPECT_FALSE(fired);
  loop.cancelTimer(nan);
  loop.cancelTimer(huge);
}

TEST(GlibRunLoop, WorkFromOtherThreadsRunsOnTheMainThread) {
  GlibRunLoop loop;
  std::atomic<int> onMain{0};
  std::thread::id main = std::this_thread::get_id();
  std::thread worker([&] {
    // Adds 1 for each closure run on the main thread. With the 1000 below, only 100 + 1000 gives
    // 1100.
    for (int i = 0; i < 100; ++i) loop.post([&] { onMain += std::this_thread::get_id() == main; });
    loop.postAndWait([&] { onMain += 1000 * (std::this_thread::get_id() == main); });
  });
  ASSERT_TRUE(loop.runUntil([&] { return onMain == 1100; }, kBound));
  // Joined after the loop has run, because the worker's postAndWait needs it.
  worker.join();
  // Posted work also runs inside the terminate-later wait.
  bool answered = false;
  std::thread late([&] { loop.post([&] { answered = true; }); });
  loop.runPostedUntil([&] { return answered; });
  late.join();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
