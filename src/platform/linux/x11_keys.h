// Global hot keys as key grabs on the X server's root window, and the keyboard layout
// through xkbcommon: the X server's keymap, followed as it changes, or without a server the
// keymap the XKB_DEFAULT_* environment names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/hot_keys.h"
#include "platform/keyboard_layout.h"
#include "platform/linux/x11_connection.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xcb_connection_t;

namespace lumetto::platform::linux_desktop {

// The X modifier mask of hot-key modifiers: command is Super (Mod4), option Alt (Mod1),
// control and shift themselves. Other bits are ignored.
unsigned x11ModifiersOfHotKeyModifiers(std::uint32_t hotKeyModifiers);

// A hot key holds the key with its modifiers in every state of the lock modifiers (Caps
// Lock, Num Lock, Scroll Lock, where the server maps them), so that a lit lock does not
// disable it. Two registrations of one combination share the grab; a press goes to the
// older.
class X11HotKeyRegistrar final : public HotKeyRegistrar {
 public:
  explicit X11HotKeyRegistrar(X11Connection& connection);
  ~X11HotKeyRegistrar() override;
  X11HotKeyRegistrar(const X11HotKeyRegistrar&) = delete;
  X11HotKeyRegistrar& operator=(const X11HotKeyRegistrar&) = delete;

  bool registerEventHotKey(HotKeyId id, std::uint32_t virtualKeyCode,
                           std::uint32_t modifiers) override;
  void unregisterEventHotKey(HotKeyId id) override;
  void setPressedHandler(std::function<void(HotKeyId)> handler) override {
    pressed_ = std::move(handler);
  }

  // The masks of the lock modifiers as the server maps them now.
  std::vector<unsigned> lockMasks() const { return locks_; }

 private:
  struct Combination {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    auto operator<=>(const Combination&) const = default;
  };
  struct Registration {
    HotKeyId id;
    Combination combination;
  };

  bool grab(const Combination& c);
  void ungrab(const Combination& c, const std::vector<unsigned>& locks);
  void readLockMasks();
  void onEvent(_XEvent& event);
  void onPress(unsigned keycode, unsigned state);

  X11Connection& x_;
  std::vector<Registration> registrations_;  // oldest first
  std::map<Combination, int> grabs_;         // registrations per grabbed combination
  std::vector<unsigned> locks_;              // each lock modifier's mask, none zero
  std::set<unsigned> down_;                  // keys pressed and not yet released
  bool detectableRepeat_ = false;
  std::function<void(HotKeyId)> pressed_;
};

// What a key types alone: no modifiers pressed, the current group, and the keypad typing
// digits as the system's keypad (which has no Num Lock) does.
class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  // `display` empty: $DISPLAY.
  explicit XkbKeyboardLayout(const std::string& display = {});
  ~XkbKeyboardLayout() override;
  XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
  XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

  std::optional<char16_t> translateKeyCode(std::uint16_t virtualKeyCode) const override;

  // Whether the keymap is the X server's (else the environment's, or none at all).
  bool fromServer() const { return device_ >= 0; }
  // Changes of the server's keymap seen so far; tests wait on it.
  unsigned keymapChanges() const { return changes_; }

 private:
  static gboolean onEvents(gint fd, GIOCondition condition, gpointer self);
  void loadServerKeymap();
  void applyGroup();

  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;  // the clean state translations read
  xcb_connection_t* xcb_ = nullptr;
  std::int32_t device_ = -1;
  std::uint8_t xkbEvent_ = 0;
  unsigned group_ = 0;
  unsigned changes_ = 0;
  guint watch_ = 0;
};

}  // namespace lumetto::platform::linux_desktop
