// Sleep and wake of the machine, posted into the workspace notification centre as
// "NSWorkspaceWillSleepNotification" and "NSWorkspaceDidWakeNotification".
//
// Two witnesses of one suspend, heard together so the timers see each wake once:
// - logind's PrepareForSleep(b) on the system bus, trusted only from the connection that
//   owns org.freedesktop.login1 at that moment (true: going to sleep; false: resumed);
// - the clocks: CLOCK_BOOTTIME runs ahead of CLOCK_MONOTONIC exactly by the time spent
//   suspended. They are compared whenever a timer descriptor on CLOCK_REALTIME with
//   TFD_TIMER_CANCEL_ON_SET is cancelled, which the kernel does on every resume (and on
//   every setting of the clock), so an idle applet has no wake-ups for this.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/notifications.h"
#include "platform/run_loop.h"

namespace lumetto::platform::linux_desktop {

class BusNameOwner;

// A suspend shorter than this is not seen by the clocks (reading two clocks is not one
// instant, and the kernel's own resume takes a moment).
inline constexpr Seconds kShortestSleep{1.0};

class SleepMonitor {
 public:
  using Post = std::function<void(const Notification&)>;
  // How long the machine has slept since boot (boot time minus monotonic time).
  using SleptReader = std::function<Seconds()>;

  // `systemBus`: null for the system bus, asked for now without blocking.
  SleepMonitor(Post post, GDBusConnection* systemBus, SleptReader slept = {});
  ~SleepMonitor();
  SleepMonitor(const SleepMonitor&) = delete;
  SleepMonitor& operator=(const SleepMonitor&) = delete;

  // The clocks may have jumped: a wake when the machine slept since the last look.
  void checkClocks();

  // The unique name trusted as logind, empty while none is known.
  std::string login1Owner() const;
  int wakesPosted() const { return wakes_; }

  static Seconds sleptSinceBoot();

 private:
  static gboolean onClockFd(gint fd, GIOCondition, gpointer self);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* parameters, gpointer self);
  void connected(GDBusConnection* bus);
  void armClockFd();
  void prepareForSleep(bool sleeping);
  void postWake();

  Post post_;
  SleptReader slept_;
  Seconds sleptAtLastLook_{0};
  // Set by any wake, cleared by logind's going-to-sleep: its resumed signal then finds
  // out whether the clocks already told of this suspend.
  bool wokeSinceSleep_ = false;
  int wakes_ = 0;

  int clockFd_ = -1;
  GSource* clockSource_ = nullptr;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::unique_ptr<BusNameOwner> login1_;
};

}  // namespace lumetto::platform::linux_desktop
