// The handler result interpreter: reads a handler's result record key by key in the one
// fixed order and hands each key's value to the subsystem that owns its effect.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "host/descriptor.h"
#include "host/value.h"

namespace lumetto::host {

inline constexpr std::size_t kResultKeyCount = 60;

// The keys in processing order.
inline constexpr std::array<std::string_view, kResultKeyCount> kResultKeys = {
    "savedict",
    "savedictnow",
    "notificationpriority",
    "debuglog",
    "debugjavascript",
    "replacestring",
    "replacetext",
    "quitaftersec",
    "terminatecommand",
    "didfinishloadforframedelay",
    "result",
    "webviewnavigationaction",
    "newwindowurl",
    "logapplescripterror",
    "scnotificationlist",
    "axnotificationlist",
    "fseventfolderlist",
    "autosaveandrestorewindowframebyname",
    "clearwebviewcache",
    "quit",
    "init",
    "sendactionon",
    "autoaddquitmenuitem",
    "autoaddlaunchautomaticallyonloginmenuitem",
    "autoaddlaunchonloginmenuitem",
    "autoaddquitmenuitemmenutype",
    "autoaddlaunchautomaticallyonloginmenuitemmenutype",
    "autoaddlaunchonloginmenuitemmenutype",
    "autoaddversionmenuitem",
    "autoaddversionmenuitemmenutype",
    "menubaritemimagemaxwidth",
    "menubaritemimagemaxheight",
    "menubaritemalternateimagemaxwidth",
    "menubaritemalternateimagemaxheight",
    "removemenubaritem",
    "menubaritelength",
    "prioritytomenubaritemimage",
    "menubaritemtooltip",
    "menubaritemimage",
    "menubaritemalternateimage",
    "menubaritemtitle",
    "menubaritemhtmltitle",
    "menuitemlist",
    "popupmenuitemlist",
    "contextmenuitemlist",
    "idlesec",
    "doaftersec",
    "doattime",
    "canceldoattime",
    "command",
    "nsworkspacenotificationlist",
    "nsdistributednotificationlist",
    "eventlist",
    "hotkeylist",
    "apphotkeylist",
    "removehotkeynamelist",
    "removeapphotkeynamelist",
    "webviewwindow",
    "webviewwindowlist",
    "runscnotificationhandler",
};

class HandlerResultInterpreter {
 public:
  // The effect of one key: its value and the whole (lower-cased) record, for keys whose
  // effect depends on a companion key.
  using Effect = std::function<void(const Value& value, const Record& result)>;

  // Sets the effect of a key of the table; answers false for a key that is not in it.
  bool setEffect(std::string_view key, Effect effect);
  bool hasEffect(std::string_view key) const;
  // Called with the `result` key's value, or nothing when the record lacks it.
  void setResultEffect(std::function<void(const Value*)> effect) {
    resultEffect_ = std::move(effect);
  }
  // Checked after every key: once it holds, nothing more is applied (the applet ended).
  void setStopCondition(std::function<bool()> stop) { stop_ = std::move(stop); }

  // A result that reads as nothing or as no record is ignored; a single value is applied
  // as an empty record.
  void handleAppleScriptResult(const std::optional<Descriptor>& result);
  void apply(const Record& lowercased);

 private:
  std::array<Effect, kResultKeyCount> effects_;
  std::function<void(const Value*)> resultEffect_;
  std::function<bool()> stop_;
};

}  // namespace lumetto::host
