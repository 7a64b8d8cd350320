// The main thread's run loop: timers, work handed over from other threads, and the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumetto::platform {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;
using Seconds = std::chrono::duration<double>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  // Time that does not move while the machine sleeps or the wall clock is set.
  virtual Seconds monotonic() const = 0;
  // The system's blocking waits; a virtual clock moves forward instead of sleeping.
  virtual void sleepFor(Seconds s) = 0;
};

using TimerId = std::uint64_t;

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Timers fire on the main thread. A repeating timer fires every `interval` until
  // cancelled. Cancelling an unknown or fired one-shot timer does nothing.
  virtual TimerId addTimer(Seconds interval, bool repeating, std::function<void()> fire) = 0;
  // Fires at a wall-clock moment, also after the clock was set or the machine slept.
  virtual TimerId addCalendarTimer(WallTime when, std::function<void()> fire) = 0;
  virtual void cancelTimer(TimerId id) = 0;
  // From any thread: run `task` on the main thread soon. postAndWait blocks the calling
  // thread until it ran (it runs at once when called on the main thread).
  virtual void post(std::function<void()> task) = 0;
  virtual void postAndWait(std::function<void()> task) = 0;
  virtual bool isMainThread() const = 0;
  // Runs only posted tasks until `done` holds: the platform's terminate-later wait.
  virtual void runPostedUntil(const std::function<bool()>& done) = 0;
  virtual void run() = 0;
  virtual void stop() = 0;
};

}  // namespace lumetto::platform
