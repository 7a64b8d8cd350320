// Console commands for hot keys, typing, the mouse, activation and screens.

#include "app/console_input.h"

#include <charconv>
#include <cmath>

#include "events/hot_keys.h"
#include "events/key_tables.h"

namespace lumetto::app {

using nlohmann::json;

namespace {

// Turns console words into simulated input on the desktop and reports the resulting input state as
// JSON. The hotkey and type handlers share parseKeyCombination, which turns text into a key code
// and modifier flags under the current layout; each then translates those flags into its own set
// of modifier bits. Both look up the name of what should fire before they send the key, and print
// it only if the key was taken. The registered handlers and the state part hold plain pointers to
// the console, desktop and delegate, so those three must outlive the registrations.
bool parseNumber(const std::string& s, double& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// The result has at least one part, so callers may use back() or index 0 without a check. Empty
// parts are kept: "a++b" split on '+' gives "a", "" and "b", and an empty string gives one empty
// part.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// Works byte by byte on A to Z, so the bytes of a multi-byte UTF-8 character pass through
// unchanged and the C locale has no influence.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The order is fixed, whatever order the user typed, so equal combinations print equal arrays.
json modifierNames(bool command, bool shift, bool option, bool control) {
  json names = json::array();
  if (command) names.push_back("command");
  if (shift) names.push_back("shift");
  if (option) names.push_back("option");
  if (control) names.push_back("control");
  return names;
}

json eventFlagNames(std::uint64_t mask) {
  namespace m = platform::modifier;
  // Each masked value converts to bool, so a bit counts wherever it sits in the 64-bit mask. Bits
  // other than these four are dropped from the output.
  return modifierNames(mask & m::kCommand, mask & m::kShift, mask & m::kAlternate,
                       mask & m::kControl);
}

// Each screen as X,Y,W,H, optionally followed by /X,Y,W,H for its visible frame.
std::optional<platform::Rect> parseRect(const std::string& s) {
  auto parts = splitOn(s, ',');
  if (parts.size() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i)
    if (!parseNumber(parts[i], v[i])) return std::nullopt;
  // A size of zero is accepted. X and y may be negative, since a secondary screen can lie left of
  // or above the primary one.
  if (v[2] < 0 || v[3] < 0) return std::nullopt;
  return platform::Rect{v[0], v[1], v[2], v[3]};
}

json rectJson(const platform::Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

json postedJson(const platform::sim::PostedEvent& e) {
  json j;
  if (e.kind == platform::sim::PostedEvent::Kind::Key) {
    j["type"] = e.keyDown ? 10 : 11;  // the system's key-down and key-up
    j["keyCode"] = e.keyCode;
    // Null means that the event names no target process, which differs from a process numbered 0.
    j["target"] = e.targetProcess ? json(*e.targetProcess) : json(nullptr);
  } else {
    j["type"] = e.mouse.type;
    j["x"] = e.mouse.location.x;
    j["y"] = e.mouse.location.y;
    j["button"] = e.mouse.button;
    j["clickState"] = e.mouse.clickState;
    j["flags"] = e.mouse.flags;
  }
  j["time"] = e.monotonicSeconds;
  return j;
}

const char* policyName(platform::ActivationPolicy p) {
  switch (p) {
    case platform::ActivationPolicy::Regular:
      return "regular";
    case platform::ActivationPolicy::Accessory:
      return "accessory";
    case platform::ActivationPolicy::Prohibited:
      return "prohibited";
  }
  // Reached only by a value outside the three cases above; it keeps the function from ending
  // without a result.
  return "regular";
}

}  // namespace

// Resolves the key in a fixed order: an explicit "code=N", then a key name, then the character a
// key types on the given layout. "command+shift+f5" splits into three parts, of which the last is
// the key and the rest must be modifiers. On failure the result is empty and the reason goes to
// error, which may be null.
std::optional<KeyCombination> parseKeyCombination(const std::string& text,
                                                  const platform::KeyboardLayout& layout,
                                                  std::string* error) {
  auto fail = [&](std::string m) -> std::optional<KeyCombination> {
    if (error) *error = std::move(m);
    return std::nullopt;
  };
  // "command++" and "+" name the plus key.
  bool plusKey = text == "+" || (text.size() >= 2 && text.compare(text.size() - 2, 2, "++") == 0);
  // Cutting the final plus leaves an empty last part for pop_back to remove. "command++" becomes
  // "command+", splits into "command" and "", and keeps just "command"; "+" alone leaves no
  // modifiers.
  std::vector<std::string> parts = splitOn(plusKey ? text.substr(0, text.size() - 1) : text, '+');
  std::string key = plusKey ? std::string("+") : parts.back();
  parts.pop_back();
  // "command+" ends up here: a single trailing plus is a separator, so the key after it is empty.
  if (key.empty()) return fail("no key in " + text);
  KeyCombination k;
  for (const auto& p : parts) {
    std::string m = lowerAscii(p);
    if (m == "command")
      k.command = true;
    else if (m == "shift")
      k.shift = true;
    else if (m == "option")
      k.option = true;
    else if (m == "control")
      k.control = true;
    else
      return fail("unknown modifier: " + p + " (command, shift, option, control)");
  }
  // The prefix is matched in lower case only, and the number bypasses both the name table and the
  // layout.
  if (key.rfind("code=", 0) == 0) {
    unsigned code = 0;
    std::string digits = key.substr(5);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // Requiring the parse to end at the last digit refuses "12x". The upper bound must be checked
    // before the cast to 16 bits, where 65536 would turn into 0.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
        code > 0xFFFF)
      return fail("not a key code: " + key);
    k.keyCode = std::uint16_t(code);
    return k;
  }
  // Names first, as the applet's own key names go; then what the current layout types.
  events::KeyTables names(layout);
  const auto& byName = names.keyNameToKeyCodeDic();
  // The lookup is in lower case, so "F5" and "f5" find the same entry.
  if (auto it = byName.find(lowerAscii(key)); it != byName.end()) {
    k.keyCode = it->second;
    return k;
  }
  // A letter names its key in either case here: the modifiers say whether shift is held.
  std::optional<std::uint16_t> found, foundLower;
  // The loop runs to the end instead of stopping at a match, so if several keys type the same
  // text, the highest code wins.
  for (std::uint16_t code = 0; code <= 128; ++code) {
    auto typed = names.keyCodeToNSString(code);
    if (typed && *typed == key) found = code;
    if (typed && *typed == lowerAscii(key)) foundLower = code;
  }
  // An exact match has priority over the lower-case one. On a layout whose key types "a", the text
  // "A" finds nothing exactly and falls back to that key, with k.shift left as the modifiers set
  // it.
  if (!found) found = foundLower;
  if (!found) return fail("no key types " + key + " on this layout");
  k.keyCode = *found;
  return k;
}

void addInputConsole(Console& console, platform::sim::SimDesktop& desktop,
                     host::QuenbyAppDelegate& delegate) {
  // The handlers capture with [=]. Pointers make that copy an address, whereas capturing the
  // reference parameters by value would copy the objects themselves.
  auto* c = &console;
  auto* d = &desktop;
  auto* del = &delegate;
  // Returns void, so a handler can report and leave in one statement with "return error(...)".
  auto error = [c](const std::string& m) { c->emit({{"type", "error"}, {"message", m}}); };

  console.addCommand("hotkey", "hotkey MODIFIERS+KEY", [=](const std::vector<std::string>& args) {
    if (args.size() != 1) return error("usage: hotkey MODIFIERS+KEY (e.g. command+shift+f5)");
    std::string why;
    auto k = parseKeyCombination(args[0], d->keyboardLayout(), &why);
    if (!k) return error("hotkey: " + why);
    namespace hm = platform::hotkey_modifier;
    // Registrations are compared by these hot key bits, which are a separate set of constants from
    // the event flags that the type command builds.
    std::uint32_t mods = (k->command ? hm::kCommand : 0) | (k->shift ? hm::kShift : 0) |
                         (k->option ? hm::kOption : 0) | (k->control ? hm::kControl : 0);
    std::string fired;
    // Key code and modifiers must both match exactly. The registration knows just an id, so the
    // name comes from the delegate's list, and it is read before the press so that it describes
    // the hot keys as they stood then.
    for (const auto& r : d->simHotKeys().registrations())
      if (r.keyCode == k->keyCode && r.modifiers == mods) {
        for (const auto& h : del->hotKeys().hotKeys())
          if (h.id == r.id) fired = h.name;
        break;
      }
    bool pressed = platform::sim::pressHotKey(d->simHotKeys(), d->simInput(), k->keyCode, mods);
    // "fired" is null when the press was not taken, and an empty string when it was taken but no
    // name was found above.
    c->emit({{"type", "hotkey"},
             {"keyCode", k->keyCode},
             {"modifiers", modifierNames(k->command, k->shift, k->option, k->control)},
             {"fired", pressed ? json(fired) : json(nullptr)}});
  });

  console.addCommand("type", "type MODIFIERS+KEY", [=](const std::vector<std::string>& args) {
    if (args.size() != 1) return error("usage: type MODIFIERS+KEY (e.g. command+k)");
    std::string why;
    auto k = parseKeyCombination(args[0], d->keyboardLayout(), &why);
    if (!k) return error("type: " + why);
    namespace m = platform::modifier;
    std::uint64_t flags = (k->command ? m::kCommand : 0) | (k->shift ? m::kShift : 0) |
                          (k->option ? m::kAlternate : 0) | (k->control ? m::kControl : 0);
    // Read before the key is sent, so the printed value is the one the key press was judged by,
    // even if the handler changes the activation.
    bool active = d->applicationControl().isActive();
    // The name is read before the handler runs: it may change the menu.
    std::string fired;
    auto index = d->simKeyEquivalents().match(
        platform::sim::charactersIgnoringModifiers(d->simKeyboardLayout(), k->keyCode), flags);
    const auto& menu = del->hotKeys().localHotKeyMenu();
    // The index comes from the key equivalents and the title from the delegate's menu, so the
    // bound is checked before the two are combined.
    if (index && menu && *index < menu->items.size()) fired = menu->items[*index].title;
    bool took = platform::sim::typeInApplet(d->simKeyEquivalents(), d->simKeyboardLayout(),
                                            d->simInput(), active, k->keyCode, flags);
    c->emit({{"type", "type"},
             {"keyCode", k->keyCode},
             {"modifiers", modifierNames(k->command, k->shift, k->option, k->control)},
             {"active", active},
             {"fired", took ? json(fired) : json(nullptr)}});
  });

  console.addCommand("activate", "activate", [=](const std::vector<std::string>&) {
    d->simApplicationControl().activateIgnoringOtherApps(true);
  });
  console.addCommand("deactivate", "deactivate", [=](const std::vector<std::string>&) {
    d->simApplicationControl().deactivate();
  });

  // Both numbers are parsed into locals first, so a bad Y leaves the pointer where it was.
  console.addCommand("mouse", "mouse X Y", [=](const std::vector<std::string>& args) {
    double x = 0, y = 0;
    if (args.size() != 2 || !parseNumber(args[0], x) || !parseNumber(args[1], y))
      return error("usage: mouse X Y (top-left coordinates)");
    d->simInput().mouse = {x, y};
  });

  // The list is completed before setScreens is called, so one bad frame leaves the previous
  // screens in place.
  console.addCommand(
      "screens", "screens X,Y,W,H[/X,Y,W,H] ...", [=](const std::vector<std::string>& args) {
        if (args.empty()) return error("usage: screens X,Y,W,H[/X,Y,W,H] ... (primary first)");
        std::vector<platform::Screen> list;
        for (const auto& a : args) {
          auto halves = splitOn(a, '/');
          auto frame = parseRect(halves[0]);
          std::optional<platform::Rect> visible;
          if (halves.size() == 2) visible = parseRect(halves[1]);
          // A visible frame that was given but does not parse is an error; it does not fall back
          // to the full frame.
          if (!frame || halves.size() > 2 || (halves.size() == 2 && !visible))
            return error("screens: not a frame: " + a);
          if (!visible) {
            // An empty list marks the first argument, which is the primary screen. With a menuBar
            // of 24, a frame of 0,0,1440,900 gets a visible height of 876 and keeps its y. The max
            // stops a very low screen from getting a negative height.
            visible = frame;
            // The primary screen loses the menu bar at its top.
            if (list.empty())
              visible->height = std::max(0.0, frame->height - d->simScreens().menuBar);
          }
          list.push_back({*frame, *visible});
        }
        d->simScreens().setScreens(std::move(list));
      });

  console.addCommand("layout", "layout us|jis|german", [=](const std::vector<std::string>& args) {
    if (args.size() != 1 || !d->simKeyboardLayout().setLayout(args[0]))
      return error("usage: layout us|jis|german");
  });

  console.addStatePart([=](json& j) {
    json hotKeys = json::array();
    for (const auto& h : del->hotKeys().hotKeys()) {
      namespace hm = platform::hotkey_modifier;
      // These modifiers are hot key bits and are decoded here with their own constants; the menu
      // items below carry event flags and go through eventFlagNames.
      hotKeys.push_back(
          {{"name", h.name},
           {"keyCode", h.keyCode},
           {"modifiers", modifierNames(h.modifiers & hm::kCommand, h.modifiers & hm::kShift,
                                       h.modifiers & hm::kOption, h.modifiers & hm::kControl)}});
    }
    j["hotKeys"] = hotKeys;
    // Stays an empty array when there is no local hot key menu, so readers of the state line
    // always find a list.
    json appHotKeys = json::array();
    if (const auto& menu = del->hotKeys().localHotKeyMenu())
      for (const auto& item : menu->items)
        appHotKeys.push_back({{"name", item.title},
                              {"keyEquivalent", item.keyEquivalent},
                              {"modifiers", eventFlagNames(item.keyEquivalentModifierMask)}});
    j["appHotKeys"] = appHotKeys;
    json posted = json::array();
    for (const auto& e : d->simInputSynthesis().posted()) posted.push_back(postedJson(e));
    j["postedEvents"] = posted;
    json screens = json::array();
    for (const auto& s : d->simScreens().list)
      screens.push_back({{"frame", rectJson(s.frame)}, {"visibleFrame", rectJson(s.visibleFrame)}});
    const auto& in = d->simInput();
    j["input"] = {{"mouse", {{"x", in.mouse.x}, {"y", in.mouse.y}}},
                  {"layout", d->simKeyboardLayout().layoutName()},
                  {"active", d->applicationControl().isActive()},
                  {"activationPolicy", policyName(d->applicationControl().activationPolicy())},
                  {"screens", screens}};
  });
}

}  // namespace lumetto::app
