// The tasks other threads hand to the main thread, run there in the order they were posted.
// Both run loops keep one; each wakes its own loop when a task arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace lumetto::platform {

class PostedTasks {
 public:
  // Queues the task; `whileLocked` runs under the queue's lock (a loop schedules its
  // wake-up there, so a task is never queued without one).
  void push(std::function<void()> task, const std::function<void()>& whileLocked = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
      if (whileLocked) whileLocked();
    }
    cv_.notify_all();
  }

  // Runs the oldest task, outside the lock (it may post more); answers whether there was one.
  bool runOne() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

  // Runs posted tasks until `done` holds. Only another thread can still make it hold; when
  // none posts anything for 5 s, it gives up rather than hang.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      if (runOne()) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !tasks_.empty(); })) return;
    }
  }

  // Waits until a task is posted or `wake` holds (checked under the lock), at most `limit`
  // when one is given.
  template <class Predicate>
  void waitFor(Predicate wake, const std::chrono::nanoseconds* limit = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return !tasks_.empty() || wake(); };
    if (limit)
      cv_.wait_for(lock, *limit, ready);
    else
      cv_.wait(lock, ready);
  }

  // Runs `f` under the queue's lock: for state that `push`'s `whileLocked` also touches.
  void underLock(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
  }

  // Wakes a waiter after `change` (run under the lock) altered what its predicate reads.
  void notify(const std::function<void()>& change) {
    underLock(change);
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// postAndWait for a loop: on the main thread the task runs at once, from another thread it
// is posted and the caller waits until it ran.
template <class Loop>
void postAndWaitOn(Loop& loop, std::function<void()> task) {
  if (loop.isMainThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  loop.post([&] {
    task();
    done.set_value();
  });
  future.wait();
}

}  // namespace lumetto::platform
