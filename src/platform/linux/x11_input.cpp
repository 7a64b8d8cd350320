// Input state through core requests, synthetic input through XTEST.

#include "platform/linux/x11_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/linux/vkey_table.h"

namespace lumetto::platform::linux_desktop {

namespace {

// The root window's coordinates of the primary monitor's top-left corner, the origin of
// the top-left convention (the same monitor the screen list puts first).
Point primaryOrigin(Display* d) {
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  Point origin;
  bool found = false;
  for (int i = 0; monitors && i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (m.width <= 0 || m.height <= 0) continue;
    // The first usable monitor stands in until a primary one turns up. With monitors at (0,0) and
    // (1920,0), the second being primary, the origin ends as (1920,0).
    if (!found || m.primary) origin = {double(m.x), double(m.y)};
    found = true;
    if (m.primary) break;
  }
  if (monitors) XRRFreeMonitors(monitors);
  return origin;
}

// ok is false when the pointer is on another X screen; mask holds modifier and button bits
// together.
struct PointerState {
  bool ok = false;
  int x = 0, y = 0;
  unsigned mask = 0;
};

PointerState queryPointer(Display* d) {
  PointerState s;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  s.ok = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &s.x, &s.y, &wx, &wy, &s.mask);
  return s;
}

// A 32-bit property's first item; nothing when the window or the property is not there.
std::optional<unsigned long> firstItem(X11Connection& x, Window w, Atom name, Atom type) {
  // Reads a single item under an error trap, because the window belongs to another client and may
  // be destroyed at any moment; that failure then comes back as nothing.
  Display* d = x.display();
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = BadImplementation;
  int error = x.trapErrors([&] {
    status = XGetWindowProperty(d, w, name, 0, 1, False, type, &actualType, &format, &count, &after,
                                &data);
  });
  std::optional<unsigned long> out;
  // A property of another type comes back as a successful reply without items, so type, format and
  // count are all checked before the data is read.
  if (!error && status == Success && data && actualType == type && format == 32 && count >= 1)
    out = reinterpret_cast<unsigned long*>(data)[0];  // Xlib widens 32-bit items to long
  if (data) XFree(data);
  return out;
}

// The modifier keys a click's flags hold, in the order the keyboard command presses them.
struct FlagKey {
  std::uint64_t flag;
  std::uint16_t virtualKey;
};
constexpr FlagKey kFlagKeys[] = {
    {modifier::kCommand, 55},
    {modifier::kShift, 56},
    {modifier::kControl, 59},
    {modifier::kAlternate, 58},
};

// X buttons: 1 left, 2 middle, 3 right, 4 to 7 the wheel, then the further buttons; 0
// for no button.
unsigned x11ButtonOf(int button) {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    default:
      // Further buttons skip the wheel's numbers: 3 becomes 8, and 249 becomes 254, which still
      // fits the protocol's one-byte button. Negative numbers give 0.
      return button > 2 && button < 250 ? unsigned(button) + 5 : 0;
  }
}

}  // namespace

std::optional<int> activeWindowProcessIdentifier(X11Connection& x) {
  if (!x.connected()) return std::nullopt;
  Display* d = x.display();
  // True means the atom is looked up, not created. None tells that nobody on this server has ever
  // used the name, so there is nothing to read.
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  Atom pid = XInternAtom(d, "_NET_WM_PID", True);
  if (active == None || pid == None) return std::nullopt;
  auto window = firstItem(x, DefaultRootWindow(d), active, XA_WINDOW);
  if (!window || *window == 0) return std::nullopt;
  auto process = firstItem(x, Window(*window), pid, XA_CARDINAL);
  // The upper bound keeps the conversion to int from turning a bogus value into a negative process
  // number.
  if (!process || *process == 0 || *process > unsigned(INT_MAX)) return std::nullopt;
  return int(*process);
}

std::uint64_t modifierFlagsOfX11State(unsigned state) {
  std::uint64_t flags = 0;
  if (state & ShiftMask) flags |= modifier::kShift;
  if (state & LockMask) flags |= modifier::kAlphaShift;
  if (state & ControlMask) flags |= modifier::kControl;
  if (state & Mod1Mask) flags |= modifier::kAlternate;
  if (state & Mod4Mask) flags |= modifier::kCommand;
  return flags;
}

Point X11InputState::mouseLocation() const {
  if (!x_.connected()) return {};
  PointerState s = queryPointer(x_.display());
  if (!s.ok) return {};  // on another X screen
  Point origin = primaryOrigin(x_.display());
  // From root coordinates to the primary monitor's: a pointer at (2000,100) with the origin at
  // (1920,0) reads as (80,100).
  return {s.x - origin.x, s.y - origin.y};
}

std::uint64_t X11InputState::modifierFlags() const {
  if (!x_.connected()) return 0;
  // ok need not be checked, as the server reports the mask even when the pointer is on another
  // screen.
  return modifierFlagsOfX11State(queryPointer(x_.display()).mask);
}

bool X11InputState::isKeyDown(std::uint16_t virtualKeyCode) const {
  if (!x_.connected()) return false;
  std::array<char, 32> keys{};
  XQueryKeymap(x_.display(), keys.data());
  // Every key that reads as this one counts, not only the one the table posts.
  for (unsigned keycode = 0; keycode < 256; ++keycode) {
    // The server answers with one bit per key code: code 38 is bit 6 of byte 4.
    if (!(keys[keycode / 8] & (1 << (keycode % 8)))) continue;
    if (virtualKeyOfX11Keycode(keycode) == virtualKeyCode) return true;
  }
  return false;
}

bool X11InputState::isMouseButtonDown(int button) const {
  if (!x_.connected() || button < 0 || button > 2) return false;
  // Indexed by our numbering (left, right, middle), while X counts the middle button second; the
  // range check above guards the index.
  static constexpr unsigned kMasks[] = {Button1Mask, Button3Mask, Button2Mask};
  return queryPointer(x_.display()).mask & kMasks[button];
}

XTestInputSynthesis::XTestInputSynthesis(
    X11Connection& connection, std::function<std::optional<int>()> frontmostProcessIdentifier)
    : x_(connection), frontmost_(std::move(frontmostProcessIdentifier)) {
  // The query needs these outputs, but only its answer is kept. It is asked once, and both post
  // methods refuse when it failed.
  int event = 0, error = 0, major = 0, minor = 0;
  available_ = x_.connected() && XTestQueryExtension(x_.display(), &event, &error, &major, &minor);
}

// Both loops walk copies, because each successful release erases its entry from the set. The
// connection must still exist here.
XTestInputSynthesis::~XTestInputSynthesis() {
  // The server keeps synthetic keys down after their client is gone.
  for (unsigned b : std::set<unsigned>(buttonsDown_)) fakeButton(b, false);
  for (unsigned k : std::set<unsigned>(keysDown_)) fakeKey(k, false);
}

// Records the key only after the server took the event, so keysDown_ lists what this object really
// holds. A release that fails leaves the key listed, and the destructor tries it again.
bool XTestInputSynthesis::fakeKey(unsigned keycode, bool down) {
  Display* d = x_.display();
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(d, &minKeycode, &maxKeycode);
  // Key codes outside the server's own range would be refused with an error.
  if (int(keycode) < minKeycode || int(keycode) > maxKeycode) return false;
  Status sent = 0;
  int error = x_.trapErrors([&] { sent = XTestFakeKeyEvent(d, keycode, down, CurrentTime); });
  if (error || !sent) return false;
  if (down)
    keysDown_.insert(keycode);
  else
    keysDown_.erase(keycode);
  return true;
}

// Same bookkeeping as fakeKey, in buttonsDown_.
bool XTestInputSynthesis::fakeButton(unsigned button, bool down) {
  Status sent = 0;
  int error =
      x_.trapErrors([&] { sent = XTestFakeButtonEvent(x_.display(), button, down, CurrentTime); });
  if (error || !sent) return false;
  if (down)
    buttonsDown_.insert(button);
  else
    buttonsDown_.erase(button);
  return true;
}

bool XTestInputSynthesis::fakeMotion(Point location) {
  Display* d = x_.display();
  Point origin = primaryOrigin(d);
  // Takes the location back to root coordinates, the reverse of mouseLocation, and then to whole
  // pixels.
  double x = std::round(location.x + origin.x), y = std::round(location.y + origin.y);
  // NaN would pass through the clamp, and converting it to int is undefined.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Far outside any screen: the server clamps to its edge.
  x = std::clamp(x, -32768.0, 32767.0);
  // The limits are those of the protocol's signed 16-bit coordinates: 100000 becomes 32767 instead
  // of wrapping.
  y = std::clamp(y, -32768.0, 32767.0);
  Status sent = 0;
  int error = x_.trapErrors(
      [&] { sent = XTestFakeMotionEvent(d, DefaultScreen(d), int(x), int(y), CurrentTime); });
  return !error && sent;
}

bool XTestInputSynthesis::postKeyboardEvent(const KeyboardTarget& target,
                                            std::uint16_t virtualKeyCode, bool keyDown) {
  if (!available_) return false;
  auto keycode = x11KeycodeOfVirtualKey(virtualKeyCode);
  if (!keycode) return false;
  // A key this object holds is released wherever the focus went meanwhile.
  bool releasingOurs = !keyDown && keysDown_.count(*keycode);
  if (target.processIdentifier && !releasingOurs) {
    // Without a way to ask, the front process is unknown and differs from any target, so a key
    // meant for one process is not posted.
    std::optional<int> front = frontmost_ ? frontmost_() : std::nullopt;
    if (front != target.processIdentifier) return false;
  }
  return fakeKey(*keycode, keyDown);
}

bool XTestInputSynthesis::postMouseEvent(const MouseEvent& event) {
  if (!available_) return false;
  namespace me = mouse_event;
  switch (event.type) {
    case me::kMouseMoved:
      return fakeMotion(event.location);
    case me::kLeftMouseDown:
    case me::kRightMouseDown:
    case me::kOtherMouseDown: {
      unsigned button = x11ButtonOf(event.type == me::kLeftMouseDown    ? 0
                                    : event.type == me::kRightMouseDown ? 1
                                                                        : event.button);
      // The pointer moves first so that the press lands at the event's location; if it cannot
      // move, nothing is pressed.
      if (!button || !fakeMotion(event.location)) return false;
      std::vector<unsigned> held;
      auto releaseHeld = [&] {
        // Last pressed, first released.
        for (auto it = held.rbegin(); it != held.rend(); ++it) fakeKey(*it, false);
      };
      for (const FlagKey& f : kFlagKeys) {
        if (!(event.flags & f.flag)) continue;
        auto keycode = x11KeycodeOfVirtualKey(f.virtualKey);
        // A modifier this object already holds is left alone: releasing it after the click would
        // lift a key that was pressed separately and should stay down.
        if (!keycode || keysDown_.count(*keycode)) continue;
        if (!fakeKey(*keycode, true)) {
          releaseHeld();
          return false;  // the press must not arrive without its modifiers
        }
        held.push_back(*keycode);
      }
      // The result is kept so that the modifiers are released whether or not the press went
      // through.
      bool pressed = fakeButton(button, true);
      releaseHeld();
      return pressed;
    }
    case me::kLeftMouseUp:
    case me::kRightMouseUp:
    case me::kOtherMouseUp: {
      // Must choose the same X button as the press did, or that button would stay down.
      unsigned button = x11ButtonOf(event.type == me::kLeftMouseUp    ? 0
                                    : event.type == me::kRightMouseUp ? 1
                                                                      : event.button);
      if (!button) return false;
      fakeMotion(event.location);  // the release goes out even where the move did not
      // No modifiers are pressed for a release; a press has let go of its own by the time it
      // returns.
      return fakeButton(button, false);
    }
    default:
      return false;
  }
}

}  // namespace lumetto::platform::linux_desktop
