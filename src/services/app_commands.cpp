// The six application commands.

#include "services/app_commands.h"

#include <cmath>

#include "host/quenby_app_delegate.h"

namespace lumetto::services {

using host::CommandInput;
using host::Value;

// Each handler captures `this`, so this object has to be alive whenever one of these commands is
// run. A handler answers through its optional: nullopt means the command has no result to give.
AppCommands::AppCommands(host::QuenbyAppDelegate& delegate) : delegate_(delegate) {
  auto& c = delegate_.commands();
  c.provide("Info", "AApp",
            [this](const CommandInput& in) { return handleAppleEvent_activeApplicationInfo(in); });
  c.provide("Info", "TApp",
            [this](const CommandInput& in) { return handleAppleEvent_thisApplicationInfo(in); });
  c.provide("App_", "ActP",
            [this](const CommandInput& in) { return handleAppleEvent_setActivationPolicy(in); });
  c.provide("Slee", "p___", [this](const CommandInput& in) { return handleAppleEvent_sleep(in); });
  c.provide("Debu", "gLog",
            [this](const CommandInput& in) { return handleAppleEvent_debugLog(in); });
  c.provide("App_", "Util",
            [this](const CommandInput& in) { return handleAppleEvent_appUtil(in); });
}

AppCommands::~AppCommands() {
  // The screen handler captures `this` and must not outlive it. It is cleared only if this object
  // installed it, so a handler set by other code is left alone.
  if (observing_) delegate_.desktop().screens().setParametersChangedHandler(nullptr);
}

void AppCommands::observeScreenParameters() {
  // Records that the handler is ours, which is what the destructor checks before clearing it.
  observing_ = true;
  delegate_.desktop().screens().setParametersChangedHandler(
      [this] { delegate_.applicationInfo().didChangeScreenParameters(); });
}

// Answers with the first application marked active, or with the missing value, rather than no
// result, when none is.
std::optional<Value> AppCommands::handleAppleEvent_activeApplicationInfo(const CommandInput&) {
  for (const auto& app : delegate_.desktop().workspace().runningApplications())
    if (app.active)
      return Value(delegate_.applicationInfo().runAppDicWithNSRunningApplication(&app));
  return Value::missing();
}

std::optional<Value> AppCommands::handleAppleEvent_thisApplicationInfo(const CommandInput&) {
  auto& info = delegate_.applicationInfo();
  // Refreshes the stored dictionary first, so that the next line does not answer with old data.
  info.setValueTocurrentAppInfoDic();
  return Value(info.currentAppInfoDic());
}

std::optional<Value> AppCommands::handleAppleEvent_setActivationPolicy(const CommandInput& in) {
  // A missing parameter or one that is not text leaves `t` null, and the command then does
  // nothing.
  const std::string* t = in.parameter ? in.parameter->text() : nullptr;
  if (!t) return std::nullopt;
  using platform::ActivationPolicy;
  // Stays empty for an unrecognised text, and the current policy is then kept. The comparison is
  // exact, case included, and two of the policies also accept a second spelling: "LSUIElement"
  // gives the same Accessory policy as the longer name.
  std::optional<ActivationPolicy> policy;
  if (*t == "NSApplicationActivationPolicyRegular")
    policy = ActivationPolicy::Regular;
  else if (*t == "NSApplicationActivationPolicyAccessory" || *t == "LSUIElement")
    policy = ActivationPolicy::Accessory;
  else if (*t == "NSApplicationActivationPolicyProhibited" || *t == "LSBackgroundOnly")
    policy = ActivationPolicy::Prohibited;
  if (policy) delegate_.desktop().applicationControl().setActivationPolicy(*policy);
  return std::nullopt;
}

// Sleeps on the desktop's clock rather than the thread directly, so a simulated desktop can decide
// what waiting means. Zero, negative and NaN lengths return at once, as infinity does.
std::optional<Value> AppCommands::handleAppleEvent_sleep(const CommandInput& in) {
  if (!in.parameter) return std::nullopt;
  double seconds = host::realValue(*in.parameter);
  // An endless wait would stop the applet for good; infinity is no length of time.
  if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  delegate_.desktop().clock().sleepFor(platform::Seconds(seconds));
  return std::nullopt;
}

std::optional<Value> AppCommands::handleAppleEvent_debugLog(const CommandInput& in) {
  // With debug logging off the parameter is not even turned into text. With it on, a call without
  // a parameter still writes a line.
  if (!delegate_.isDebugLog) return std::nullopt;
  delegate_.desktop().systemLog().log(in.parameter ? host::describe(*in.parameter)
                                                   : "Unknown Value");
  return std::nullopt;
}

// Expects a list whose first element is the verb as text; anything else is ignored. The verb is
// lowercased, so "Activate" and "activate" are the same, and an unknown verb does nothing.
std::optional<Value> AppCommands::handleAppleEvent_appUtil(const CommandInput& in) {
  const host::List* args = in.parameter ? in.parameter->list() : nullptr;
  if (!args || args->empty()) return std::nullopt;
  const std::string* verb = (*args)[0].text();
  if (!verb) return std::nullopt;
  std::string op = host::lowercase(*verb);
  auto& control = delegate_.desktop().applicationControl();
  if (op == "deactivate") {
    control.deactivate();
  } else if (op == "activate") {
    // The size is tested before the second element is read, as that element is optional: a list of
    // "activate" and 1 passes true, while "activate" alone passes false.
    bool ignoring = args->size() > 1 && host::integerValue((*args)[1]) != 0;
    control.activateIgnoringOtherApps(ignoring);
  }
  return std::nullopt;
}

}  // namespace lumetto::services
