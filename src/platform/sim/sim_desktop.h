// The simulated desktop: deterministic, complete, and driven by tests and the headless
// console through its driver calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/sim/sim_run_loop.h"

namespace lumetto::platform::sim {

class SimSystemLog final : public SystemLog {
 public:
  void log(std::string_view line) override;
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // Where lines also go as they are logged (the console's standard error).
  std::function<void(std::string_view)> echo;

 private:
  std::vector<std::string> lines_;
};

class SimApplication final : public Application {
 public:
  explicit SimApplication(SimRunLoop& loop) : loop_(loop) {}
  void run(ApplicationDelegate& delegate) override;
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  bool isTerminating() const override { return terminating_; }

  // Driver: finish launching without running the loop (tests drive the loop themselves).
  void launch(ApplicationDelegate& delegate);
  void reopen();
  bool hasEnded() const { return ended_; }

 private:
  SimRunLoop& loop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
  bool replied_ = false;
  bool ended_ = false;
};

class SimWorkspace final : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications() const override { return apps; }
  RunningApplication currentApplication() const override { return self; }
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const override;

  std::vector<RunningApplication> apps;
  RunningApplication self;
};

class SimScreens final : public Screens {
 public:
  std::vector<Screen> screens() const override { return list; }
  double menuBarHeight() const override { return menuBar; }

  std::vector<Screen> list;
  double menuBar = 24;
};

class SimInput final : public InputState {
 public:
  Point mouseLocation() const override { return mouse; }
  std::uint64_t modifierFlags() const override { return flags; }
  bool isKeyDown(std::uint16_t code) const override;
  bool isMouseButtonDown(int button) const override;

  Point mouse;
  std::uint64_t flags = 0;
  std::vector<std::uint16_t> keysDown;
  std::vector<int> buttonsDown;
};

struct SimOptions {
  bool virtualClock = true;
  WallTime start = WallTime(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
  std::string appletName = "Applet";
  std::string appletBundlePath;
  std::string appletBundleIdentifier;
};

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

  // Driver access.
  SimRunLoop& simLoop() { return loop_; }
  SimClock& simClock() { return clock_; }
  SimSystemLog& simLog() { return log_; }
  SimApplication& simApp() { return app_; }
  SimWorkspace& simWorkspace() { return workspace_; }
  SimScreens& simScreens() { return screens_; }
  SimInput& simInput() { return input_; }
  void advance(double seconds) { loop_.advance(Seconds(seconds)); }

 private:
  SimClock clock_;
  SimRunLoop loop_;
  SimSystemLog log_;
  SimApplication app_;
  SimWorkspace workspace_;
  SimScreens screens_;
  SimInput input_;
};

}  // namespace lumetto::platform::sim
