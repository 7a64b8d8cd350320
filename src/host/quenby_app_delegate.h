// The composition root: owns one object per subsystem, wires them, and runs the
// start-up order. It holds no rules of its own beyond the order of things.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/script_engine.h"
#include "host/applet_bundle.h"
#include "host/command_channel.h"
#include "host/handler_result.h"
#include "host/lifecycle.h"
#include "host/script_runner.h"
#include "host/user_defaults.h"
#include "platform/desktop.h"
#include "services/application_info.h"
#include "store/variable_store.h"

namespace lumetto::text {
class TextCommands;
}

namespace lumetto::menus {
class MenuBar;
}

namespace lumetto::events {
class Timers;
class NotificationWatchers;
class InboundRequests;
}  // namespace lumetto::events

namespace lumetto::events {
class KeyTables;
class HotKeys;
}  // namespace lumetto::events

namespace lumetto::services {
class AppCommands;
}

namespace lumetto::automation {
class SyntheticInput;
}

namespace lumetto::store {
class VariableStoreCommands;
}

namespace lumetto::services {
class ShellCommands;
class SoundPlayback;
class UserNotifications;
}  // namespace lumetto::services

namespace lumetto::host {

class QuenbyAppDelegate final : public platform::ApplicationDelegate {
 public:
  // `defaultsPath` empty: the applet's file under the XDG config folder.
  QuenbyAppDelegate(platform::Desktop& desktop, engine::ScriptEngine& engine,
                    const std::string& bundlePath, std::string defaultsPath = {});
  ~QuenbyAppDelegate() override;
  QuenbyAppDelegate(const QuenbyAppDelegate&) = delete;
  QuenbyAppDelegate& operator=(const QuenbyAppDelegate&) = delete;

  // Start-up, in the system's order; ends by raising init and run.
  void awakeFromNib();

  void applicationDidFinishLaunching() override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  platform::TerminateReply applicationShouldTerminate() override;
  // Running shell commands are ended here: they never hold the applet up.
  void applicationWillTerminate() override;

  void doSetting();
  void doRun();
  void doRunWithNoServiceNoOpenFileNoOpenURL();

  // The handler argument list: the event's own arguments, the frontmost application's
  // record and the applet's own record.
  List makeArgv(List eventArguments);
  // The same list formed for a handler call, without copying the applet's own record.
  std::optional<Descriptor> formArgv(List eventArguments);
  void handleAppleScriptResult(const std::optional<Descriptor>& result);
  bool doAppleScriptWithEvent(const std::string& eventName, List argv = {}) {
    return runner_.doAppleScriptWithEvent(eventName, std::move(argv));
  }
  void doAppleScriptWithFunction(const std::string& handlerName, List argv = {}) {
    runner_.doAppleScriptWithFunction(handlerName, std::move(argv));
  }

  // The host's own commands.
  std::optional<Value> handleAppleEvent_runHandler(const CommandInput& input);
  std::optional<Value> handleAppleEvent_handlerResult(const CommandInput& input);

  platform::Desktop& desktop() { return desktop_; }
  const AppletBundle& bundle() const { return bundle_; }
  ScriptRunner& runner() { return runner_; }
  HandlerResultInterpreter& results() { return results_; }
  CommandChannel& commands() { return commands_; }
  Lifecycle& lifecycle() { return lifecycle_; }
  UserDefaults& userDefaults() { return defaults_; }
  store::VariableStore& variableStore() { return store_; }
  store::VariableStoreCommands& variableStoreCommands() { return *storeCommands_; }
  services::ApplicationInfo& applicationInfo() { return appInfo_; }
  events::KeyTables& keyTables() { return *keyTables_; }
  events::HotKeys& hotKeys() { return *hotKeys_; }
  services::AppCommands& appCommands() { return *appCommands_; }
  automation::SyntheticInput& syntheticInput() { return *syntheticInput_; }
  events::Timers& timers() { return *timers_; }
  events::NotificationWatchers& notificationWatchers() { return *notificationWatchers_; }
  events::InboundRequests& inboundRequests() { return *inboundRequests_; }
  text::TextCommands& textCommands() { return *textCommands_; }
  menus::MenuBar& menuBar() { return *menuBar_; }
  services::ShellCommands& shellCommands() { return *shellCommands_; }
  services::SoundPlayback& soundPlayback() { return *soundPlayback_; }
  services::UserNotifications& userNotifications() { return *userNotifications_; }

  bool isDebugLog = true;
  bool isDebugJavaScript = false;
  float didFinishLoadForFrameDelay = 0.5f;

 private:
  void registerHostEffects();

  platform::Desktop& desktop_;
  engine::ScriptEngine& engine_;
  AppletBundle bundle_;
  UserDefaults defaults_;
  store::VariableStore store_;
  ScriptRunner runner_;
  HandlerResultInterpreter results_;
  CommandChannel commands_;
  Lifecycle lifecycle_;
  services::ApplicationInfo appInfo_;
  std::optional<platform::TimerId> launchTimer_;
  std::unique_ptr<store::VariableStoreCommands> storeCommands_;
  std::unique_ptr<events::KeyTables> keyTables_;
  std::unique_ptr<events::HotKeys> hotKeys_;
  std::unique_ptr<services::AppCommands> appCommands_;
  std::unique_ptr<automation::SyntheticInput> syntheticInput_;
  std::unique_ptr<events::Timers> timers_;
  std::unique_ptr<events::NotificationWatchers> notificationWatchers_;
  std::unique_ptr<events::InboundRequests> inboundRequests_;
  std::unique_ptr<text::TextCommands> textCommands_;
  std::unique_ptr<menus::MenuBar> menuBar_;
  std::unique_ptr<services::UserNotifications> userNotifications_;
  std::unique_ptr<services::SoundPlayback> soundPlayback_;
  std::unique_ptr<services::ShellCommands> shellCommands_;
};

// The delegate, reachable from callbacks that have no other way to it.
extern QuenbyAppDelegate* gQuenbyAppDelegate;

}  // namespace lumetto::host
