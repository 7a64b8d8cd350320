// The simulated run loop and clock. With a virtual clock nothing waits: advance() moves
// time and fires due timers in order of (due time, order of arming), each with the clock
// set to its due time. With the real clock, run() waits for the next timer or task.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "platform/posted_tasks.h"
#include "platform/run_loop.h"

namespace lumetto::platform::sim {

class SimClock final : public Clock {
 public:
  SimClock(bool isVirtual, WallTime start) : virtual_(isVirtual), start_(start) {}
  WallTime now() const override;
  Seconds monotonic() const override;
  void sleepFor(Seconds s) override;

  bool isVirtual() const { return virtual_; }
  // Virtual clock only.
  void setMonotonic(Seconds t) { mono_ = t; }
  // The machine slept: the wall clock moves, the monotonic clock does not.
  void shiftWall(Seconds s) { wallShift_ += s; }

 private:
  bool virtual_;
  WallTime start_;
  Seconds mono_{0};
  Seconds wallShift_{0};
  std::chrono::steady_clock::time_point realStart_ = std::chrono::steady_clock::now();
};

class SimRunLoop final : public RunLoop {
 public:
  explicit SimRunLoop(SimClock& clock);

  TimerId addTimer(Seconds interval, bool repeating, std::function<void()> fire) override;
  TimerId addCalendarTimer(WallTime when, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;
  void post(std::function<void()> task) override;
  void postAndWait(std::function<void()> task) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void runPostedUntil(const std::function<bool()>& done) override;
  void run() override;
  void stop() override;

  // Driver: virtual clock only. Fires everything due up to now + s.
  void advance(Seconds s);
  // Driver: the machine sleeps `s` and wakes. The wall clock moves and the monotonic
  // clock does not; `onWake` (the wake notification) runs before any timer that came due
  // during the sleep fires.
  void sleepAndWake(Seconds s, const std::function<void()>& onWake);
  // Runs the tasks posted so far (and those they post).
  void drainPosted();
  std::size_t pendingTimerCount() const { return timers_.size(); }
  // Seconds until the next timer is due, if any (monotonic).
  std::optional<Seconds> nextDue() const;
  bool stopped() const { return stopped_; }

 private:
  struct Timer {
    Seconds due{0};      // monotonic, for relative timers
    WallTime wallDue{};  // for calendar timers
    bool calendar = false;
    Seconds interval{0};
    bool repeating = false;
    std::uint64_t order = 0;
    std::function<void()> fire;
  };
  Seconds dueOf(const Timer& t) const;
  // The earliest timer due at or before `limit`, or 0.
  TimerId earliestDue(Seconds limit) const;
  void fire(TimerId id);

  SimClock& clock_;
  std::thread::id mainThread_;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
  std::uint64_t nextOrder_ = 1;
  PostedTasks posted_;
  std::atomic<bool> stopped_{false};
};

}  // namespace lumetto::platform::sim
