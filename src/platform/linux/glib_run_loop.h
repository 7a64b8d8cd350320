// The real desktop's run loop: the GLib main loop. Relative timers are GLib timeouts;
// calendar timers are timer descriptors on the real-time clock, absolute and cancelled
// when the clock is set, so they fire at the right wall-clock moment after a suspend or a
// clock change.
#pragma once

#include <functional>
#include <map>
#include <thread>

#include <glib.h>

#include "platform/posted_tasks.h"
#include "platform/run_loop.h"

namespace lumetto::platform::linux_desktop {

class RealClock final : public Clock {
 public:
  WallTime now() const override { return WallClock::now(); }
  Seconds monotonic() const override;
  void sleepFor(Seconds s) override;
};

class GlibRunLoop final : public RunLoop {
 public:
  GlibRunLoop();
  ~GlibRunLoop() override;
  GlibRunLoop(const GlibRunLoop&) = delete;
  GlibRunLoop& operator=(const GlibRunLoop&) = delete;

  TimerId addTimer(Seconds interval, bool repeating, std::function<void()> fire) override;
  TimerId addCalendarTimer(WallTime when, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;
  void post(std::function<void()> task) override;
  void postAndWait(std::function<void()> task) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void runPostedUntil(const std::function<bool()>& done) override;
  void run() override;
  void stop() override;

  // Runs the loop until `done` holds or `timeout` passed; answers whether it holds.
  bool runUntil(const std::function<bool()>& done, Seconds timeout);

 private:
  struct Timer;
  static gboolean onTimeout(gpointer data);
  static gboolean onTimerFd(gint fd, GIOCondition condition, gpointer data);
  static gboolean onPosted(gpointer data);
  bool armCalendar(Timer& t);
  void fire(TimerId id);

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id mainThread_;
  std::map<TimerId, std::unique_ptr<Timer>> timers_;
  TimerId nextId_ = 1;
  PostedTasks posted_;
  // Both only under the queue's lock.
  bool wakeScheduled_ = false;
  GSource* wake_ = nullptr;
};

}  // namespace lumetto::platform::linux_desktop
