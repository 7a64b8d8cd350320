// The workspace as the window manager shows it (EWMH properties of the root window): the
// processes owning managed windows are the running applications, named by the desktop's
// application entries; the owner of the active window is the frontmost one. Launches,
// terminations and activations are posted as the system's workspace notifications.
#pragma once

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/application_control.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/x11_connection.h"
#include "platform/sim/sim_notifications.h"
#include "platform/workspace.h"

namespace lumetto::platform::linux_desktop {

inline constexpr char kDidLaunchApplicationNotification[] =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr char kDidTerminateApplicationNotification[] =
    "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr char kDidActivateApplicationNotification[] =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr char kDidDeactivateApplicationNotification[] =
    "NSWorkspaceDidDeactivateApplicationNotification";

// Who asks the window manager to activate a window (EWMH source indication): a pager's
// request is the user's own and passes focus-stealing prevention.
enum class ActivationSource : long { Application = 1, User = 2 };

class LinuxWorkspace final : public Workspace {
 public:
  // `display` empty: $DISPLAY; `dataDirs` empty: the XDG data folders. Notifications go into
  // `center` from the main loop.
  explicit LinuxWorkspace(sim::SimNotificationCenter& center, const std::string& display = {},
                          std::vector<std::string> dataDirs = {});
  ~LinuxWorkspace() override;
  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  // The applet itself: always the first running application.
  void setSelf(RunningApplication self);

  // The applet, then every other process with a managed window, in the order they appeared.
  // An application stays running until its process ends, also with no window left.
  std::vector<RunningApplication> runningApplications() const override;
  RunningApplication currentApplication() const override;
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const override;
  // The entry file of the application named (see DesktopEntries::find).
  std::optional<std::string> fullPathForApplication(const std::string& name) const override;

  // The process owning the active window, asked of the server now; nothing without an X
  // display, a window manager or an active window. Main thread only.
  std::optional<int> frontmostProcessIdentifier() const;

  // Asks the window manager to activate the process's topmost window (or the topmost window
  // of any other process); false when there is none.
  bool activateWindowOf(int processIdentifier, ActivationSource source);
  bool activateTopmostWindowExcept(int processIdentifier, ActivationSource source);
  // The active process as last heard from the window manager.
  std::optional<int> activeProcess() const { return activePid_; }

  bool connected() const { return x_->connected(); }
  const DesktopEntries& desktopEntries() const { return entries_; }

 private:
  struct ClientWindow {
    int pid = 0;  // 0: unknown, or a client on another machine
    std::string wmClass, wmInstance;
  };
  struct App {
    RunningApplication info;
    int pidfd = -1;
    guint watch = 0;
  };

  void onEvent(_XEvent& event);
  static gboolean onProcessExit(gint fd, GIOCondition condition, gpointer self);
  void refresh(bool notify);
  void readClientList();
  ClientWindow readWindow(unsigned long window) const;
  std::optional<int> pidOfWindow(unsigned long window) const;
  std::optional<unsigned long> activeWindow() const;
  std::unique_ptr<App> newApp(int pid, const ClientWindow& window) const;
  App* appWithPid(int pid);
  const RunningApplication* applicationWithPid(int pid) const;
  // `out`: where the notifications of the change go; null: none (the first reading).
  void setActive(std::optional<int> pid, std::vector<Notification>* out);
  void sendActivate(unsigned long window, ActivationSource source);
  void forget(App& app);
  void post(std::vector<Notification> notifications);

  sim::SimNotificationCenter& center_;
  DesktopEntries entries_;
  RunningApplication self_;
  std::unique_ptr<X11Connection> x_;
  unsigned long root_ = 0;
  unsigned long atoms_[4] = {};
  guint refreshSource_ = 0;
  std::map<unsigned long, ClientWindow> windows_;
  std::vector<unsigned long> order_;     // the client list: in the order first managed
  std::vector<unsigned long> stacking_;  // bottom to top
  std::vector<std::unique_ptr<App>> apps_;
  std::set<int> ended_;  // processes that ended while a window of theirs was listed
  std::optional<int> activePid_;
};

// The applet's standing among applications: it comes to the front through its own
// windows, so without a window it stays where it is and is not active.
class LinuxApplicationControl final : public ApplicationControl {
 public:
  explicit LinuxApplicationControl(LinuxWorkspace& workspace) : workspace_(workspace) {}
  // Kept for the script to read; a tray applet has no Dock icon to show or hide.
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  ActivationPolicy activationPolicy() const override { return policy_; }
  void activateIgnoringOtherApps(bool ignoringOtherApps) override;
  void deactivate() override;
  bool isActive() const override { return workspace_.currentApplication().active; }

 private:
  LinuxWorkspace& workspace_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::optional<int> previous_;
};

}  // namespace lumetto::platform::linux_desktop
