// Posting key events, mouse moves and clicks.

#include "automation/synthetic_input.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "events/key_tables.h"
#include "host/quenby_app_delegate.h"

namespace lumetto::automation {

using host::CommandInput;
using host::List;
using host::Record;
using host::Value;

namespace {

// Turns three script commands into synthetic keyboard and mouse events. The constructor registers
// a handler for each command; a handler checks its parameter, reads the fields and posts to the
// desktop's input synthesis. What is pressed is tied to an object whose destructor releases it:
// HeldKeys for keys and a local guard for the mouse button. The handlers answer with no value,
// also when they turn a request down.
struct ModifierKey {
  const char* name;
  std::uint16_t keyCode;
};

// Pressed in this order and released in the same order.
constexpr ModifierKey kModifierKeys[] = {
    {"command", 55}, {"shift", 56}, {"control", 59}, {"option", 58}};

// Holds what a command pressed, and releases it whatever happens to the command, so no
// key stays down in the system.
class HeldKeys {
 public:
  HeldKeys(platform::InputSynthesis& s, platform::KeyboardTarget t) : synthesis_(s), target_(t) {}
  ~HeldKeys() { releaseAll(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // A key is noted as held only once its press was accepted, so a refused press is not followed by
  // a release.
  bool press(std::uint16_t code) {
    if (!synthesis_.postKeyboardEvent(target_, code, true)) return false;
    held_.push_back(code);
    return true;
  }
  void release(std::uint16_t code) {
    auto it = std::find(held_.begin(), held_.end(), code);
    // A code that is not held is ignored, which lets callers release all four modifiers without
    // asking which of them were pressed.
    if (it == held_.end()) return;
    held_.erase(it);
    synthesis_.postKeyboardEvent(target_, code, false);
  }
  void releaseAll() {
    // Works on a copy, because release erases from held_ and would invalidate the loop's
    // iterators.
    std::vector<std::uint16_t> codes = held_;
    for (std::uint16_t c : codes) release(c);
  }

 private:
  platform::InputSynthesis& synthesis_;
  platform::KeyboardTarget target_;
  std::vector<std::uint16_t> held_;
};

// Takes either a single text or a list of texts, and compares whole names with exact letter case:
// "shift" and {"shift", "option"} both hold shift, "Shift" does not. Items that are not text are
// passed over.
bool listHolds(const Value* list, const char* name) {
  if (!list) return false;
  if (const std::string* t = list->text()) return *t == name;
  if (const List* l = list->list())
    for (const Value& v : *l)
      if (const std::string* t = v.text(); t && *t == name) return true;
  return false;
}

// The record form reads a single value as an empty record; these commands want a real one.
bool isRecordParameter(const CommandInput& in) {
  const host::Descriptor* d = in.event.directParameter();
  return d && d->isRecord() && in.parameter && in.parameter->isRecord();
}

}  // namespace

double pressDuration(double seconds) {
  // The test for finite numbers comes before the cap, so infinity gives 0 and not the maximum,
  // while 90 gives 60 and 0.1 stays 0.1.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::min(seconds, kMaxPressSeconds);
}

SyntheticInput::SyntheticInput(host::QuenbyAppDelegate& delegate, events::KeyTables& keyTables)
    : delegate_(delegate), keyTables_(keyTables) {
  // The handlers capture `this`, so the object has to live as long as commands can be dispatched
  // to them.
  auto& c = delegate_.commands();
  c.provide("Post", "KeyE",
            [this](const CommandInput& in) { return handleAppleEvent_postKeyEvent(in); });
  c.provide("Post", "Move",
            [this](const CommandInput& in) { return handleAppleEvent_moveMouse(in); });
  c.provide("Post", "Clck",
            [this](const CommandInput& in) { return handleAppleEvent_mouseClick(in); });
}

std::optional<Value> SyntheticInput::handleAppleEvent_postKeyEvent(const CommandInput& in) {
  if (!isRecordParameter(in)) return std::nullopt;
  Record r = host::lowercaseKeyDictionary(*in.parameter->record());

  platform::KeyboardTarget target;
  if (const Value* app = r.find("app")) {
    const std::string* name = app->text();
    if (!name) return std::nullopt;  // names no application
    if (!name->empty()) {
      auto apps = delegate_.applicationInfo().runningApplicationsWithNameOrBundleIdentifier(*name);
      if (apps.empty()) return std::nullopt;
      // Keys meant for one application never land in another: only while it is in front.
      if (!apps.front().active) return std::nullopt;
      target.processIdentifier = apps.front().processIdentifier;
    }
  }

  std::uint16_t keyCode = events::kNoKeyCode;
  if (const Value* v = r.find("keycode")) keyCode = std::uint16_t(host::integerValue(*v));
  // Read after the key code, so a character wins when both are given. If it holds no usable text,
  // the code is reset to kNoKeyCode and only the modifiers are pressed and released.
  if (const Value* v = r.find("keychar")) {
    auto text = events::keyTextOf(*v);
    keyCode = text ? keyTables_.NSStringToKeyCode(*text) : events::kNoKeyCode;
  }

  const Value* modifiers = r.find("modifierkeylist");
  // Declared before the first press, so each later return, including the one for a refused
  // modifier, releases through the destructor whatever is down by then.
  HeldKeys held(delegate_.desktop().inputSynthesis(), target);
  // A refused press ends the command: the key must not arrive without its modifiers.
  for (const auto& m : kModifierKeys)
    if (listHolds(modifiers, m.name) && !held.press(m.keyCode)) return std::nullopt;
  // The key goes down and up while the modifiers are still held, so the receiver sees the
  // combination; the modifiers follow on the next line.
  if (keyCode != events::kNoKeyCode && held.press(keyCode)) held.release(keyCode);
  for (const auto& m : kModifierKeys) held.release(m.keyCode);
  return std::nullopt;
}

std::optional<Value> SyntheticInput::handleAppleEvent_moveMouse(const CommandInput& in) {
  const List* l = in.parameter ? in.parameter->list() : nullptr;
  // Needs exactly two items, x and then y: {100, 200} moves the pointer to x 100, y 200.
  if (!l || l->size() != 2) return std::nullopt;
  platform::MouseEvent e;
  e.type = platform::mouse_event::kMouseMoved;
  e.location = {host::realValue((*l)[0]), host::realValue((*l)[1])};
  e.button = 0;
  delegate_.desktop().inputSynthesis().postMouseEvent(e);
  return std::nullopt;
}

std::optional<Value> SyntheticInput::handleAppleEvent_mouseClick(const CommandInput& in) {
  if (!isRecordParameter(in)) return std::nullopt;
  Record r = host::lowercaseKeyDictionary(*in.parameter->record());
  // Falls back both when the key is absent and when its value is not text, so a button given as
  // the number 2 counts as "left".
  auto text = [&](const char* key, const char* fallback) {
    const Value* v = r.find(key);
    const std::string* t = v ? v->text() : nullptr;
    return t ? *t : std::string(fallback);
  };
  auto real = [&](const char* key, double fallback) {
    const Value* v = r.find(key);
    return v ? double(host::realValue(*v)) : fallback;
  };
  const Value* count = r.find("clickcount");
  mouseClick(text("button", "left"), count ? host::integerValue(*count) : 1,
             text("modifierkeys", ""), float(real("x", 0)), float(real("y", 0)),
             real("presssec", 0.1));
  return std::nullopt;
}

int SyntheticInput::mouseClick(const std::string& button, std::int32_t clickCount,
                               const std::string& modifiers, float x, float y, double pressSec) {
  namespace me = platform::mouse_event;
  // The left button is the default, and any name other than "right" or "middle" keeps it.
  int down = me::kLeftMouseDown, up = me::kLeftMouseUp, number = 0;
  if (button == "right") {
    down = me::kRightMouseDown;
    up = me::kRightMouseUp;
    number = 1;
  } else if (button == "middle") {
    down = me::kOtherMouseDown;
    up = me::kOtherMouseUp;
    number = 2;
  }
  std::string words = host::lowercase(modifiers);
  std::uint64_t flags = 0;
  // Looks for the word anywhere in the lowercased text, so separators do not matter:
  // "Command+Shift" and "shift, command" both set kCommand and kShift.
  auto has = [&](const char* w) { return words.find(w) != std::string::npos; };
  if (has("command")) flags |= platform::modifier::kCommand;
  if (has("shift")) flags |= platform::modifier::kShift;
  if (has("option")) flags |= platform::modifier::kAlternate;
  if (has("control")) flags |= platform::modifier::kControl;

  auto& synthesis = delegate_.desktop().inputSynthesis();
  platform::MouseEvent press;
  press.type = down;
  press.location = {x, y};
  press.button = number;
  press.clickState = clickCount;
  press.flags = flags;
  // Returns before the guard exists, so a refused press posts no release.
  if (!synthesis.postMouseEvent(press)) return 0;

  platform::MouseEvent release;
  release.type = up;
  release.location = {x, y};
  release.button = number;
  // The release goes out even if the wait ends early, so the button is never left down.
  struct Release {
    platform::InputSynthesis& s;
    const platform::MouseEvent& e;
    ~Release() { s.postMouseEvent(e); }
  } guard{synthesis, release};
  // The guard posts the release when this function's scope ends, so the length of this sleep is
  // how long the button stays down.
  delegate_.desktop().clock().sleepFor(platform::Seconds(pressDuration(pressSec)));
  return 0;
}

}  // namespace lumetto::automation
