// Sleep and wake from logind and the clocks.

#include "platform/linux/sleep_monitor.h"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/linux/bus_name_owner.h"

namespace lumetto::platform::linux_desktop {

namespace {

constexpr char kLogin1[] = "org.freedesktop.login1";

Seconds clockSeconds(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return Seconds(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
}

}  // namespace

Seconds SleepMonitor::sleptSinceBoot() {
  return clockSeconds(CLOCK_BOOTTIME) - clockSeconds(CLOCK_MONOTONIC);
}

SleepMonitor::SleepMonitor(Post post, GDBusConnection* systemBus, SleptReader slept)
    : post_(std::move(post)), slept_(slept ? std::move(slept) : SleptReader(sleptSinceBoot)) {
  sleptAtLastLook_ = slept_();

  clockFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (clockFd_ >= 0) {
    armClockFd();
    clockSource_ = g_unix_fd_source_new(clockFd_, G_IO_IN);
    // Before the calendar timers that came due during the sleep, so the wake walk sees
    // them overdue.
    g_source_set_priority(clockSource_, G_PRIORITY_HIGH);
    g_source_set_callback(clockSource_, G_SOURCE_FUNC(onClockFd), this, nullptr);
    g_source_attach(clockSource_, g_main_context_get_thread_default());
  }

  cancel_ = g_cancellable_new();
  getSystemBus(systemBus, cancel_, [this](GDBusConnection* bus) { connected(bus); });
}

SleepMonitor::~SleepMonitor() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  login1_.reset();
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
  if (clockSource_) {
    g_source_destroy(clockSource_);
    g_source_unref(clockSource_);
  }
  if (clockFd_ >= 0) ::close(clockFd_);
}

void SleepMonitor::armClockFd() {
  // A moment that never comes: only the cancellation matters.
  itimerspec due{};
  due.it_value.tv_sec = std::time(nullptr) + time_t(100) * 365 * 24 * 3600;
  ::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr);
}

gboolean SleepMonitor::onClockFd(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SleepMonitor*>(data);
  std::uint64_t expirations = 0;
  ssize_t n = ::read(fd, &expirations, sizeof expirations);
  if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
  // Cancelled (or, a century on, expired): arm again and look at the clocks.
  self->armClockFd();
  self->checkClocks();
  return G_SOURCE_CONTINUE;
}

void SleepMonitor::checkClocks() {
  Seconds slept = slept_();
  bool suspended = slept - sleptAtLastLook_ > kShortestSleep;
  sleptAtLastLook_ = slept;
  if (suspended) postWake();
}

void SleepMonitor::connected(GDBusConnection* bus) {
  if (!bus) return;  // no system bus: the clocks alone tell of wakes
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  login1_ = std::make_unique<BusNameOwner>(bus_, kLogin1);
  // The bus routes only the name owner's broadcasts here, but a signal sent straight to
  // us skips that routing: onSignal checks the sender itself.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kLogin1, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
}

void SleepMonitor::onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SleepMonitor*>(data);
  if (!self->login1_ || !self->login1_->isOwner(sender)) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  self->prepareForSleep(sleeping);
}

void SleepMonitor::prepareForSleep(bool sleeping) {
  if (sleeping) {
    wokeSinceSleep_ = false;
    post_(
        Notification{"NSWorkspaceWillSleepNotification", std::nullopt, std::nullopt, std::nullopt});
    return;
  }
  // The clocks may have told of this suspend already.
  if (!wokeSinceSleep_) postWake();
}

void SleepMonitor::postWake() {
  // The clocks must not tell of the same suspend again.
  sleptAtLastLook_ = slept_();
  wokeSinceSleep_ = true;
  ++wakes_;
  post_(Notification{"NSWorkspaceDidWakeNotification", std::nullopt, std::nullopt, std::nullopt});
}

std::string SleepMonitor::login1Owner() const {
  return login1_ ? login1_->owner() : std::string();
}

}  // namespace lumetto::platform::linux_desktop
