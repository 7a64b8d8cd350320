// Synthetic input through XTEST and the input state read back from a real X server of the
// test's own: the pointer, held keys and buttons, modifiers around a click, and keys for a
// named process only while it owns the active window.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "events/modifier_keys.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/x11_input.h"
#include "tests/linux/linux_fixtures.h"

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumetto::platform::linux_desktop {
namespace {

namespace me = mouse_event;

// The defaults make a plain left-button event without modifiers, so a call names only what its
// case is about. Coordinates stay doubles because the tests also pass fractions.
MouseEvent mouse(int type, double x, double y, int button = 0, std::uint64_t flags = 0) {
  MouseEvent e;
  e.type = type;
  e.location = {x, y};
  e.button = button;
  e.flags = flags;
  return e;
}

// Runs each test against a private X server with two clients. backend_ carries the posted input
// and the active-window lookup, while other_ owns the windows, collects their events and backs
// state_. A check on state_ therefore passes only if the input really reached the server, not just
// the posting client's own buffers.
class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves every pointer null. TearDown still runs after it, and resetting a null
    // unique_ptr does nothing.
    if (server_.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    backend_ = std::make_unique<X11Connection>(server_.display());
    other_ = std::make_unique<X11Connection>(server_.display());
    ASSERT_TRUE(backend_->connected());
    // The callback looks up the active window's owner when it is called, so a test can change the
    // active window after this point. Both the object and the callback refer to *backend_, which
    // must outlive them.
    synthesis_ = std::make_unique<XTestInputSynthesis>(
        *backend_, [this] { return activeWindowProcessIdentifier(*backend_); });
    ASSERT_TRUE(synthesis_->available()) << "the server has no XTEST";
    // The state as another client sees it: what was posted reached the server.
    state_ = std::make_unique<X11InputState>(*other_);
    // Events are copied into events_ in the order they arrive, but only while the connection's
    // queue is being dispatched, as happens when loop_ runs.
    other_->setEventHandler([this](XEvent& e) { events_.push_back(e); });
  }
  // The users go before the connections they refer to. Destroying synthesis_ also releases
  // whatever it still holds down, which needs backend_ alive.
  void TearDown() override {
    synthesis_.reset();
    state_.reset();
    other_.reset();
    backend_.reset();
  }

  // A window of the other client at the top left, with a process id, told about clicks.
  Window makeWindow(int pid) {
    Display* d = other_->display();
    // Without this, the MapNotify of an earlier window would satisfy the wait below before the new
    // window is mapped.
    events_.clear();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    // The mask has to be selected before XMapWindow, or the MapNotify that the wait relies on
    // would not be sent to this client.
    XSelectInput(d, w, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits. Passing
    // the address of the int would make it read past the value.
    long value = pid;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XMapWindow(d, w);
    XFlush(d);
    EXPECT_TRUE(waitForEvent(MapNotify));
    return w;
  }
  // What a window manager does when the window gets the focus.
  void activate(Window w) {
    Display* d = other_->display();
    long value = long(w);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    // Waits until the server has handled the change. The lookup goes through the other connection,
    // and requests on separate connections have no order between them otherwise.
    XSync(d, False);
  }
  // Runs the loop until events_ holds an event of this type, and gives null after ten seconds.
  // Events already collected count too, so clear events_ before causing a new one. The result
  // points into events_ and is invalid once the vector grows or is cleared.
  const XEvent* waitForEvent(int type) {
    const XEvent* found = nullptr;
    loop_.runUntil(
        [&] {
          // There is no early exit, so the latest matching event wins.
          for (const XEvent& e : events_)
            if (e.type == type) found = &e;
          return found != nullptr;
        },
        Seconds(10));
    return found;
  }

  testing::PrivateX server_;
  GlibRunLoop loop_;
  std::unique_ptr<X11Connection> backend_;
  std::unique_ptr<X11Connection> other_;
  std::unique_ptr<XTestInputSynthesis> synthesis_;
  std::unique_ptr<X11InputState> state_;
  std::vector<XEvent> events_;
};

TEST_F(X11Input, MovesThePointerAndReadsItBack) {
  struct Case {
    Point to;
    // Fractions round to the nearest pixel, so 10.6 becomes 11 and 0.4 becomes 0. Points outside
    // the screen stop at its edge: on the 800 pixel wide server, x 5000 reads back as 799 and y
    // -30 as 0.
    Point read;
  } cases[] = {{{100, 200}, {100, 200}}, {{10.6, 0.4}, {11, 0}}, {{5000, -30}, {799, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(synthesis_->postMouseEvent(mouse(me::kMouseMoved, c.to.x, c.to.y)));
    EXPECT_EQ(state_->mouseLocation(), c.read) << c.to.x << "," << c.to.y;
  }
  // Moved by someone else: read all the same.
  Display* d = other_->display();
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 300, 50);
  XSync(d, False);
  EXPECT_EQ(X11InputState(*backend_).mouseLocation(), (Point{300, 50}));
}

TEST_F(X11Input, HeldKeysAndModifierFlags) {
  struct Case {
    const char* what;
    std::uint16_t key;
    std::uint64_t flags;
  } cases[] = {
      {"a", 0, 0},
      {"command", 55, modifier::kCommand},
      {"shift", 56, modifier::kShift},
      {"option", 58, modifier::kAlternate},
      {"control", 59, modifier::kControl},
      {"right shift", 60, modifier::kShift},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(synthesis_->postKeyboardEvent({}, c.key, true)) << c.what;
    EXPECT_TRUE(state_->isKeyDown(c.key)) << c.what;
    // Probes a key that was not pressed: key 1 when the case is key 0, otherwise key 0. An answer
    // of true for everything would fail here.
    EXPECT_FALSE(state_->isKeyDown(c.key == 0 ? 1 : 0)) << c.what;
    EXPECT_EQ(state_->modifierFlags(), c.flags) << c.what;
    ASSERT_TRUE(synthesis_->postKeyboardEvent({}, c.key, false)) << c.what;
    EXPECT_FALSE(state_->isKeyDown(c.key)) << c.what;
    EXPECT_EQ(state_->modifierFlags(), 0u) << c.what;
  }
  EXPECT_FALSE(synthesis_->postKeyboardEvent({}, 63, true)) << "fn has no X key";
  EXPECT_FALSE(synthesis_->postKeyboardEvent({}, 0xFFFF, true));
}

TEST_F(X11Input, TheModifierListReadsTheServer) {
  for (std::uint16_t key : {55, 56, 102, 104})
    ASSERT_TRUE(synthesis_->postKeyboardEvent({}, key, true));
  ASSERT_TRUE(synthesis_->postMouseEvent(mouse(me::kRightMouseDown, 10, 10, 1)));
  EXPECT_EQ(events::getModsArray(*state_),
            (host::List{host::Value("command"), host::Value("shift"), host::Value("eisuu"),
                        host::Value("kana"), host::Value("mouseButtonRight")}));
  // Every key and the button must be let go for the list to come back empty, since it reflects the
  // server's state and not the last event.
  for (std::uint16_t key : {55, 56, 102, 104})
    ASSERT_TRUE(synthesis_->postKeyboardEvent({}, key, false));
  ASSERT_TRUE(synthesis_->postMouseEvent(mouse(me::kRightMouseUp, 10, 10, 1)));
  EXPECT_EQ(events::getModsArray(*state_), host::List{});
}

TEST_F(X11Input, ClicksPressEachButtonAtThePointWithTheModifiersHeldAroundThePress) {
  Window w = makeWindow(1);
  struct Case {
    const char* what;
    int down, up, button;
    std::uint64_t flags;
    // X numbers the buttons differently: event buttons 0, 1 and 2 are left, right and middle,
    // which X reports as 1, 3 and 2.
    unsigned x11Button;
    unsigned x11State;
  } cases[] = {
      {"left", me::kLeftMouseDown, me::kLeftMouseUp, 0, 0, 1, 0},
      {"right with command and shift", me::kRightMouseDown, me::kRightMouseUp, 1,
       modifier::kCommand | modifier::kShift, 3, Mod4Mask | ShiftMask},
      {"middle with option and control", me::kOtherMouseDown, me::kOtherMouseUp, 2,
       modifier::kAlternate | modifier::kControl, 2, Mod1Mask | ControlMask},
  };
  for (const auto& c : cases) {
    // Drops the previous case's events, whose ButtonRelease would otherwise end the wait at once.
    events_.clear();
    ASSERT_TRUE(synthesis_->postMouseEvent(mouse(c.down, 50, 60, c.button, c.flags))) << c.what;
    EXPECT_TRUE(state_->isMouseButtonDown(c.button)) << c.what;
    EXPECT_EQ(state_->modifierFlags(), 0u) << c.what << ": modifiers stay down";
    ASSERT_TRUE(synthesis_->postMouseEvent(mouse(c.up, 50, 60, c.button))) << c.what;
    EXPECT_FALSE(state_->isMouseButtonDown(c.button)) << c.what;

    // The server sends the press before the release, so once the release is here the press is
    // already in events_.
    const XEvent* release = waitForEvent(ButtonRelease);
    ASSERT_NE(release, nullptr) << c.what;
    const XEvent* press = nullptr;
    for (const XEvent& e : events_)
      if (e.type == ButtonPress) press = &e;
    ASSERT_NE(press, nullptr) << c.what;
    EXPECT_EQ(press->xbutton.window, w);
    EXPECT_EQ(press->xbutton.button, c.x11Button) << c.what;
    // The window sits at the root's origin without a border, so its coordinates equal the posted
    // ones.
    EXPECT_EQ((press->xbutton.x), 50) << c.what;
    EXPECT_EQ((press->xbutton.y), 60) << c.what;
    // Masks out the button bits. X reports the state from just before an event, so a release still
    // shows its own button as held.
    const unsigned modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    EXPECT_EQ(press->xbutton.state & modifiers, c.x11State) << c.what;
    EXPECT_EQ(release->xbutton.state & modifiers, 0u) << c.what;
  }
}

TEST_F(X11Input, KeysForAProcessOnlyWhileItOwnsTheActiveWindow) {
  EXPECT_EQ(activeWindowProcessIdentifier(*backend_), std::nullopt) << "no window manager yet";
  // With no active window known, a key meant for a process is refused and never reaches the
  // server.
  EXPECT_FALSE(synthesis_->postKeyboardEvent({4242}, 0, true));
  EXPECT_FALSE(state_->isKeyDown(0));

  // The two windows cover the same area, so only the active-window property tells them apart.
  Window editor = makeWindow(4242), other = makeWindow(777);
  activate(editor);
  EXPECT_EQ(activeWindowProcessIdentifier(*backend_), std::optional<int>(4242));
  ASSERT_TRUE(synthesis_->postKeyboardEvent({4242}, 0, true));
  EXPECT_TRUE(state_->isKeyDown(0));

  // The focus moves while the key is down: it is still released.
  activate(other);
  EXPECT_TRUE(synthesis_->postKeyboardEvent({4242}, 0, false));
  EXPECT_FALSE(state_->isKeyDown(0));
  EXPECT_FALSE(synthesis_->postKeyboardEvent({4242}, 0, true));
  EXPECT_FALSE(synthesis_->postKeyboardEvent({4242}, 1, false)) << "not a key it holds";
  EXPECT_TRUE(synthesis_->postKeyboardEvent({}, 1, true)) << "wherever typing goes";
  EXPECT_TRUE(synthesis_->postKeyboardEvent({}, 1, false));

  // A window gone from under the property answers nothing.
  XDestroyWindow(other_->display(), other);
  // The root property still names the destroyed window. The sync makes sure it is gone before the
  // other connection asks about it.
  XSync(other_->display(), False);
  EXPECT_EQ(activeWindowProcessIdentifier(*backend_), std::nullopt);
}

TEST_F(X11Input, WhatItPressedIsReleasedWhenItGoes) {
  ASSERT_TRUE(synthesis_->postKeyboardEvent({}, 56, true));
  ASSERT_TRUE(synthesis_->postMouseEvent(mouse(me::kLeftMouseDown, 5, 5)));
  ASSERT_TRUE(state_->isKeyDown(56));
  synthesis_.reset();
  EXPECT_FALSE(state_->isKeyDown(56));
  EXPECT_FALSE(state_->isMouseButtonDown(0));
}

TEST(X11InputWithoutAServer, RefusesAndReadsNothing) {
  X11Connection none(":999999");
  // The callback does name a process, so the refusals below come from the missing connection and
  // not from an unknown active window.
  XTestInputSynthesis synthesis(none, [] { return std::optional<int>(1); });
  X11InputState state(none);
  EXPECT_FALSE(synthesis.available());
  EXPECT_FALSE(synthesis.postKeyboardEvent({}, 0, true));
  EXPECT_FALSE(synthesis.postMouseEvent(mouse(me::kMouseMoved, 1, 1)));
  EXPECT_EQ(state.mouseLocation(), (Point{0, 0}));
  EXPECT_EQ(state.modifierFlags(), 0u);
  EXPECT_FALSE(state.isKeyDown(0));
  EXPECT_FALSE(state.isMouseButtonDown(0));
  EXPECT_EQ(activeWindowProcessIdentifier(none), std::nullopt);
}

TEST(X11ModifierFlags, FromAnXState) {
  struct Case {
    unsigned state;
    std::uint64_t flags;
  } cases[] = {
      {ShiftMask, modifier::kShift},
      {LockMask, modifier::kAlphaShift},
      {ControlMask, modifier::kControl},
      {Mod1Mask, modifier::kAlternate},
      {Mod4Mask, modifier::kCommand},
      {Mod2Mask | Mod5Mask | Button1Mask, 0},  // num lock, level three, buttons
  };
  for (const auto& c : cases) EXPECT_EQ(modifierFlagsOfX11State(c.state), c.flags) << c.state;
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
