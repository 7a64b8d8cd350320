// The real desktop's objects.

#include "platform/linux/linux_desktop.h"

#include <glib-unix.h>

#include <unistd.h>
#include <csignal>
#include <iostream>

namespace lumetto::platform::linux_desktop {

// Assembles the desktop's objects around one session bus connection, which the constructor borrows
// from the options or opens itself, and gives the workspace the applet's own identity last. The
// sleep monitor posts into the workspace's notification center, so that center has to outlive it.
// Unix signals turn into a terminate request on the main loop, and file icons fall back from the
// theme to the image decoder.
void StderrSystemLog::log(std::string_view line) {
  std::cerr << line << std::endl;
}

LinuxApplication::~LinuxApplication() {
  // The sources hold a bare pointer to this object, so they must go before it does.
  for (guint& s : signalSources_)
    if (s) g_source_remove(s);
}

void LinuxApplication::installSignalHandlers() {
  const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    // A filled slot is skipped, so a second call adds no second source for the same signal.
    if (signalSources_[i]) continue;
    signalSources_[i] = g_unix_signal_add(
        signals[i],
        [](gpointer self) -> gboolean {
          static_cast<LinuxApplication*>(self)->terminate();
          // The source stays in place, so a repeated signal comes here again.
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

std::shared_ptr<Image> PixbufImages::decode(std::string_view bytes, const std::string& source) {
  return decoder_.decode(bytes, source);
}

std::shared_ptr<Image> PixbufImages::iconForFile(const std::string& path) {
  if (auto icon = icons_.iconForFile(path)) return icon;
  return decoder_.iconForFile(path);
}

namespace {

GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  // GIO by default ends the process when a session bus connection closes; with this off the applet
  // outlives its bus.
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

}  // namespace

bool LinuxDesktop::trayWatcherPresent() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GDBusConnection* c = sessionBus();
  if (!c) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // No reply, whether from an error or after 2 seconds, leaves this FALSE and reads as no watcher.
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  g_object_unref(c);
  return has;
}

LinuxDesktop::LinuxDesktop(LinuxOptions options) {
  // Either branch yields a reference of our own, or null when no bus answers, so the one unref
  // below serves both.
  GDBusConnection* connection =
      options.connection ? G_DBUS_CONNECTION(g_object_ref(options.connection)) : sessionBus();
  std::string id =
      !options.appletBundleIdentifier.empty() ? options.appletBundleIdentifier : options.appletName;
  statusBar_ = std::make_unique<SniStatusBar>(loop_, clock_, screens_, connection, id);
  distributedCenter_ = std::make_unique<DBusNotificationCenter>(connection);
  network_ = std::make_unique<NetworkManagerConfiguration>(options.systemConnection);
  sleepMonitor_ = std::make_unique<SleepMonitor>(
      [this](const Notification& n) { workspaceCenter_.post(n); }, options.systemConnection);
  notificationServer_.start(connection, options.appletName);
  if (!options.appletBundlePath.empty())
    userNotifications_.setResourcesFolder(options.appletBundlePath + "/Contents/Resources");
  if (!options.appletBundlePath.empty())
    soundPlayer_.setResourceFolder(options.appletBundlePath + "/Contents/Resources");
  if (connection) g_object_unref(connection);

  RunningApplication self;
  self.localizedName = options.appletName;
  if (!options.appletBundleIdentifier.empty())
    self.bundleIdentifier = options.appletBundleIdentifier;
  self.processIdentifier = int(::getpid());
  if (!options.appletBundlePath.empty()) self.bundlePath = options.appletBundlePath;
  workspace_.setSelf(self);
}

LinuxDesktop::~LinuxDesktop() = default;

}  // namespace lumetto::platform::linux_desktop
