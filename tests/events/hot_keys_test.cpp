// Global and app-local hot keys from the script's result records, pressed on the
// simulated desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "events/hot_keys.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace hm = platform::hotkey_modifier;

// The record becomes the result of doRun, so its keys are taken in while the harness starts. The
// handlers print their own names, which shows which key was called.
std::string appletReturning(const std::string& record) {
  return R"LUA(
function doRun() return )LUA" +
         record + R"LUA( end
function doHotKeyA() print("A") end
function doHotKeyB() print("B") end
function doHotKeyF5() print("F5") end
)LUA";
}

struct Registration {
  std::uint32_t keyCode;
  std::uint32_t modifiers;
};

struct RegisterCase {
  const char* record;  // the hotkeylist entry
  // Key code and modifier mask of each registration, in the order made; empty when the record must
  // register nothing.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registered;
};

// A record needs a name, a usable key and at least one modifier. Unlike the items for posted key
// events, modifier names match in any case here, and a single text stands for a list of one. The
// masks are sums: command 0x100 + shift 0x200 = 0x0300, and option 0x800 + control 0x1000 =
// 0x1800, with fn adding nothing.
TEST(HotKeys, WhatARecordRegisters) {
  const RegisterCase cases[] = {
      {R"({name = "A", keycode = 0, modifierkeylist = {"command"}})", {{0, hm::kCommand}}},
      {R"({name = "F5", keychar = "F5", modifierkeylist = {"Command", "SHIFT"}})", {{96, 0x0300}}},
      {R"({Name = "A", KeyChar = "a", ModifierKeyList = {"option", "control", "fn"}})",
       {{0, 0x1800}}},
      // keychar wins over keycode, also when it names no key.
      {R"({name = "A", keycode = 36, keychar = "tab", modifierkeylist = {"command"}})",
       {{48, hm::kCommand}}},
      {R"({name = "A", keycode = 36, keychar = "nosuchkey", modifierkeylist = {"command"}})", {}},
      // Accepted without modifiers, but never registered: it could never fire.
      {R"({name = "A", keycode = 5})", {}},
      {R"({name = "A", keycode = 5, modifierkeylist = {}})", {}},
      {R"({name = "A", keycode = -3, modifierkeylist = {"command"}})", {}},
      {R"({keycode = 3, modifierkeylist = {"command"}})", {}},
      {R"({name = "A", modifierkeylist = {"command"}})", {}},
      // enable 0 removes instead of registering; a name not registered changes nothing.
      {R"({name = "A", enable = 0, keycode = 4, modifierkeylist = {"command"}})", {}},
      {R"({name = "A", enable = "1", keycode = 4, modifierkeylist = "command"})",
       {{4, hm::kCommand}}},
      // A combination the system refuses is simply absent.
      {R"({name = "A", keycode = 1, modifierkeylist = {"command", "option"}})", {}},
  };
  for (const auto& c : cases) {
    AppletHarness h(appletReturning(std::string("{hotkeylist = {") + c.record + "}}"));
    // Set before start(), because doRun's keys are registered during it. Only the one case that
    // uses key 1 with command and option meets this refusal.
    h.desktop().simHotKeys().refuse(1, hm::kCommand | hm::kOption);
    h.start();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& r : h.desktop().simHotKeys().registrations())
      got.emplace_back(r.keyCode, r.modifiers);
    EXPECT_EQ(got, c.registered) << c.record;
    // The applet's own list is checked beside the system's, so an entry that failed to register
    // may not linger there.
    EXPECT_EQ(h.delegate().hotKeys().hotKeys().size(), c.registered.size()) << c.record;
  }
}

// The space in "Launch 1" becomes an underscore in the handler name. The handler gets the front
// application's record and the applet's record; the third parameter stays nil, which proves that
// no more are passed.
TEST(HotKeys, APressCallsTheNamedHandlerWithTheTwoRecords) {
  AppletHarness h(R"LUA(
function doRun()
  return {hotkeylist = {{name = "Launch 1", keychar = "F5", modifierkeylist = {"command", "shift"}}}}
end
function doHotKeyLaunch_1(front, applet, extra)
  print(front.localizedName, applet.scriptPath ~= nil, extra == nil,
        table.concat(front.modifierKeyList, ","))
  return {menubaritemtitle = "pressed"}
end
)LUA");
  h.start();
  auto& keys = h.desktop().simHotKeys();
  auto& input = h.desktop().simInput();
  // Both the key and the full set of modifiers must match: first shift is missing, then the key is
  // 97 instead of 96.
  EXPECT_FALSE(platform::sim::pressHotKey(keys, input, 96, hm::kCommand));
  EXPECT_FALSE(platform::sim::pressHotKey(keys, input, 97, hm::kCommand | hm::kShift));
  EXPECT_THAT(h.printed(), IsEmpty());
  EXPECT_TRUE(platform::sim::pressHotKey(keys, input, 96, hm::kCommand | hm::kShift));
  EXPECT_THAT(h.printed(), ElementsAre("Editor\ttrue\ttrue\tcommand,shift"));
  EXPECT_EQ(input.flags, 0u);  // the modifiers were held only for the press
}

// Names are not unique: returning the same key again adds a second entry, yet a press calls the
// handler once. Removal takes one entry for each name listed and ignores unknown names. The count
// goes 1 at the start, 2 after Again, 1 after Remove, 2 and back to 1 within Both, and 0 after the
// last Remove.
TEST(HotKeys, DuplicatesAndRemovalByName) {
  AppletHarness h(R"LUA(
local key = {name = "A", keycode = 0, modifierkeylist = {"command"}}
function doRun() return {hotkeylist = {key}} end
function doHotKeyA() print("A") end
function doHandlerAgain() return {hotkeylist = {key}} end
function doHandlerRemove() return {removehotkeynamelist = {"A", "nosuch"}} end
function doHandlerBoth() return {hotkeylist = {key}, removehotkeynamelist = {"A"}} end
function doClickMenuBarItem() end
)LUA");
  h.start();
  auto& d = h.delegate();
  // The record a handler returns is applied just like the one from doRun, so keys can be changed
  // at any time after the start.
  auto call = [&](const char* name) {
    d.runner().doAppleScriptWithFunction(std::string("doHandler") + name, {});
  };
  auto press = [&] {
    return platform::sim::pressHotKey(h.desktop().simHotKeys(), h.desktop().simInput(), 0,
                                      hm::kCommand);
  };
  call("Again");
  EXPECT_EQ(d.hotKeys().hotKeys().size(), 2u);
  EXPECT_TRUE(press());
  EXPECT_THAT(h.printed(), ElementsAre("A"));  // one press, one call
  call("Remove");
  EXPECT_EQ(d.hotKeys().hotKeys().size(), 1u);
  EXPECT_TRUE(press());
  // Registered first, then one of the two loses its registration.
  call("Both");
  EXPECT_EQ(d.hotKeys().hotKeys().size(), 1u);
  call("Remove");
  EXPECT_THAT(d.hotKeys().hotKeys(), IsEmpty());
  // The system registration must go with the last entry, or the combination would stay taken with
  // nobody to answer it.
  EXPECT_THAT(h.desktop().simHotKeys().registrations(), IsEmpty());
  EXPECT_FALSE(press());
  EXPECT_THAT(h.printed(), ElementsAre("A", "A"));
}

// The key is removed while the press that called the handler is still being handled, so its entry
// disappears during its own callback. The first press must complete normally, and the second must
// find nothing.
TEST(HotKeys, AHandlerThatRemovesItsOwnHotKey) {
  AppletHarness h(R"LUA(
function doRun() return {hotkeylist = {{name = "Once", keycode = 3, modifierkeylist = {"control"}}}} end
function doHotKeyOnce() print("once") return {removehotkeynamelist = {"Once"}} end
)LUA");
  h.start();
  auto& keys = h.desktop().simHotKeys();
  EXPECT_TRUE(platform::sim::pressHotKey(keys, h.desktop().simInput(), 3, hm::kControl));
  EXPECT_FALSE(platform::sim::pressHotKey(keys, h.desktop().simInput(), 3, hm::kControl));
  EXPECT_THAT(h.printed(), ElementsAre("once"));
}

// App-local hot keys.

constexpr char kLocalScript[] = R"LUA(
function doRun() return {apphotkeylist = {{name = "Nothing usable"}}} end
function doHandlerKeys()
  return {apphotkeylist = {
    {name = "Find", keychar = "F5", modifierkeylist = {"Command", "SHIFT"}},
    {name = "Bare", keycode = 0},
    {name = "Next", keycode = 55},
    {name = "New", keychar = "n", keycode = 0, modifierkeylist = {"command"}}}}
end
function doHandlerTwoBare() return {apphotkeylist = {{name = "Bare", keycode = 0}, {name = "Bare", keycode = 1}}} end
function doHandlerNextNotBare() return {apphotkeylist = {{name = "Next", keycode = 2}, {name = "Bare", enable = 0}}} end
function doHandlerRemoveBare() return {removeapphotkeynamelist = {"Bare", "nosuch"}} end
function doAppHotKeyFind() print("Find") end
function doAppHotKeyBare() print("Bare") end
function doAppHotKeyNext() print("Next") end
function doAppHotKeyNew() print("New") end
)LUA";

// Tests for keys that work through menu items of the applet. They share one script, whose doRun
// has already delivered a first list before each test body runs.
class AppHotKeys : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  void call(const char* name) {
    h.delegate().runner().doAppleScriptWithFunction(std::string("doHandler") + name, {});
  }
  // Passes on whether the applet is active at that moment, so activating it in a test changes the
  // result of the next call. Returns whether a key equivalent took the key.
  bool type(std::uint16_t code, std::uint64_t flags) {
    return platform::sim::typeInApplet(h.desktop().simKeyEquivalents(),
                                       h.desktop().simKeyboardLayout(), h.desktop().simInput(),
                                       h.desktop().applicationControl().isActive(), code, flags);
  }
  // Titles from top to bottom, the order in which equal titles are searched for removal.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& i : h.delegate().hotKeys().localHotKeyMenu()->items) out.push_back(i.title);
    return out;
  }
  AppletHarness h{kLocalScript};
};

// The one entry in the first list has a name but no key, so it gives no item; the list alone is
// enough to cut the main menu down to the application menu, a short Edit menu and the menu for the
// hot keys.
TEST_F(AppHotKeys, TheFirstListTrimsTheMainMenuEvenWithNothingUsable) {
  const auto& main = *h.delegate().hotKeys().mainMenu();
  std::vector<std::string> top, edit;
  for (const auto& i : main.items) {
    top.push_back(i.title);
    if (i.title == "Edit")
      for (const auto& e : i.submenu->items) edit.push_back(e.title);
  }
  EXPECT_THAT(top, ElementsAre(h.delegate().bundle().name(), "Edit", "AppHotKey"));
  EXPECT_THAT(edit, ElementsAre("Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"));
  EXPECT_THAT(titles(), IsEmpty());
  EXPECT_EQ(main.items.back().submenu->title, "AppHotKey");
}

// Each new item is inserted at the top, so the list Find, Bare, Next, New reads New, Bare, Find,
// without Next because key code 55 types nothing. For New the keychar "n" wins over keycode 0.
TEST_F(AppHotKeys, KeyEquivalentsAndMasks) {
  namespace m = platform::modifier;
  call("Keys");
  const auto& items = h.delegate().hotKeys().localHotKeyMenu()->items;
  // Newer items on top; a key code that types nothing gives no item.
  ASSERT_THAT(titles(), ElementsAre("New", "Bare", "Find"));
  EXPECT_EQ(items[0].keyEquivalent, "n");
  // Key code 0 is turned into the character it types in the current keyboard layout.
  EXPECT_EQ(items[1].keyEquivalent, "a");
  // No modifier is needed here, in contrast to global hot keys, which are never registered without
  // one.
  EXPECT_EQ(items[1].keyEquivalentModifierMask, 0u);
  // The platform's private-use character for F5, as function keys have no printable form.
  EXPECT_EQ(items[2].keyEquivalent, "\uF708");
  EXPECT_EQ(items[2].keyEquivalentModifierMask, 0x120000u);

  // Only while the applet is active.
  EXPECT_FALSE(type(96, m::kCommand | m::kShift));
  // The same press was refused just before; only the active state has changed.
  h.desktop().simApplicationControl().activateIgnoringOtherApps(true);
  EXPECT_TRUE(type(96, m::kCommand | m::kShift));
  EXPECT_FALSE(type(96, m::kCommand));
  EXPECT_TRUE(type(0, 0));
  // The mask must match exactly, so shift with "a" does not reach an item without modifiers.
  EXPECT_FALSE(type(0, m::kShift));
  EXPECT_TRUE(type(45, m::kCommand));
  EXPECT_THAT(h.printed(), ElementsAre("Find", "Bare", "New"));
}

// TwoBare leaves key 1 above key 0 under the same title. The next call puts Next on top, and its
// enable = 0 entry removes the upper Bare, the one for key 1.
TEST_F(AppHotKeys, RemovalTakesTheTopmostOfEqualTitles) {
  call("TwoBare");
  call("NextNotBare");
  ASSERT_THAT(titles(), ElementsAre("Next", "Bare"));
  // "a" identifies the survivor as the older item, for key 0; the titles alone could not tell the
  // two apart.
  EXPECT_EQ(h.delegate().hotKeys().localHotKeyMenu()->items[1].keyEquivalent, "a");
  call("RemoveBare");
  EXPECT_THAT(titles(), ElementsAre("Next"));
  h.desktop().simApplicationControl().activateIgnoringOtherApps(true);
  EXPECT_FALSE(type(0, 0));
  // Removing Bare must not disturb its neighbour, so key 2 still reaches Next.
  EXPECT_TRUE(type(2, 0));
  EXPECT_THAT(h.printed(), ElementsAre("Next"));
}

// The item that was pressed is removed, and another added, by the result of its own handler. The
// menu therefore changes while the press is being carried out, and the new key must work from the
// next press on.
TEST(AppHotKeysPressed, AHandlerMayChangeTheKeysItWasPressedBy) {
  AppletHarness h(R"LUA(
function doRun() return {apphotkeylist = {{name = "Swap", keychar = "s"}}} end
function doAppHotKeySwap()
  print("swap")
  return {removeapphotkeynamelist = {"Swap"}, apphotkeylist = {{name = "Other", keychar = "o"}}}
end
function doAppHotKeyOther() print("other") end
)LUA");
  h.start();
  auto& d = h.desktop();
  d.simApplicationControl().activateIgnoringOtherApps(true);
  auto type = [&](std::uint16_t code) {
    return platform::sim::typeInApplet(d.simKeyEquivalents(), d.simKeyboardLayout(), d.simInput(),
                                       true, code, 0);
  };
  EXPECT_TRUE(type(1));  // s
  // The old key is gone at once, although its handler ran to the end.
  EXPECT_FALSE(type(1));
  EXPECT_TRUE(type(31));  // o
  EXPECT_THAT(h.printed(), ElementsAre("swap", "other"));
}

// A removal alone does not create the hot key menu and does not trim the main menu, which keeps
// its seven items; only a list of keys does that.
TEST(AppHotKeysBeforeAnyList, RemovingDoesNothing) {
  AppletHarness h(R"LUA(function doRun() return {removeapphotkeynamelist = {"x"}} end)LUA");
  h.start();
  EXPECT_EQ(h.delegate().hotKeys().localHotKeyMenu(), nullptr);
  EXPECT_EQ(h.delegate().hotKeys().mainMenu()->items.size(), 7u);
}

}  // namespace
}  // namespace lumetto
