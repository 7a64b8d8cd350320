// Hot keys through XGrabKey, the layout through xkbcommon.

#include "platform/linux/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/vkey_table.h"

namespace lumetto::platform::linux_desktop {

namespace {

// The modifiers a hot key is told apart by; the rest of an event's state is locks and
// levels.
constexpr unsigned kHotKeyModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

// Uses the same pairing as the modifier flags of input events: Super for command, Mod1 for option.
// Bits of m other than these four are dropped.
unsigned x11ModifiersOfHotKeyModifiers(std::uint32_t m) {
  unsigned out = 0;
  if (m & hotkey_modifier::kCommand) out |= Mod4Mask;
  if (m & hotkey_modifier::kOption) out |= Mod1Mask;
  if (m & hotkey_modifier::kControl) out |= ControlMask;
  if (m & hotkey_modifier::kShift) out |= ShiftMask;
  return out;
}

X11HotKeyRegistrar::X11HotKeyRegistrar(X11Connection& connection) : x_(connection) {
  if (!x_.connected()) return;
  // Without it a held key repeats as release and press pairs, told apart by their times.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x_.display(), True, &supported);
  detectableRepeat_ = supported;
  // The locks must be known before the first grab, which covers each combination of them.
  readLockMasks();
  // The handler holds a bare this, so the destructor has to take it off the connection.
  x_.setEventHandler([this](XEvent& e) { onEvent(e); });
}

X11HotKeyRegistrar::~X11HotKeyRegistrar() {
  if (!x_.connected()) return;
  x_.setEventHandler(nullptr);
  // One ungrab per combination, however many registrations share it.
  for (const auto& [c, count] : grabs_) ungrab(c, locks_);
}

// Finds out which modifier bits Num Lock and Scroll Lock have on this server; unlike Caps Lock,
// they have no fixed bit.
void X11HotKeyRegistrar::readLockMasks() {
  Display* d = x_.display();
  unsigned num = 0, scroll = 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  for (int row = 0; map && row < 8; ++row)
    for (int i = 0; i < map->max_keypermod; ++i) {
      // The map has eight rows, one per modifier bit, each with max_keypermod slots; unused slots
      // hold 0.
      KeyCode kc = map->modifiermap[row * map->max_keypermod + i];
      if (!kc) continue;
      KeySym sym = XkbKeycodeToKeysym(d, kc, 0, 0);
      // The row number is the bit: Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
      if (sym == XK_Num_Lock) num |= 1u << row;
      if (sym == XK_Scroll_Lock) scroll |= 1u << row;
    }
  if (map) XFreeModifiermap(map);
  locks_.clear();
  for (unsigned mask : {unsigned(LockMask), num, scroll}) {
    // A lock sharing a hot-key modifier's bit would make that modifier optional.
    if (!mask || (mask & kHotKeyModifiers)) continue;
    // Num Lock and Scroll Lock can share a row; listing the bit once avoids grabbing the same
    // combination twice.
    if (std::find(locks_.begin(), locks_.end(), mask) == locks_.end()) locks_.push_back(mask);
  }
}

namespace {

// Every combination of the locks, none lit included.
std::vector<unsigned> lockCombinations(const std::vector<unsigned>& locks) {
  std::vector<unsigned> out;
  // Counts through the subsets in binary. With locks 2 and 16 the masks are 0, 2, 16 and 18;
  // readLockMasks finds at most three locks, so at most eight masks.
  for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (subset & (1u << i)) mask |= locks[i];
    out.push_back(mask);
  }
  return out;
}

}  // namespace

// A grab matches the modifier state exactly, so a hot key grabbed without the lock bits would stop
// working as soon as Num Lock is lit. Hence one grab per lock combination, all within a single
// trap that reports the first failure.
bool X11HotKeyRegistrar::grab(const Combination& c) {
  Display* d = x_.display();
  Window root = DefaultRootWindow(d);
  int error = x_.trapErrors([&] {
    for (unsigned lock : lockCombinations(locks_))
      XGrabKey(d, int(c.keycode), c.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  });
  if (!error) return true;
  // Another client holds one of the combinations: give back the ones that succeeded.
  ungrab(c, locks_);
  return false;
}

// Takes the locks as an argument because, after a change of the modifier map, the grabs to release
// were made with the old ones. Releasing a combination that is not held is no error, so this also
// cleans up after a partly failed grab.
void X11HotKeyRegistrar::ungrab(const Combination& c, const std::vector<unsigned>& locks) {
  Display* d = x_.display();
  Window root = DefaultRootWindow(d);
  x_.trapErrors([&] {
    for (unsigned lock : lockCombinations(locks))
      XUngrabKey(d, int(c.keycode), c.modifiers | lock, root);
  });
}

bool X11HotKeyRegistrar::registerEventHotKey(HotKeyId id, std::uint32_t virtualKeyCode,
                                             std::uint32_t modifiers) {
  // The range is checked before the cast below, which would otherwise turn 0x10037 into the valid
  // code 0x37.
  if (!x_.connected() || virtualKeyCode > 0xFFFF) return false;
  for (const auto& r : registrations_)
    if (r.id == id) return false;
  auto keycode = x11KeycodeOfVirtualKey(std::uint16_t(virtualKeyCode));
  if (!keycode) return false;
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(x_.display(), &minKeycode, &maxKeycode);
  if (int(*keycode) < minKeycode || int(*keycode) > maxKeycode) return false;

  Combination c{*keycode, x11ModifiersOfHotKeyModifiers(modifiers)};
  // Counts the registrations per combination: the server is asked only for the first, and later
  // ones share its grab. The lookup creates the entry with 0, so a failed grab has to erase it
  // again.
  int& count = grabs_[c];
  if (count == 0 && !grab(c)) {
    grabs_.erase(c);
    return false;
  }
  ++count;
  registrations_.push_back({id, c});
  return true;
}

void X11HotKeyRegistrar::unregisterEventHotKey(HotKeyId id) {
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [id](const Registration& r) { return r.id == id; });
  if (it == registrations_.end()) return;
  Combination c = it->combination;
  registrations_.erase(it);
  auto grabbed = grabs_.find(c);
  // With two registrations on one combination, the first to go lowers the count from 2 to 1 and
  // the grab stays; the second brings it to 0 and releases it.
  if (grabbed == grabs_.end() || --grabbed->second > 0) return;
  grabs_.erase(grabbed);
  ungrab(c, locks_);
}

void X11HotKeyRegistrar::onEvent(XEvent& e) {
  switch (e.type) {
    case KeyPress: {
      unsigned keycode = e.xkey.keycode;
      // A key held down repeats its press; only the first is a press of the hot key.
      if (!down_.insert(keycode).second) return;
      onPress(keycode, e.xkey.state);
      return;
    }
    case KeyRelease: {
      Display* d = x_.display();
      // Peeking blocks on an empty queue, so it is done only when an event is there, including any
      // that can be read from the socket without waiting. In a repeat, the release is followed by
      // a press of the same key with the same time; the key then stays in down_, and that press is
      // ignored as well.
      if (!detectableRepeat_ && XEventsQueued(d, QueuedAfterReading)) {
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type == KeyPress && next.xkey.keycode == e.xkey.keycode &&
            next.xkey.time == e.xkey.time)
          return;  // a repeat: the key is still down
      }
      down_.erase(e.xkey.keycode);
      return;
    }
    case MappingNotify: {
      // Refreshes the mapping Xlib has cached, which readLockMasks relies on to find the lock
      // keys.
      XRefreshKeyboardMapping(&e.xmapping);
      if (e.xmapping.request != MappingModifier) return;
      // The locks moved: hold every combination again in their new states.
      std::vector<unsigned> old = locks_;
      readLockMasks();
      if (old == locks_) return;
      for (const auto& [c, count] : grabs_) {
        // Release with the old locks first; grab then uses the new locks_. The counts do not
        // change, since the registrations are the same.
        ungrab(c, old);
        grab(c);
      }
      return;
    }
    default:
      return;
  }
}

void X11HotKeyRegistrar::onPress(unsigned keycode, unsigned state) {
  // Drops lock and button bits, so that one registration matches all the states grab covered:
  // Control with Num Lock is 4 | 16 = 20 and is compared as 4.
  Combination c{keycode, state & kHotKeyModifiers};
  for (const auto& r : registrations_) {
    if (r.combination != c) continue;
    HotKeyId id = r.id;  // the handler may change the registrations
    // Called through a copy, so the handler may be replaced during its own call. Returning right
    // after matters too: the loop's iterator may no longer be valid. When several registrations
    // share a combination, the earliest one is called.
    auto pressed = pressed_;
    if (pressed) pressed(id);
    return;
  }
}

// The layout.

namespace {

// Dead keys type nothing alone; they only change the key after them.
bool isDeadKey(xkb_keysym_t sym) {
  return sym >= XKB_KEY_dead_grave && sym <= 0xfe93;
}

}  // namespace

// Opens an XCB connection of its own, apart from the hot keys' Xlib one, and falls back to a
// keymap without a server when any step of the setup fails.
XkbKeyboardLayout::XkbKeyboardLayout(const std::string& display) {
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) return;
  xkb_context_set_log_level(context_, XKB_LOG_LEVEL_CRITICAL);
  xcb_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  std::uint16_t major = 0, minor = 0;
  std::uint8_t base = 0, errorBase = 0;
  // The order matters: the device can be asked for only once the extension is set up. xcb_connect
  // returns an object even on failure, which is why the error is queried and the connection still
  // has to be closed.
  if (xcb_connection_has_error(xcb_) ||
      !xkb_x11_setup_xkb_extension(
          xcb_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &base, &errorBase) ||
      (device_ = xkb_x11_get_core_keyboard_device_id(xcb_)) < 0) {
    device_ = -1;
    xcb_disconnect(xcb_);
    xcb_ = nullptr;
    // No server: the keymap the environment names (XKB_DEFAULT_LAYOUT ...), else the
    // library's default.
    keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // No watch is added on this path, so the layout stays as it was loaded.
    applyGroup();
    return;
  }
  // The server assigns the extension's event number, so it is kept for onEvents to compare with.
  xkbEvent_ = base;
  constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                    XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr std::uint16_t kMapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details = {};
  // The affect fields name the details to set and the others their new values; setting both alike
  // turns on just these. Of the state changes, only the locked group matters here, so ordinary
  // Shift presses do not wake the process.
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = XCB_XKB_STATE_PART_GROUP_LOCK;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK;
  xcb_void_cookie_t cookie = xcb_xkb_select_events_aux_checked(
      xcb_, xcb_xkb_device_spec_t(device_), kEvents, 0, 0, kMapParts, kMapParts, &details);
  // An error is only freed: the layout still loads below, it just would not hear of changes.
  if (xcb_generic_error_t* error = xcb_request_check(xcb_, cookie)) std::free(error);
  loadServerKeymap();
  watch_ = g_unix_fd_add(xcb_get_file_descriptor(xcb_), G_IO_IN, onEvents, this);
}

// The watch goes first, since its callback uses this object and the connection. It is 0 if
// onEvents already ended it, and the other checks cover a constructor that returned early.
XkbKeyboardLayout::~XkbKeyboardLayout() {
  if (watch_) g_source_remove(watch_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xcb_) xcb_disconnect(xcb_);
  if (context_) xkb_context_unref(context_);
}

void XkbKeyboardLayout::loadServerKeymap() {
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(context_, xcb_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;  // keep the one we had
  // A passing state, needed only to read which layout is locked; translation uses the one
  // applyGroup builds.
  xkb_state* device = xkb_x11_state_new_from_device(keymap, xcb_, device_);
  group_ = device ? xkb_state_serialize_layout(device, XKB_STATE_LAYOUT_LOCKED) : 0;
  if (device) xkb_state_unref(device);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  applyGroup();
}

// Builds a fresh state instead of changing the old one, so it holds no modifier but Num Lock,
// which makes the keypad keys give digits. Has to run after each change of keymap_ or group_.
void XkbKeyboardLayout::applyGroup() {
  if (state_) xkb_state_unref(state_);
  state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
  if (!state_) return;
  xkb_mod_index_t num = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
  xkb_mod_mask_t locked = num == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << num;
  // The first three numbers are the pressed, latched and locked modifiers, the last three the same
  // for the layout.
  xkb_state_update_mask(state_, 0, 0, locked, 0, 0, group_);
}

gboolean XkbKeyboardLayout::onEvents(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<XkbKeyboardLayout*>(data);
  bool reload = false, regroup = false;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(self->xcb_)) {
      // The top bit only marks events sent by another client; the rest is the event number.
      if ((event->response_type & 0x7f) == self->xkbEvent_) {
        // The XKB events selected here begin with the same fields, so type and device can be read
        // through this struct; lockedGroup is read only once the type is known to fit.
        auto* any = reinterpret_cast<xcb_xkb_state_notify_event_t*>(event);
        if (any->deviceID == self->device_) {
          if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkbType == XCB_XKB_MAP_NOTIFY)
            reload = true;
          // A notification that repeats the current group causes no rebuild and is not counted as
          // a change.
          if (any->xkbType == XCB_XKB_STATE_NOTIFY && any->lockedGroup != self->group_) {
            self->group_ = any->lockedGroup;
            regroup = true;
          }
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(self->xcb_)) {
      // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the destructor
      // from removing it again. The last keymap stays in use.
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (!reload && !regroup) break;
    // Loading reads replies, and with them any events that came meanwhile: look again.
    if (reload)
      self->loadServerKeymap();
    else
      self->applyGroup();
    // Counts once per pass, however many events it gathered. A reload covers a group change too,
    // since loadServerKeymap reads the locked group itself.
    ++self->changes_;
    reload = regroup = false;
  }
  return G_SOURCE_CONTINUE;
}

// Gives what the key types with no modifier but Num Lock, in the current group. It only queries
// state_, so asking does not count as pressing the key.
std::optional<char16_t> XkbKeyboardLayout::translateKeyCode(std::uint16_t virtualKeyCode) const {
  if (!state_) return std::nullopt;
  auto keycode = x11KeycodeOfVirtualKey(virtualKeyCode);
  if (!keycode) return std::nullopt;
  xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, *keycode);
  if (sym == XKB_KEY_NoSymbol || isDeadKey(sym)) return std::nullopt;
  // The answer is 0 for keys that type no character, such as the arrows.
  std::uint32_t u = xkb_state_key_get_utf32(state_, *keycode);
  // One UTF-16 unit, as the system's translation gives room for no more.
  if (u == 0 || u > 0xFFFF || (u >= 0xD800 && u <= 0xDFFF)) return std::nullopt;
  return char16_t(u);
}

}  // namespace lumetto::platform::linux_desktop
