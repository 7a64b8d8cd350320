// The simulated run loop.

#include "platform/sim/sim_run_loop.h"

#include <cmath>

namespace lumetto::platform::sim {

namespace {
// A wait that no applet can mean: such timers never fire (but can be cancelled).
constexpr double kNever = 1e15;

// Negative waits become 0, while NaN, infinities and anything above kNever become kNever. Later
// arithmetic on due times therefore works with finite numbers.
Seconds sanitizedInterval(Seconds s) {
  double v = s.count();
  if (!std::isfinite(v) || v > kNever) return Seconds(kNever);
  return Seconds(v < 0 ? 0 : v);
}
}  // namespace

WallTime SimClock::now() const {
  if (!virtual_)
    return WallClock::now() + std::chrono::duration_cast<WallClock::duration>(wallShift_);
  // In virtual mode the wall clock follows the monotonic time, so advancing one moves both. The
  // wall shift is left out of monotonic(), so it brings calendar timers nearer but not interval
  // timers.
  return start_ + std::chrono::duration_cast<WallClock::duration>(mono_ + wallShift_);
}

Seconds SimClock::monotonic() const {
  if (!virtual_) return std::chrono::steady_clock::now() - realStart_;
  return mono_;
}

void SimClock::sleepFor(Seconds s) {
  // Written as a negation so that NaN returns here as well.
  if (!(s.count() > 0)) return;
  if (virtual_) {
    mono_ += sanitizedInterval(s);
    return;
  }
  std::this_thread::sleep_for(s);
}

SimRunLoop::SimRunLoop(SimClock& clock) : clock_(clock), mainThread_(std::this_thread::get_id()) {}

TimerId SimRunLoop::addTimer(Seconds interval, bool repeating, std::function<void()> fire) {
  Timer t;
  t.interval = sanitizedInterval(interval);
  t.due = clock_.monotonic() + t.interval;
  t.repeating = repeating;
  // The order number settles which of two timers due at the same moment fires first.
  t.order = nextOrder_++;
  t.fire = std::move(fire);
  TimerId id = nextId_++;
  timers_.emplace(id, std::move(t));
  return id;
}

TimerId SimRunLoop::addCalendarTimer(WallTime when, std::function<void()> fire) {
  Timer t;
  t.calendar = true;
  t.wallDue = when;
  t.order = nextOrder_++;
  t.fire = std::move(fire);
  TimerId id = nextId_++;
  timers_.emplace(id, std::move(t));
  return id;
}

void SimRunLoop::cancelTimer(TimerId id) {
  timers_.erase(id);
}

// A calendar time is converted to monotonic time on each call, so it follows wall-clock shifts. At
// monotonic 100 with 10 seconds to go it is due at 110; after a wall shift of 8 seconds it is due
// at 102.
Seconds SimRunLoop::dueOf(const Timer& t) const {
  if (!t.calendar) return t.due;
  return clock_.monotonic() + Seconds(t.wallDue - clock_.now());
}

// The limit is inclusive, and 0 means that no timer is due.
TimerId SimRunLoop::earliestDue(Seconds limit) const {
  TimerId best = 0;
  Seconds bestDue{0};
  std::uint64_t bestOrder = 0;
  for (const auto& [id, t] : timers_) {
    Seconds due = dueOf(t);
    if (due > limit) continue;
    if (!best || due < bestDue || (due == bestDue && t.order < bestOrder)) {
      best = id;
      bestDue = due;
      bestOrder = t.order;
    }
  }
  return best;
}

std::optional<Seconds> SimRunLoop::nextDue() const {
  std::optional<Seconds> best;
  for (const auto& [id, t] : timers_) {
    Seconds due = dueOf(t);
    if (!best || due < *best) best = due;
  }
  return best;
}

void SimRunLoop::fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  std::function<void()> f;
  if (it->second.repeating) {
    // The next due time is set before the callback runs. Firings missed while late collapse into
    // one: due at 10 with interval 5 and the clock at 32, the next is due at 32 and the one after
    // that at 37.
    it->second.due = std::max(it->second.due + it->second.interval, clock_.monotonic());
    // A zero interval would stay due at the same moment and advance() would never finish, so it
    // moves on by a millisecond.
    if (it->second.interval.count() <= 0) it->second.due = clock_.monotonic() + Seconds(0.001);
    f = it->second.fire;  // the timer may cancel itself while it runs
  } else {
    f = std::move(it->second.fire);
    // A one-shot timer is erased before its callback runs, so cancelling its own id from there
    // does nothing.
    timers_.erase(it);
  }
  f();
}

void SimRunLoop::advance(Seconds s) {
  // The target is fixed once. Timers that callbacks add still fire in this call if they come due
  // by then.
  Seconds target = clock_.monotonic() + sanitizedInterval(s);
  drainPosted();
  while (!stopped_) {
    TimerId id = earliestDue(target);
    if (!id) break;
    Seconds due = dueOf(timers_.at(id));
    // The clock stops at each due time, so a callback reads the moment it was meant for. An
    // overdue timer fires without moving the clock back.
    if (due > clock_.monotonic()) clock_.setMonotonic(due);
    fire(id);
    drainPosted();
  }
  if (clock_.monotonic() < target) clock_.setMonotonic(target);
  drainPosted();
}

void SimRunLoop::sleepAndWake(Seconds s, const std::function<void()>& onWake) {
  drainPosted();
  // The wall clock counts nanoseconds in 64 bits: no sleep is longer than a century.
  clock_.shiftWall(std::min(sanitizedInterval(s), Seconds(3.15e9)));
  if (onWake) onWake();
  drainPosted();
  // With the real clock the loop itself fires what came due.
  if (clock_.isVirtual()) advance(Seconds(0));
}

void SimRunLoop::post(std::function<void()> task) {
  posted_.push(std::move(task));
}

void SimRunLoop::postAndWait(std::function<void()> task) {
  postAndWaitOn(*this, std::move(task));
}

void SimRunLoop::drainPosted() {
  while (posted_.runOne()) {
  }
}

void SimRunLoop::runPostedUntil(const std::function<bool()>& done) {
  posted_.runUntil(done);
}

void SimRunLoop::run() {
  while (!stopped_) {
    if (posted_.runOne()) continue;
    if (!clock_.isVirtual()) {
      // Only the real clock fires timers here. With a virtual clock they wait for advance(), and
      // this loop serves posted tasks alone.
      TimerId id = earliestDue(clock_.monotonic());
      if (id) {
        fire(id);
        continue;
      }
    }
    auto stopped = [this] { return stopped_.load(); };
    auto next = clock_.isVirtual() ? std::nullopt : nextDue();
    if (next) {
      Seconds wait = *next - clock_.monotonic();
      if (wait.count() > 0) {
        // The one-hour cap keeps a kNever wait from overflowing 64-bit nanoseconds. Waking early
        // is harmless, as the loop works out the next due time again.
        auto limit =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(wait, Seconds(3600)));
        posted_.waitFor(stopped, &limit);
      }
    } else {
      posted_.waitFor(stopped);
    }
  }
}

void SimRunLoop::stop() {
  // The flag is set through the queue's notify() because run() may be waiting on that queue with
  // the flag as its condition.
  posted_.notify([this] { stopped_ = true; });
}

}  // namespace lumetto::platform::sim
