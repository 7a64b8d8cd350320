// The real Linux desktop: the GLib main loop, the tray item on the session bus, images
// through gdk-pixbuf, autostart entries. Facilities this desktop does not have yet are
// the simulated desktop's objects, all listed in one block below.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/custom_file_icons.h"
#include "platform/linux/dbus_notification_center.h"
#include "platform/linux/fd_notifications.h"
#include "platform/linux/file_icons.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/gst_sound.h"
#include "platform/linux/inotify_watcher.h"
#include "platform/linux/linux_inbound_requests.h"
#include "platform/linux/linux_launcher.h"
#include "platform/linux/linux_workspace.h"
#include "platform/linux/network_manager_config.h"
#include "platform/linux/sleep_monitor.h"
#include "platform/linux/sni_status_bar.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_screens.h"
#include "platform/loop_application.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::platform::linux_desktop {

class StderrSystemLog final : public SystemLog {
 public:
  void log(std::string_view line) override;
};

class LinuxApplication final : public LoopApplication {
 public:
  explicit LinuxApplication(GlibRunLoop& loop) : LoopApplication(loop) {}
  ~LinuxApplication() override;

  // SIGTERM, SIGINT and SIGHUP ask to terminate, on the main loop (the session's end
  // saves the applet's state as a quit does).
  void installSignalHandlers();

 private:
  guint signalSources_[3] = {0, 0, 0};
};

// Decoding through gdk-pixbuf (the same decoder the simulated desktop uses); file icons
// from the icon theme.
class PixbufImages final : public Images {
 public:
  std::shared_ptr<Image> decode(std::string_view bytes, const std::string& source) override;
  std::shared_ptr<Image> iconForFile(const std::string& path) override;

 private:
  sim::SimImages decoder_;  // also the plain icon, where the theme has none
  FileIcons icons_;
};

struct LinuxOptions {
  std::string appletName = "Applet";
  std::string appletBundlePath;
  std::string appletBundleIdentifier;
  // The bus the tray item lives on; null: the session bus.
  GDBusConnection* connection = nullptr;
  // The system bus (logind, NetworkManager); null: the real one, connected when needed.
  GDBusConnection* systemConnection = nullptr;
};

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(LinuxOptions options = {});
  ~LinuxDesktop() override;

  // Whether a session bus is there with a tray watcher on it.
  static bool trayWatcherPresent();

  std::string name() const override { return "linux"; }
  RunLoop& runLoop() override { return loop_; }
  Clock& clock() override { return clock_; }
  SystemLog& systemLog() override { return log_; }
  Application& application() override { return app_; }
  Screens& screens() override { return screens_; }
  HotKeyRegistrar& hotKeys() override { return hotKeys_; }
  KeyboardLayout& keyboardLayout() override { return layout_; }
  InputSynthesis& inputSynthesis() override { return synthesis_; }
  InputState& input() override { return input_; }
  StatusBar& statusBar() override { return *statusBar_; }
  UserNotificationCenter& userNotificationCenter() override { return userNotifications_; }
  GrowlRoute& growlRoute() override { return growl_; }
  Images& images() override { return images_; }
  platform::FileIcons& fileIcons() override { return fileIcons_; }
  LoginItems& loginItems() override { return loginItems_; }
  NotificationCenter& distributedNotificationCenter() override { return *distributedCenter_; }
  NetworkConfiguration& networkConfiguration() override { return *network_; }
  Workspace& workspace() override { return workspace_; }
  Launcher& launcher() override { return launcher_; }
  ApplicationControl& applicationControl() override { return appControl_; }
  SoundPlayer& soundPlayer() override { return soundPlayer_; }
  NotificationCenter& workspaceNotificationCenter() override { return workspaceCenter_; }
  FileWatcher& fileWatcher() override { return fileWatcher_; }
  InboundRequests& inboundRequests() override { return inbound_; }

  // Not on this desktop: the applet rarely has the keyboard focus here, so its own key
  // equivalents are the simulated desktop's (kept, never typed).
  KeyEquivalents& keyEquivalents() override { return keyEquivalents_; }

  GlibRunLoop& glibLoop() { return loop_; }
  LinuxApplication& linuxApp() { return app_; }
  SniStatusBar& sniStatusBar() { return *statusBar_; }
  LinuxWorkspace& linuxWorkspace() { return workspace_; }
  SleepMonitor& sleepMonitor() { return *sleepMonitor_; }
  FdNotificationServer& notificationServer() { return notificationServer_; }

 private:
  RealClock clock_;
  GlibRunLoop loop_;
  StderrSystemLog log_;
  LinuxApplication app_{loop_};
  X11Screens screens_;
  // Keys and input through the X server.
  X11Connection x11_;
  X11HotKeyRegistrar hotKeys_{x11_};
  XkbKeyboardLayout layout_;
  X11InputState input_{x11_};
  // Keys for one application only while it owns the active window (workspace_ is made
  // later, and asked only when a key is posted).
  XTestInputSynthesis synthesis_{x11_, [this] { return workspace_.frontmostProcessIdentifier(); }};
  PixbufImages images_;
  GioFileIcons fileIcons_;
  sim::XdgAutostartLoginItems loginItems_;
  std::unique_ptr<SniStatusBar> statusBar_;
  std::unique_ptr<DBusNotificationCenter> distributedCenter_;
  std::unique_ptr<NetworkManagerConfiguration> network_;
  FdNotificationServer notificationServer_;
  FdUserNotificationCenter userNotifications_{notificationServer_, loop_, clock_};
  FdGrowlRoute growl_{notificationServer_};

  sim::SimKeyEquivalents keyEquivalents_;
  // An in-process dispatcher: the workspace and the sleep monitor post into it.
  sim::SimNotificationCenter workspaceCenter_;
  // logind and the clocks, posting sleep and wake into workspaceCenter_.
  std::unique_ptr<SleepMonitor> sleepMonitor_;
  InotifyWatcher fileWatcher_{log_};
  LinuxInboundRequests inbound_{loop_};  // URLs and files from `lumetto open`
  GstSoundPlayer soundPlayer_{log_};

  // Running applications from the window manager, posting into workspaceCenter_.
  LinuxWorkspace workspace_{workspaceCenter_};
  LinuxApplicationControl appControl_{workspace_};
  LinuxLauncher launcher_{workspace_};
};

}  // namespace lumetto::platform::linux_desktop
