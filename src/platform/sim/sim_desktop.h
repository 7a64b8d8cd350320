// The simulated desktop: deterministic, complete, and driven by tests and the headless
// console through its driver calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/loop_application.h"
#include "platform/sim/sim_file_icons.h"
#include "platform/sim/sim_file_watcher.h"
#include "platform/sim/sim_images.h"
#include "platform/sim/sim_inbound_requests.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_launcher.h"
#include "platform/sim/sim_login_items.h"
#include "platform/sim/sim_network.h"
#include "platform/sim/sim_notifications.h"
#include "platform/sim/sim_run_loop.h"
#include "platform/sim/sim_sound.h"
#include "platform/sim/sim_status_bar.h"
#include "platform/sim/sim_user_notifications.h"

namespace lumetto::platform::sim {

// Gathers the simulated services into one desktop object and gives most of them two accessors: the
// abstract interface, and the concrete type through which a driver sets state and reads results.
// Both return the same member, so what a driver changes is what the interface answers from. Some
// services also work on each other's state: synthetic input writes to the input state and reads
// the clock, and application control marks the active entry in the workspace. The services are
// therefore built in a fixed order.
class SimSystemLog final : public SystemLog {
 public:
  void log(std::string_view line) override;
  // This is the live list, so later log and clear calls show through the reference; copy it to
  // compare before and after.
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // Where lines also go as they are logged (the console's standard error).
  std::function<void(std::string_view)> echo;

 private:
  std::vector<std::string> lines_;
};

// Driver: `launch` finishes launching without running the loop, `reopen` is a second launch.
class SimApplication final : public LoopApplication {
 public:
  explicit SimApplication(SimRunLoop& loop) : LoopApplication(loop) {}
};

// A driver edits these lists directly, and nothing is notified when it does. The applet has an
// entry in apps as well as in self, and the two are matched by process identifier.
class SimWorkspace final : public Workspace {
 public:
  // Returns a copy, so a caller can go through it while apps changes.
  std::vector<RunningApplication> runningApplications() const override { return apps; }
  RunningApplication currentApplication() const override { return self; }
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const override;
  std::optional<std::string> fullPathForApplication(const std::string& name) const override;

  // Order counts: when no earlier application is remembered, deactivating the applet activates the
  // first entry here that is not the applet.
  std::vector<RunningApplication> apps;
  RunningApplication self;
  // The catalogue of installed applications, as full bundle paths.
  std::vector<std::string> installedApplications{"/Applications/Calculator.app",
                                                 "/Applications/TextEdit.app",
                                                 "/Applications/Utilities/Terminal.app"};
};

// Writing to list directly changes the screens silently, as the desktop's constructor does;
// setScreens also calls the handler.
class SimScreens final : public Screens {
 public:
  std::vector<Screen> screens() const override { return list; }
  double menuBarHeight() const override { return menuBar; }
  // There is one handler: a second call replaces the first, and an empty function turns the news
  // off.
  void setParametersChangedHandler(std::function<void()> handler) override {
    changed_ = std::move(handler);
  }
  // Driver: the screens change, and the applet hears of it.
  void setScreens(std::vector<Screen> screens) {
    // The list is replaced before the handler runs, so a handler that asks for screens() gets the
    // new ones.
    list = std::move(screens);
    if (changed_) changed_();
  }

  std::vector<Screen> list;
  // Changing this later does not resize the frames already in list. The first screen's visible
  // height was worked out once, as 900 - 24 = 876.
  double menuBar = 24;

 private:
  std::function<void()> changed_;
};

struct SimOptions {
  bool virtualClock = true;
  // A fixed default gives each desktop the same start time unless the caller sets another.
  WallTime start = WallTime(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
  std::string appletName = "Applet";
  // Empty means none: the constructor then leaves the applet's bundle path unset, and does the
  // same for the identifier below.
  std::string appletBundlePath;
  std::string appletBundleIdentifier;
};

// The services are held by value, so the references handed out are good only as long as the
// desktop lives.
class SimDesktop final : public Desktop {
 public:
  explicit SimDesktop(SimOptions options = {});

  std::string name() const override { return "simulated"; }
  RunLoop& runLoop() override { return loop_; }
  Clock& clock() override { return clock_; }
  SystemLog& systemLog() override { return log_; }
  Application& application() override { return app_; }
  Workspace& workspace() override { return workspace_; }
  Screens& screens() override { return screens_; }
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
  // This centre and the distributed one are separate objects, so observers must register with the
  // one that is posted to. Sleep and wake go to this one only.
  NotificationCenter& workspaceNotificationCenter() override { return workspaceCenter_; }
  NotificationCenter& distributedNotificationCenter() override { return distributedCenter_; }
  NetworkConfiguration& networkConfiguration() override { return network_; }
  FileWatcher& fileWatcher() override { return fileWatcher_; }
  InboundRequests& inboundRequests() override { return inbound_; }
  StatusBar& statusBar() override { return statusBar_; }
  Images& images() override { return images_; }
  FileIcons& fileIcons() override { return fileIcons_; }
  // This service has no driver accessor below, and what it writes outlives the desktop object.
  LoginItems& loginItems() override { return loginItems_; }

  // Driver access.
  SimRunLoop& simLoop() { return loop_; }
  SimClock& simClock() { return clock_; }
  SimSystemLog& simLog() { return log_; }
  SimApplication& simApp() { return app_; }
  SimWorkspace& simWorkspace() { return workspace_; }
  SimScreens& simScreens() { return screens_; }
  SimInput& simInput() { return input_; }
  SimSoundPlayer& simSoundPlayer() { return soundPlayer_; }
  SimUserNotificationCenter& simUserNotifications() { return userNotifications_; }
  SimGrowlRoute& simGrowl() { return growl_; }
  SimLauncher& simLauncher() { return launcher_; }
  SimHotKeyRegistrar& simHotKeys() { return hotKeys_; }
  SimKeyEquivalents& simKeyEquivalents() { return keyEquivalents_; }
  SimKeyboardLayout& simKeyboardLayout() { return layout_; }
  SimInputSynthesis& simInputSynthesis() { return synthesis_; }
  SimApplicationControl& simApplicationControl() { return appControl_; }
  void advance(double seconds) { loop_.advance(Seconds(seconds)); }
  SimNotificationCenter& simWorkspaceCenter() { return workspaceCenter_; }
  SimNotificationCenter& simDistributedCenter() { return distributedCenter_; }
  SimNetworkConfiguration& simNetwork() { return network_; }
  SimFileWatcher& simFileWatcher() { return fileWatcher_; }
  SimInboundRequests& simInbound() { return inbound_; }
  SimStatusBar& simStatusBar() { return statusBar_; }
  SimImages& simImages() { return images_; }
  SimFileIcons& simFileIcons() { return fileIcons_; }
  // The machine sleeps that long and wakes: will-sleep and did-wake are posted on the
  // workspace centre, and the did-wake observers run before any timer that came due.
  void sleepAndWake(double seconds);

 private:
  // Members are built in the order declared here, whatever the constructor's list says. loop_
  // takes clock_, app_ takes loop_, and later services take input_, clock_, workspace_ or
  // screens_. A service moved above the one it takes would be given an object not yet built.
  // Destruction runs in reverse, so the users go first.
  SimClock clock_;
  SimRunLoop loop_;
  SimSystemLog log_;
  SimApplication app_;
  SimWorkspace workspace_;
  SimScreens screens_;
  SimInput input_;
  SimHotKeyRegistrar hotKeys_;
  SimKeyEquivalents keyEquivalents_;
  SimKeyboardLayout layout_;
  // Shares input_ with input(), so a posted key or button shows there as soon as the post returns.
  SimInputSynthesis synthesis_{input_, clock_};
  SimApplicationControl appControl_{workspace_};
  SimNotificationCenter workspaceCenter_;
  SimNotificationCenter distributedCenter_;
  SimNetworkConfiguration network_;
  SimFileWatcher fileWatcher_;
  SimInboundRequests inbound_;
  SimSoundPlayer soundPlayer_{clock_};
  SimUserNotificationCenter userNotifications_{clock_};
  SimGrowlRoute growl_;
  SimLauncher launcher_{workspace_};
  SimStatusBar statusBar_{screens_};
  SimImages images_;
  SimFileIcons fileIcons_;
  // Real autostart entries under $XDG_CONFIG_HOME, as on the desktop itself.
  XdgAutostartLoginItems loginItems_;
};

}  // namespace lumetto::platform::sim
