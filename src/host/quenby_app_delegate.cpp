// Start-up order, the platform's callbacks and the host's own result keys and commands.

#include "host/quenby_app_delegate.h"

#include "automation/synthetic_input.h"
#include "events/hot_keys.h"
#include "events/inbound_requests.h"
#include "events/key_tables.h"
#include "events/notification_watchers.h"
#include "events/timers.h"
#include "host/conversion.h"
#include "menus/menu_bar.h"
#include "services/app_commands.h"
#include "services/shell_commands.h"
#include "services/sound_playback.h"
#include "services/user_notification.h"
#include "store/variable_store_commands.h"
#include "text/text_commands.h"

namespace lumetto::host {

// Builds the subsystems, connects them and turns platform callbacks into script handler calls. The
// constructor does the wiring, then awakeFromNib() sets the starting values, restores the store
// and raises init and run. Handler results come back through the runner's sink to the result
// interpreter, whose effects change the lifecycle, the runner and the flags held here. This
// pointer is set at the start of awakeFromNib(), not by the constructor, and is cleared by the
// destructor.
QuenbyAppDelegate* gQuenbyAppDelegate = nullptr;

// Members are initialised in the order the class declares them, not the order listed here. bundle_
// has to stay declared ahead of defaults_ and runner_, which take their paths from it, and
// runner_, store_ and defaults_ ahead of lifecycle_, which keeps references to them.
QuenbyAppDelegate::QuenbyAppDelegate(platform::Desktop& desktop, engine::ScriptEngine& engine,
                                     const std::string& bundlePath, std::string defaultsPath)
    : desktop_(desktop),
      engine_(engine),
      bundle_(bundlePath),
      defaults_(defaultsPath.empty() ? UserDefaults::pathForApplet(bundle_.identifier())
                                     : std::move(defaultsPath)),
      runner_(engine, desktop.systemLog(), bundle_.mainScriptPath(), bundle_.initScriptPath()),
      lifecycle_(desktop, runner_, store_, defaults_),
      appInfo_(desktop, bundle_) {
  engine_.setCommandSink(&commands_);
  engine_.setAppName(bundle_.name());
  runner_.setArgvBuilder([this](List argv) { return formArgv(std::move(argv)); });
  runner_.setResultSink([this](const std::optional<Descriptor>& r) { handleAppleScriptResult(r); });
  // Only Ended stops the effects. While the phase is Terminating, the result of the quit handler
  // is still applied.
  results_.setStopCondition([this] { return lifecycle_.hasEnded(); });
  registerHostEffects();

  auto runHandler = [this](const CommandInput& in) { return handleAppleEvent_runHandler(in); };
  auto handlerResult = [this](const CommandInput& in) {
    return handleAppleEvent_handlerResult(in);
  };
  // Both spellings of the class lead to the same handler, here and for Hndl below.
  commands_.provide("LmTo", "RunH", runHandler);
  commands_.provide("LMTO", "RunH", runHandler);
  commands_.provide("LmTo", "Hndl", handlerResult);
  commands_.provide("LMTO", "Hndl", handlerResult);
  storeCommands_ = std::make_unique<store::VariableStoreCommands>(store_, commands_);
  // Created before hotKeys_ and syntheticInput_, which are given a reference to it. It is also
  // declared before them, so it is destroyed after them.
  keyTables_ = std::make_unique<events::KeyTables>(desktop_.keyboardLayout());
  // From here on, constructors receive *this while the later pointers are still null. One that
  // calls an accessor may reach only subsystems created above it, so moving these lines can break
  // start-up.
  hotKeys_ = std::make_unique<events::HotKeys>(*this, *keyTables_);
  appCommands_ = std::make_unique<services::AppCommands>(*this);
  syntheticInput_ = std::make_unique<automation::SyntheticInput>(*this, *keyTables_);
  timers_ = std::make_unique<events::Timers>(desktop_, runner_, results_);
  notificationWatchers_ =
      std::make_unique<events::NotificationWatchers>(desktop_, runner_, results_, appInfo_);
  inboundRequests_ =
      std::make_unique<events::InboundRequests>(desktop_, runner_, results_, commands_);
  textCommands_ = std::make_unique<text::TextCommands>(*this);
  menuBar_ = std::make_unique<menus::MenuBar>(*this);
  userNotifications_ = std::make_unique<services::UserNotifications>(*this);
  soundPlayback_ = std::make_unique<services::SoundPlayback>(*this);
  shellCommands_ = std::make_unique<services::ShellCommands>(*this);
}

QuenbyAppDelegate::~QuenbyAppDelegate() {
  // The launch callback captures this and must not fire once the object is gone.
  if (launchTimer_) desktop_.runLoop().cancelTimer(*launchTimer_);
  engine_.setCommandSink(nullptr);
  // Another delegate may have put itself here since; its pointer is left alone.
  if (gQuenbyAppDelegate == this) gQuenbyAppDelegate = nullptr;
}

// The order of registration has no effect: the interpreter runs the keys in the order of
// kResultKeys. Names must be in lower case and in that table, or setEffect() answers false, which
// is not checked here.
void QuenbyAppDelegate::registerHostEffects() {
  auto& r = results_;
  // Changes only what happens at quit, whereas savedictnow writes at once. A record with savedict
  // false and savedictnow true stores the dictionary now and skips it at the end.
  r.setEffect("savedict", [this](const Value& v, const Record&) {
    lifecycle_.save_scriptVarDic = flagValue(v);
  });
  r.setEffect("savedictnow", [this](const Value& v, const Record&) {
    if (flagValue(v)) lifecycle_.saveDictNow();
  });
  r.setEffect("debuglog", [this](const Value& v, const Record&) { isDebugLog = flagValue(v); });
  r.setEffect("debugjavascript",
              [this](const Value& v, const Record&) { isDebugJavaScript = flagValue(v); });
  r.setEffect("quitaftersec", [this](const Value& v, const Record&) {
    float sec = realValue(v);
    if (!(sec > 0)) return;  // 0, negative or NaN: a running quit timer goes on
    lifecycle_.quitAfterSec = sec;
    // Starting cancels the earlier timer, so the wait begins again: 30 followed later by 5 means 5
    // seconds from the second result.
    lifecycle_.startQuitTimer();
  });
  r.setEffect("didfinishloadforframedelay",
              [this](const Value& v, const Record&) { didFinishLoadForFrameDelay = realValue(v); });
  // Runs for records without the key too, so a value left by an earlier handler is cleared rather
  // than read as the new one.
  r.setResultEffect([this](const Value* v) {
    if (v)
      runner_.handlerResult = *v;
    else
      runner_.handlerResult.reset();
  });
  r.setEffect("logapplescripterror", [this](const Value& v, const Record&) {
    runner_.isLogAppleScriptError = integerValue(v);
  });
  r.setEffect("quit", [this](const Value& v, const Record&) {
    if (flagValue(v)) lifecycle_.quit();
  });
  r.setEffect("init", [this](const Value& v, const Record&) {
    if (!flagValue(v)) return;
    runner_.runInitScript();
    // Only asks for termination. Keys that come after init in the table are still applied unless
    // the lifecycle has ended by then.
    lifecycle_.quit();
  });
  r.setEffect("eventlist", [this](const Value& v, const Record&) {
    // A value that is not a list leaves the present event list as it is.
    if (const List* l = v.list()) runner_.setEventList(*l);
  });
}

// All defaults are set before doSetting(), because the results of init and run may change the same
// fields. A reset moved below that call would undo what the script chose.
void QuenbyAppDelegate::awakeFromNib() {
  gQuenbyAppDelegate = this;
  inboundRequests_->becomeServicesProvider();
  menuBar_->changeStatusItemRightMouseDownMethod();
  isDebugLog = true;
  isDebugJavaScript = false;
  runner_.isLogAppleScriptError = 1;
  appInfo_.didChangeScreenParameters();
  setAddObjectOrNullObject(Value::missing());
  setSetObjectNullValue(Value::missing());
  didFinishLoadForFrameDelay = 0.5f;
  soundPlayback_->resetTable();
  menuBar_->resetAutoAddMenuItemSwitches();
  lifecycle_.save_scriptVarDic = true;

  std::string movedTo;
  // Has to precede the read of "Dict" below. A failed load is logged and start-up goes on.
  if (!defaults_.load(&movedTo))
    desktop_.systemLog().log("The user defaults were damaged and were moved to " + movedTo +
                             "; starting with an empty store");
  store_.clear();
  store_.scriptVarDefaultDic.clear();
  store_.restore(defaults_.get("Dict"));

  shellCommands_->resetTable();
  timers_->createTables();
  menuBar_->resetAutoAddMenuItemMenuTypes();
  runner_.eventDic = {{"*", "1"}};
  runner_.disableEventDic.clear();
  runner_.currentEventNameDic.clear();
  menuBar_->resetMenuCache();

  timers_->idleSec = 10;
  menuBar_->resetMenuBarItemImageMaxHeights();
  appInfo_.formCurrentAppInfoDic();
  // Follows the provide() calls of the constructor and precedes the first script handler raised
  // here.
  commands_.registerCommands();
  appCommands_->observeScreenParameters();
  timers_->observeDidWake();

  doSetting();
  doRun();
  // init or run may already have led to a quit. Writing Running over Terminating would let a
  // second request queue another quit task.
  if (lifecycle_.phase() == Lifecycle::Phase::Starting)
    lifecycle_.setPhase(Lifecycle::Phase::Running);
}

void QuenbyAppDelegate::doSetting() {
  runner_.doAppleScriptWithEvent("init");
}
void QuenbyAppDelegate::doRun() {
  runner_.doAppleScriptWithEvent("run");
}

void QuenbyAppDelegate::applicationDidFinishLaunching() {
  launchTimer_ = desktop_.runLoop().addTimer(platform::Seconds(0.4), false, [this] {
    // Forgets the fired timer first, so the destructor does not cancel an identifier that is no
    // longer in use.
    launchTimer_.reset();
    doRunWithNoServiceNoOpenFileNoOpenURL();
  });
}

void QuenbyAppDelegate::doRunWithNoServiceNoOpenFileNoOpenURL() {
  // The phase test keeps this handler from starting once termination has begun, or before
  // awakeFromNib() has finished.
  if (runner_.runServiceCount || lifecycle_.phase() != Lifecycle::Phase::Running) return;
  runner_.doAppleScriptWithEvent("runwithnoservicenoopenfilenoopenurl");
}

bool QuenbyAppDelegate::applicationShouldHandleReopen(bool) {
  runner_.doAppleScriptWithEvent("reopen");
  return true;
}

void QuenbyAppDelegate::applicationWillTerminate() {
  shellCommands_->terminateAllForExit();
}

platform::TerminateReply QuenbyAppDelegate::applicationShouldTerminate() {
  return lifecycle_.applicationShouldTerminate();
}

List QuenbyAppDelegate::makeArgv(List eventArguments) {
  eventArguments.reserve(eventArguments.size() + 2);
  eventArguments.emplace_back(appInfo_.frontmostApplicationRecord());
  // Refreshes the applet's record before it is read on the next line.
  appInfo_.setValueTocurrentAppInfoDic();
  eventArguments.emplace_back(appInfo_.currentAppInfoDic());
  return eventArguments;
}

// Converts the event's arguments and the frontmost record together, then appends the applet's
// record, which is already a descriptor. Two event arguments give a list of four items, in the
// order makeArgv() uses.
std::optional<Descriptor> QuenbyAppDelegate::formArgv(List eventArguments) {
  eventArguments.emplace_back(appInfo_.frontmostApplicationRecord());
  appInfo_.setValueTocurrentAppInfoDic();
  std::optional<Descriptor> list = descriptorFromValue(Value(std::move(eventArguments)));
  const std::optional<Descriptor>& me = appInfo_.formedCurrentAppInfoDic();
  // One item that cannot be formed leaves the whole list unformed.
  if (!list || !me) return std::nullopt;
  list->items().push_back(*me);
  return list;
}

void QuenbyAppDelegate::handleAppleScriptResult(const std::optional<Descriptor>& result) {
  results_.handleAppleScriptResult(result);
}

std::optional<Value> QuenbyAppDelegate::handleAppleEvent_runHandler(const CommandInput& input) {
  if (!input.parameter || !input.parameter->isRecord()) return std::nullopt;
  const Record& received = *input.parameter->record();
  // Lowered only for the look-up, so a key written "Handler" is found as well. The name's own case
  // is kept: the value "Save" calls doHandlerSave. Input without a record or a text name does
  // nothing.
  Record lowered = lowercaseKeyDictionary(received);
  const Value* name = lowered.find("handler");
  if (!name || !name->isText()) return std::nullopt;
  // The record goes to the handler as received, its keys as the script wrote them.
  runner_.doAppleScriptWithFunction("doHandler" + *name->text(), List{Value(received)});
  return std::nullopt;
}

std::optional<Value> QuenbyAppDelegate::handleAppleEvent_handlerResult(const CommandInput& input) {
  const Descriptor* d = input.event.directParameter();
  if (!d) return std::nullopt;
  Descriptor copy = *d;
  // Applies the result on the run loop and waits for it, so the effects are done before the
  // command returns. The capture by reference depends on that wait, as copy is a local.
  desktop_.runLoop().postAndWait([&] { handleAppleScriptResult(copy); });
  return std::nullopt;
}

}  // namespace lumetto::host
