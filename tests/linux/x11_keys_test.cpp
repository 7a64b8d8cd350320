// Global hot keys as key grabs on a real X server of the test's own, pressed through XTEST
// by another client as a user would; the keyboard layout through xkbcommon; and a Lua
// applet's hot-key handler reached end to end.

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/vkey_table.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_keys.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xlib.h>

namespace lumetto::platform::linux_desktop {
namespace {

namespace hk = hotkey_modifier;
using testing::PrivateX;

constexpr std::uint16_t kA = 0, kF1 = 122, kCommand = 55, kShift = 56, kControl = 59;
constexpr std::uint16_t kCapsLock = 57, kKeypadClear = 71;

// The user's keyboard: another client posting through XTEST.
class User {
 public:
  explicit User(const std::string& display) : x_(display), keyboard_(x_, nullptr) {}
  bool ready() const { return keyboard_.available(); }
  X11Connection& connection() { return x_; }

  // Presses the key with the modifiers held, and lets go of everything.
  void press(std::uint16_t key, std::vector<std::uint16_t> modifiers = {}) {
    for (auto m : modifiers) ASSERT_TRUE(keyboard_.postKeyboardEvent({}, m, true));
    ASSERT_TRUE(keyboard_.postKeyboardEvent({}, key, true));
    ASSERT_TRUE(keyboard_.postKeyboardEvent({}, key, false));
    for (auto m : modifiers) ASSERT_TRUE(keyboard_.postKeyboardEvent({}, m, false));
  }
  // Whether this client could take the combination (it keeps it if so).
  bool grab(std::uint16_t key, unsigned x11Modifiers) {
    Display* d = x_.display();
    unsigned keycode = *x11KeycodeOfVirtualKey(key);
    return x_.trapErrors([&] {
      XGrabKey(d, int(keycode), x11Modifiers, DefaultRootWindow(d), False, GrabModeAsync,
               GrabModeAsync);
    }) == 0;
  }
  void ungrabAll() {
    Display* d = x_.display();
    x_.trapErrors([&] { XUngrabKey(d, AnyKey, AnyModifier, DefaultRootWindow(d)); });
  }

 private:
  X11Connection x_;
  XTestInputSynthesis keyboard_;
};

class X11HotKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    backend_ = std::make_unique<X11Connection>(server_.display());
    user_ = std::make_unique<User>(server_.display());
    ASSERT_TRUE(backend_->connected());
    ASSERT_TRUE(user_->ready()) << "the server has no XTEST";
    registrar_ = std::make_unique<X11HotKeyRegistrar>(*backend_);
    registrar_->setPressedHandler([this](HotKeyId id) { pressed_.push_back(id); });
  }
  void TearDown() override {
    registrar_.reset();
    user_.reset();
    backend_.reset();
  }

  bool waitForPresses(std::size_t count) {
    return loop_.runUntil([&] { return pressed_.size() >= count; }, Seconds(10));
  }
  // Everything the server sent the backend so far has been handled: the user's requests
  // were each synced, so their events are on the way before this round trip returns.
  void settle() {
    backend_->trapErrors([] {});
    backend_->dispatchQueued();
  }

  PrivateX server_;
  GlibRunLoop loop_;
  std::unique_ptr<X11Connection> backend_;
  std::unique_ptr<User> user_;
  std::unique_ptr<X11HotKeyRegistrar> registrar_;
  std::vector<HotKeyId> pressed_;
};

TEST_F(X11HotKeys, EachPressCallsTheHandlerOnceAndOnlyForItsModifiers) {
  ASSERT_TRUE(registrar_->registerEventHotKey(7, kA, hk::kCommand | hk::kShift));

  user_->press(kA, {kCommand, kShift});
  ASSERT_TRUE(waitForPresses(1));
  settle();  // the release has arrived too, and called nothing
  EXPECT_EQ(pressed_, std::vector<HotKeyId>{7});

  user_->press(kA, {kCommand});
  user_->press(kA, {kCommand, kShift, kControl});
  user_->press(kA);
  settle();
  EXPECT_EQ(pressed_, std::vector<HotKeyId>{7}) << "other modifiers are other combinations";

  user_->press(kA, {kShift, kCommand});
  ASSERT_TRUE(waitForPresses(2));
  settle();
  EXPECT_EQ(pressed_, (std::vector<HotKeyId>{7, 7}));
}

TEST_F(X11HotKeys, FiresWhileCapsLockAndNumLockAreLit) {
  std::vector<unsigned> locks = registrar_->lockMasks();
  EXPECT_NE(std::find(locks.begin(), locks.end(), unsigned(LockMask)), locks.end());
  EXPECT_NE(std::find(locks.begin(), locks.end(), unsigned(Mod2Mask)), locks.end())
      << "Num Lock is Mod2 in the server's default map";
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kF1, hk::kControl));
  X11InputState state(user_->connection());

  user_->press(kCapsLock);
  ASSERT_TRUE(state.modifierFlags() & modifier::kAlphaShift) << "caps lock did not light";
  user_->press(kF1, {kControl});
  ASSERT_TRUE(waitForPresses(1)) << "caps lock";

  user_->press(kKeypadClear);  // Num Lock
  user_->press(kF1, {kControl});
  ASSERT_TRUE(waitForPresses(2)) << "caps lock and num lock";

  user_->press(kCapsLock);
  EXPECT_FALSE(state.modifierFlags() & modifier::kAlphaShift);
  user_->press(kF1, {kControl});
  ASSERT_TRUE(waitForPresses(3)) << "num lock";
  user_->press(kKeypadClear);
}

TEST_F(X11HotKeys, ACombinationAnotherClientHoldsIsRefusedWithoutPartialGrabs) {
  // The rival holds the combination only with caps lock lit: our plain grab succeeds,
  // the caps-lock one fails, and the registration must give back the plain one.
  ASSERT_TRUE(user_->grab(kA, Mod4Mask | LockMask));
  EXPECT_FALSE(registrar_->registerEventHotKey(1, kA, hk::kCommand));
  EXPECT_TRUE(user_->grab(kA, Mod4Mask)) << "the refused registration kept a grab";

  user_->ungrabAll();
  EXPECT_TRUE(registrar_->registerEventHotKey(1, kA, hk::kCommand));
  EXPECT_FALSE(user_->grab(kA, Mod4Mask)) << "now ours";
  EXPECT_TRUE(registrar_->registerEventHotKey(2, kA, hk::kOption)) << "another combination";
}

TEST_F(X11HotKeys, DuplicatesShareOneGrabAndTheOlderFires) {
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kA, hk::kControl));
  ASSERT_TRUE(registrar_->registerEventHotKey(2, kA, hk::kControl));
  EXPECT_FALSE(registrar_->registerEventHotKey(2, kF1, hk::kControl)) << "an id is one hot key";

  user_->press(kA, {kControl});
  ASSERT_TRUE(waitForPresses(1));
  registrar_->unregisterEventHotKey(1);
  user_->press(kA, {kControl});
  ASSERT_TRUE(waitForPresses(2));
  settle();
  EXPECT_EQ(pressed_, (std::vector<HotKeyId>{1, 2}));

  registrar_->unregisterEventHotKey(2);
  user_->press(kA, {kControl});
  settle();
  EXPECT_EQ(pressed_.size(), 2u);
  EXPECT_TRUE(user_->grab(kA, ControlMask)) << "the last registration gave the grab back";
}

TEST_F(X11HotKeys, AHeldKeyRepeatingFiresOnce) {
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kA, hk::kCommand));
  // What the server sends for a held key: presses without releases between them (the
  // registrar asks it to tell repeats apart).
  auto event = [&](int type, Time time) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = backend_->display();
    e.xkey.keycode = *x11KeycodeOfVirtualKey(kA);
    e.xkey.state = Mod4Mask;
    e.xkey.time = time;
    return e;
  };
  // XPutBackEvent puts each in front of the queue: the last put back comes first.
  std::vector<XEvent> held = {event(KeyPress, 1),   event(KeyPress, 2), event(KeyPress, 3),
                              event(KeyRelease, 4), event(KeyPress, 5), event(KeyRelease, 6)};
  for (auto it = held.rbegin(); it != held.rend(); ++it) XPutBackEvent(backend_->display(), &*it);
  backend_->dispatchQueued();
  EXPECT_EQ(pressed_, (std::vector<HotKeyId>{1, 1})) << "the first press and the one after 4";
}

TEST_F(X11HotKeys, FollowsTheLocksWhenTheServerMovesThem) {
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kF1, hk::kControl));
  // Num Lock from Mod2 to Mod3, as a user's modifier map might have it.
  Display* d = user_->connection().display();
  XModifierKeymap* map = XGetModifierMapping(d);
  KeyCode numLock = KeyCode(*x11KeycodeOfVirtualKey(kKeypadClear));
  map = XDeleteModifiermapEntry(map, numLock, Mod2MapIndex);
  map = XInsertModifiermapEntry(map, numLock, Mod3MapIndex);
  ASSERT_EQ(XSetModifierMapping(d, map), MappingSuccess);
  XFreeModifiermap(map);
  XSync(d, False);
  auto hasMod3 = [&] {
    auto locks = registrar_->lockMasks();
    return std::find(locks.begin(), locks.end(), unsigned(Mod3Mask)) != locks.end();
  };
  ASSERT_TRUE(loop_.runUntil(hasMod3, Seconds(10)));

  user_->press(kKeypadClear);
  user_->press(kF1, {kControl});
  ASSERT_TRUE(waitForPresses(1)) << "num lock on its new modifier";
  user_->press(kKeypadClear);
}

TEST_F(X11HotKeys, TheHandlerMayRemoveTheHotKeyItIsCalledFor) {
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kA, hk::kControl));
  registrar_->setPressedHandler([this](HotKeyId id) {
    pressed_.push_back(id);
    registrar_->unregisterEventHotKey(id);
  });
  user_->press(kA, {kControl});
  ASSERT_TRUE(waitForPresses(1));
  user_->press(kA, {kControl});
  settle();
  EXPECT_EQ(pressed_.size(), 1u);
}

TEST_F(X11HotKeys, KeysTheServerCannotGrabAreRefused) {
  struct Case {
    const char* what;
    std::uint32_t key;
  } cases[] = {{"fn", 63}, {"never assigned", 52}, {"no key", 0xFFFF}, {"past 16 bits", 0x10000}};
  for (const auto& c : cases)
    EXPECT_FALSE(registrar_->registerEventHotKey(1, c.key, hk::kCommand)) << c.what;
}

TEST_F(X11HotKeys, GrabsEndWithTheRegistrar) {
  ASSERT_TRUE(registrar_->registerEventHotKey(1, kA, hk::kCommand | hk::kOption));
  registrar_.reset();
  EXPECT_TRUE(user_->grab(kA, Mod4Mask | Mod1Mask));
}

TEST(X11HotKeyModifiers, MapToXModifiers) {
  struct Case {
    std::uint32_t hotKey;
    unsigned x11;
  } cases[] = {
      {hk::kCommand, Mod4Mask},
      {hk::kOption, Mod1Mask},
      {hk::kControl, ControlMask},
      {hk::kShift, ShiftMask},
      {hk::kCommand | hk::kShift, Mod4Mask | ShiftMask},
      {0x0400 /* caps lock: not a hot-key modifier */, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(x11ModifiersOfHotKeyModifiers(c.hotKey), c.x11) << c.hotKey;
}

TEST(X11HotKeysWithoutAServer, RefuseEverything) {
  X11Connection none(":999999");
  X11HotKeyRegistrar registrar(none);
  EXPECT_FALSE(registrar.registerEventHotKey(1, kA, hk::kCommand));
  registrar.unregisterEventHotKey(1);
}

// The layout.

struct Translation {
  std::uint16_t key;
  std::optional<char16_t> typed;
};

void expectTranslations(const XkbKeyboardLayout& layout, const char* name,
                        const std::vector<Translation>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(layout.translateKeyCode(c.key), c.typed) << name << " key " << c.key;
}

// Runs setxkbmap against the server; false when it is not installed or failed.
bool setLayout(const std::string& display, const char* layout) {
  gchar* path = g_find_program_in_path("setxkbmap");
  if (!path) return false;
  g_free(path);
  const gchar* argv[] = {"setxkbmap", "-display", display.c_str(), "-layout", layout, nullptr};
  gint status = -1;
  gboolean ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(argv), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

const std::vector<Translation> kUS = {
    {0, u'a'},
    {1, u's'},
    {6, u'z'},
    {16, u'y'},
    {18, u'1'},
    {29, u'0'},
    {27, u'-'},
    {24, u'='},
    {50, u'`'},
    {44, u'/'},
    {47, u'.'},
    {43, u','},
    {36, u'\r'},
    {48, u'\t'},
    {49, u' '},
    {51, u'\b'},
    {53, u'\x1b'},
    {117, u'\x7f'},
    {83, u'1'} /* the keypad types digits */,
    {65, u'.'},
    {67, u'*'},
    {76, u'\r'},
    {123, {}} /* arrows, function keys and modifiers type nothing */,
    {122, {}},
    {96, {}},
    {56, {}},
    {55, {}},
    {63, {}} /* no such key */,
};

TEST(XkbKeyboardLayout, TranslatesWithTheServersKeymapAndFollowsItsChanges) {
  PrivateX server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  GlibRunLoop loop;
  XkbKeyboardLayout layout(server.display());
  ASSERT_TRUE(layout.fromServer());
  expectTranslations(layout, "us", kUS);

  if (!setLayout(server.display(), "de")) GTEST_SKIP() << "setxkbmap is not installed";
  ASSERT_TRUE(loop.runUntil([&] { return layout.translateKeyCode(6) == u'y'; }, Seconds(10)));
  expectTranslations(layout, "de",
                     {{6, u'y'},
                      {16, u'z'},
                      {27, u'ß'},
                      {33, u'ü'},
                      {41, u'ö'},
                      {39, u'ä'},
                      {42, u'#'},
                      {44, u'-'},
                      {24, {}} /* dead acute */,
                      {50, {}} /* dead circumflex */,
                      {0, u'a'}});

  ASSERT_TRUE(setLayout(server.display(), "jp"));
  ASSERT_TRUE(loop.runUntil([&] { return layout.translateKeyCode(33) == u'@'; }, Seconds(10)));
  // The keys a Japanese keyboard names by what they type.
  expectTranslations(layout, "jp",
                     {{24, u'^'}, {33, u'@'}, {30, u'['}, {39, u':'}, {42, u']'}, {0, u'a'}});
  EXPECT_GE(layout.keymapChanges(), 2u);
}

TEST(XkbKeyboardLayout, WithoutAServerTheEnvironmentNamesTheKeymap) {
  const char* before = g_getenv("XKB_DEFAULT_LAYOUT");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  g_setenv("XKB_DEFAULT_LAYOUT", "de", TRUE);
  {
    XkbKeyboardLayout layout(":999999");
    EXPECT_FALSE(layout.fromServer());
    if (!layout.translateKeyCode(0)) {
      if (saved) g_setenv("XKB_DEFAULT_LAYOUT", saved->c_str(), TRUE);
      GTEST_SKIP() << "no keyboard descriptions installed";
    }
    expectTranslations(layout, "de from the environment", {{6, u'y'}, {16, u'z'}, {24, {}}});
  }
  g_unsetenv("XKB_DEFAULT_LAYOUT");
  {
    XkbKeyboardLayout layout(":999999");
    expectTranslations(layout, "the library's default", {{0, u'a'}, {6, u'z'}});
  }
  if (saved) g_setenv("XKB_DEFAULT_LAYOUT", saved->c_str(), TRUE);
}

// A whole applet on the real desktop: the script's hot keys grabbed on the X server and a
// press reaching doHotKey followed by the name.

constexpr char kHotKeyApplet[] = R"LUA(
function doRun()
  return {hotkeylist = {
    {name = "Launch 1", keychar = "a", modifierkeylist = {"Command", "SHIFT"}},
    {name = "Help", keychar = "F1", modifierkeylist = {"control"}},
  }}
end
function doHotKeyLaunch_1()
  print("launch")
  return {removehotkeynamelist = {"Launch 1"}}
end
function doHotKeyHelp()
  print("help")
  lumetto.cmd.postKeyEvent{keychar = "b", modifierkeylist = {"shift"}}
end
)LUA";

// An environment variable set for the length of a test.
using testing::ScopedEnv;

TEST(HotKeyApplet, APressReachesTheScriptsHandler) {
  PrivateX server;
  testing::PrivateBus bus;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv display("DISPLAY", server.display());  // the desktop's X server
  // With a display and no session bus, GLib would start one on our X server, and the
  // process would be told to end with it.
  std::optional<ScopedEnv> noSessionBus;
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    noSessionBus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumetto-test-bus");
  GDBusConnection* connection = bus.connect();
  lumetto::testing::TempDir dir;
  std::vector<std::string> printed;
  {
    LinuxOptions options;
    options.appletName = "Keys";
    options.connection = connection;
    LinuxDesktop desktop(options);
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Keys", kHotKeyApplet);
    auto engine = engine::makeLuaEngine();
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    delegate.awakeFromNib();
    User user(server.display());
    ASSERT_TRUE(user.ready());
    // A window of another client under the pointer takes the typing.
    std::vector<XEvent> typed;
    X11Connection other(server.display());
    other.setEventHandler([&](XEvent& e) { typed.push_back(e); });
    Display* d = other.display();
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 400, 0, 0, 0);
    XSelectInput(d, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, window);
    XWarpPointer(d, None, window, 0, 0, 0, 0, 10, 10);
    XFlush(d);
    auto typedKey = [&](int type, unsigned keycode) -> const XEvent* {
      for (const XEvent& e : typed)
        if (e.type == type && (type != KeyPress || e.xkey.keycode == keycode)) return &e;
      return nullptr;
    };
    ASSERT_TRUE(desktop.glibLoop().runUntil([&] { return typedKey(MapNotify, 0); }, Seconds(10)));
    auto count = [&](const std::string& line) {
      return std::count(printed.begin(), printed.end(), line);
    };
    auto waitFor = [&](const std::string& line, long n) {
      return desktop.glibLoop().runUntil([&] { return count(line) >= n; }, Seconds(10));
    };

    user.press(kA, {kCommand, kShift});
    ASSERT_TRUE(waitFor("launch", 1));
    // The handler removed its hot key: the next press goes nowhere, while Help still fires
    // (and, coming after it, shows that the press was handled).
    user.press(kA, {kCommand, kShift});
    user.press(kF1, {kControl});
    ASSERT_TRUE(waitFor("help", 1));
    EXPECT_EQ(count("launch"), 1);
    // Help typed shift-b through the command channel, into the window in front.
    unsigned b = *x11KeycodeOfVirtualKey(11);
    ASSERT_TRUE(desktop.glibLoop().runUntil([&] { return typedKey(KeyPress, b); }, Seconds(10)));
    EXPECT_EQ(typedKey(KeyPress, b)->xkey.state & ShiftMask, unsigned(ShiftMask));
    EXPECT_FALSE(desktop.input().isKeyDown(56)) << "shift was released";
    EXPECT_TRUE(user.grab(kA, Mod4Mask | ShiftMask)) << "the removed hot key kept its grab";
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
