// The real Linux desktop: the GLib main loop, the tray item on the session bus, images
// through gdk-pixbuf, autostart entries. Facilities this desktop does not have yet are
// the simulated desktop's objects, all listed in one block below.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/sni_status_bar.h"
#include "platform/linux/x11_screens.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::platform::linux_desktop {

class StderrSystemLog final : public SystemLog {
 public:
  void log(std::string_view line) override;
};

class LinuxApplication final : public Application {
 public:
  explicit LinuxApplication(GlibRunLoop& loop) : loop_(loop) {}
  ~LinuxApplication() override;
  void run(ApplicationDelegate& delegate) override;
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  bool isTerminating() const override { return terminating_; }

  // SIGTERM, SIGINT and SIGHUP ask to terminate, on the main loop (the session's end
  // saves the applet's state as a quit does).
  void installSignalHandlers();
  bool hasEnded() const { return ended_; }

 private:
  GlibRunLoop& loop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
  bool replied_ = false;
  bool ended_ = false;
  guint signalSources_[3] = {0, 0, 0};
};

// Decoding through gdk-pixbuf (the same decoder the simulated desktop uses).
class PixbufImages final : public Images {
 public:
  std::shared_ptr<Image> decode(std::string_view bytes, const std::string& source) override;
  std::shared_ptr<Image> iconForFile(const std::string& path) override;

 private:
  sim::SimImages decoder_;  // iconForFile: not yet on this desktop
};

struct LinuxOptions {
  std::string appletName = "Applet";
  std::string appletBundlePath;
  std::string appletBundleIdentifier;
  // The bus the tray item lives on; null: the session bus.
  GDBusConnection* connection = nullptr;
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
  StatusBar& statusBar() override { return *statusBar_; }
  Images& images() override { return images_; }
  LoginItems& loginItems() override { return loginItems_; }

  // Not yet on this desktop: the simulated desktop's objects stand in for these.
  Workspace& workspace() override { return workspace_; }
  InputState& input() override { return input_; }
  SoundPlayer& soundPlayer() override { return soundPlayer_; }
  UserNotificationCenter& userNotificationCenter() override { return userNotifications_; }
  GrowlRoute& growlRoute() override { return growl_; }
  Launcher& launcher() override { return launcher_; }
  HotKeyRegistrar& hotKeys() override { return hotKeys_; }
  KeyEquivalents& keyEquivalents() override { return keyEquivalents_; }
  KeyboardLayout& keyboardLayout() override { return layout_; }
  InputSynthesis& inputSynthesis() override { return synthesis_; }
  ApplicationControl& applicationControl() override { return appControl_; }
  NotificationCenter& workspaceNotificationCenter() override { return workspaceCenter_; }
  NotificationCenter& distributedNotificationCenter() override { return distributedCenter_; }
  NetworkConfiguration& networkConfiguration() override { return network_; }
  FileWatcher& fileWatcher() override { return fileWatcher_; }
  InboundRequests& inboundRequests() override { return inbound_; }

  GlibRunLoop& glibLoop() { return loop_; }
  LinuxApplication& linuxApp() { return app_; }
  SniStatusBar& sniStatusBar() { return *statusBar_; }

 private:
  RealClock clock_;
  GlibRunLoop loop_;
  StderrSystemLog log_;
  LinuxApplication app_{loop_};
  X11Screens screens_;
  PixbufImages images_;
  sim::XdgAutostartLoginItems loginItems_;
  std::unique_ptr<SniStatusBar> statusBar_;

  // Not yet on this desktop.
  sim::SimClock simClock_{false, WallClock::now()};
  sim::SimWorkspace workspace_;
  sim::SimInput input_;
  sim::SimHotKeyRegistrar hotKeys_;
  sim::SimKeyEquivalents keyEquivalents_;
  sim::SimKeyboardLayout layout_;
  sim::SimInputSynthesis synthesis_{input_, simClock_};
  sim::SimApplicationControl appControl_{workspace_};
  sim::SimNotificationCenter workspaceCenter_;
  sim::SimNotificationCenter distributedCenter_;
  sim::SimNetworkConfiguration network_;
  sim::SimFileWatcher fileWatcher_;
  sim::SimInboundRequests inbound_;
  sim::SimSoundPlayer soundPlayer_{simClock_};
  sim::SimUserNotificationCenter userNotifications_{simClock_};
  sim::SimGrowlRoute growl_;
  sim::SimLauncher launcher_{workspace_};
};

}  // namespace lumetto::platform::linux_desktop
