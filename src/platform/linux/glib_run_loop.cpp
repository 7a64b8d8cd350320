// The GLib run loop.

#include "platform/linux/glib_run_loop.h"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace lumetto::platform::linux_desktop {

// The steady clock counts from an arbitrary start, so only the difference between two readings
// means anything. Setting the wall clock does not move it.
Seconds RealClock::monotonic() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void RealClock::sleepFor(Seconds s) {
  // A zero, negative, infinite or NaN wait returns at once, because only a finite positive one can
  // be handed to the standard sleep.
  if (s.count() > 0 && std::isfinite(s.count())) std::this_thread::sleep_for(s);
}

// Owned by `timers_`, while GLib holds a bare pointer to it as callback data. The unique_ptr keeps
// that address fixed when the map changes. Before a Timer is freed its source must be gone, and
// `source` is 0 when there is none to remove.
struct GlibRunLoop::Timer {
  GlibRunLoop* loop = nullptr;
  TimerId id = 0;
  bool repeating = false;
  bool calendar = false;
  WallTime when{};
  guint source = 0;
  int fd = -1;
  std::function<void()> fire;
};

// The constructing thread is recorded as the main thread, so the object has to be created on the
// thread that will run it.
GlibRunLoop::GlibRunLoop()
    : context_(g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      mainThread_(std::this_thread::get_id()) {}

GlibRunLoop::~GlibRunLoop() {
  for (auto& [id, t] : timers_) {
    if (t->source) g_source_remove(t->source);
    if (t->fd >= 0) ::close(t->fd);
  }
  // A wake-up still pending would run on the next loop of this context with us gone.
  posted_.underLock([this] {
    if (!wake_) return;
    g_source_destroy(wake_);
    g_source_unref(wake_);
    wake_ = nullptr;
  });
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

gboolean GlibRunLoop::onTimeout(gpointer data) {
  auto* t = static_cast<Timer*>(data);
  GlibRunLoop* loop = t->loop;
  TimerId id = t->id;
  bool repeating = t->repeating;
  // With `source` at 0, neither `fire` nor a cancel tries to remove a source that GLib is about to
  // drop itself.
  if (!repeating) t->source = 0;  // GLib removes it when we answer FALSE
  loop->fire(id);                 // may cancel (and free) the timer
  // Only the locals copied above are used here, since `t` may be freed by now. A repeating timer
  // goes on only if its callback did not cancel it.
  return repeating && loop->timers_.count(id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

TimerId GlibRunLoop::addTimer(Seconds interval, bool repeating, std::function<void()> fire) {
  auto t = std::make_unique<Timer>();
  t->loop = this;
  t->id = nextId_++;
  t->repeating = repeating;
  t->fire = std::move(fire);
  double ms = interval.count() * 1000;
  // A wait no applet can mean never fires (but can be cancelled).
  if (std::isfinite(ms) && ms < 4.0e9) {
    // Rounds to whole milliseconds: 0.0004 s becomes 0 and 0.0015 s becomes 2. The 4.0e9 limit
    // above keeps the result within 32 bits.
    guint delay = ms <= 0 ? 0 : guint(std::llround(ms));
    // A repeating timeout of 0 ms would be ready again on every turn and keep the loop spinning.
    if (repeating && delay == 0) delay = 1;
    t->source = g_timeout_add_full(G_PRIORITY_DEFAULT, delay, onTimeout, t.get(), nullptr);
  }
  TimerId id = t->id;
  timers_.emplace(id, std::move(t));
  return id;
}

// Splits the moment into seconds and nanoseconds since the epoch, so 1.5 s gives 1 and 500000000.
// A moment already past expires at once. The cancel flag makes a read fail with ECANCELED when the
// clock is set.
bool GlibRunLoop::armCalendar(Timer& t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.when.time_since_epoch()).count();
  if (ns <= 0) ns = 1;  // timerfd takes 0 as "disarm"
  itimerspec spec{};
  spec.it_value.tv_sec = time_t(ns / 1000000000);
  spec.it_value.tv_nsec = long(ns % 1000000000);
  return ::timerfd_settime(t.fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

gboolean GlibRunLoop::onTimerFd(gint fd, GIOCondition, gpointer data) {
  auto* t = static_cast<Timer*>(data);
  std::uint64_t expirations = 0;
  ssize_t n = ::read(fd, &expirations, sizeof expirations);
  if (n < 0 && errno == ECANCELED) {
    // The wall clock was set: arm again for the same moment, which may now be past.
    if (WallClock::now() < t->when && t->loop->armCalendar(*t)) return G_SOURCE_CONTINUE;
  } else if (n < 0) {
    return G_SOURCE_CONTINUE;  // spurious wake-up
  }
  GlibRunLoop* loop = t->loop;
  TimerId id = t->id;
  // Source and descriptor are cleared before `fire`, which frees the Timer, so nothing removes or
  // closes them a second time.
  t->source = 0;
  ::close(t->fd);
  t->fd = -1;
  loop->fire(id);
  return G_SOURCE_REMOVE;
}

TimerId GlibRunLoop::addCalendarTimer(WallTime when, std::function<void()> fire) {
  auto t = std::make_unique<Timer>();
  t->loop = this;
  t->id = nextId_++;
  t->calendar = true;
  t->when = when;
  t->fire = std::move(fire);
  t->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  // If the descriptor cannot be made or armed, the timer stays in the map without a source: it
  // never fires, but its id can still be cancelled.
  if (t->fd >= 0 && armCalendar(*t)) {
    t->source = g_unix_fd_add(t->fd, G_IO_IN, onTimerFd, t.get());
  } else if (t->fd >= 0) {
    ::close(t->fd);
    t->fd = -1;
  }
  TimerId id = t->id;
  timers_.emplace(id, std::move(t));
  return id;
}

// An unknown id, or that of a one-shot timer that has already fired, is ignored.
void GlibRunLoop::cancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->source) g_source_remove(it->second->source);
  if (it->second->fd >= 0) ::close(it->second->fd);
  timers_.erase(it);
}

void GlibRunLoop::fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->repeating) {
    auto f = it->second->fire;  // the timer may cancel itself while it runs
    f();
    return;
  }
  // A one-shot timer leaves the map before its callback runs, so the callback may cancel its own
  // id or add new timers freely.
  auto f = std::move(it->second->fire);
  timers_.erase(it);
  f();
}

gboolean GlibRunLoop::onPosted(gpointer data) {
  auto* loop = static_cast<GlibRunLoop*>(data);
  loop->posted_.underLock([loop] {
    // Cleared before the tasks run, so that a task posted meanwhile schedules a new wake-up
    // instead of relying on this one.
    loop->wakeScheduled_ = false;
    if (loop->wake_) g_source_unref(loop->wake_);
    loop->wake_ = nullptr;
  });
  while (loop->posted_.runOne()) {
  }
  return G_SOURCE_REMOVE;
}

void GlibRunLoop::post(std::function<void()> task) {
  // The second argument works on the wake-up fields that the queue's lock guards. One pending
  // wake-up serves any number of posts, as `onPosted` drains the queue.
  posted_.push(std::move(task), [this] {
    if (wakeScheduled_) return;
    wakeScheduled_ = true;
    // Kept until it ran, so that the destructor can take it back.
    wake_ = g_idle_source_new();
    // Idle sources default to a lower priority, at which busy timers could hold posted tasks back.
    g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
    g_source_set_callback(wake_, onPosted, this, nullptr);
    g_source_attach(wake_, context_);
  });
}

void GlibRunLoop::postAndWait(std::function<void()> task) {
  postAndWaitOn(*this, std::move(task));
}

void GlibRunLoop::runPostedUntil(const std::function<bool()>& done) {
  posted_.runUntil(done);
}

static gboolean setFlag(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

bool GlibRunLoop::runUntil(const std::function<bool()>& done, Seconds timeout) {
  bool timedOut = false;
  // The guard also wakes the blocking iteration below, which could otherwise sleep past the
  // timeout when nothing else happens.
  guint guard = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(std::max(0.0, timeout.count() * 1000)),
                                   setFlag, &timedOut, nullptr);
  while (!done() && !timedOut) g_main_context_iteration(context_, TRUE);
  // After a timeout the guard has removed itself through `setFlag`, and its id must not be removed
  // again. Otherwise it has to go, because it points at a local variable.
  if (!timedOut) g_source_remove(guard);
  return done();
}

void GlibRunLoop::run() {
  g_main_loop_run(loop_);
}
void GlibRunLoop::stop() {
  g_main_loop_quit(loop_);
}

}  // namespace lumetto::platform::linux_desktop
