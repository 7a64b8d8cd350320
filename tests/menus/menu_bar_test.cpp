// Applets that return menus, choose items and click the status item on the simulated
// desktop: the automatic items, the menu cache, choosing and closing, login items.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/atomic_file.h"
#include "menus/menu_bar.h"
#include "tests/support/applet_harness.h"

namespace lumetto::menus {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// Login items live under XDG_CONFIG_HOME: every test gets its own.
class MenuBarTest : public ::testing::Test {
 protected:
  // This runs before the test body, so the private folder is in place before any harness starts
  // its applet.
  MenuBarTest() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  // The body of the destructor runs before the members are destroyed, so the variable no longer
  // names the temporary folder when that is removed.
  ~MenuBarTest() override {
    if (oldConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  // The fixture does not create this folder, so a test can check that it has no entries or put
  // something else in its place.
  std::filesystem::path autostart() const { return config_.path() / "autostart"; }

  TempDir config_;
  std::optional<std::string> oldConfig_;
};

// Lists the top level only; a submenu shows up as the title of its parent item. Separators become
// "-" so that their places can be compared as well.
std::vector<std::string> titles(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) out.push_back(item.separator ? "-" : item.title);
  return out;
}

// Throws when there is no status item, so the test fails with a message instead of following a
// null pointer.
platform::sim::SimStatusItem& item(AppletHarness& h) {
  auto* i = h.desktop().simStatusBar().item();
  if (!i) throw std::runtime_error("no status item");
  return *i;
}

// The handler prints `math.type(tag)` because Lua tells 7 from 7.0: the tag has to arrive as an
// integer. The names of the front application and the applet show that the handler's last two
// arguments are passed in this order.
constexpr char kMenuScript[] = R"LUA(
function doRun()
  return {menuitemlist = {"Open", "---state on", "---tag 7", "Close", "---disable"}}
end
function doSelectMenuItem(title, tag, front, applet)
  print("select " .. title .. " " .. tag .. " " .. math.type(tag) .. " " .. tostring(front.localizedName)
        .. " " .. tostring(applet.localizedName))
end
function doMenuDidClose() print("closed") end
function doClickMenuBarItem() print("click") end
)LUA";

TEST_F(MenuBarTest, AMenuGetsTheAutomaticItemsAndChoosingRaisesTitleAndTag) {
  AppletHarness h(kMenuScript);
  h.start();
  auto menu = item(h).menu();
  ASSERT_TRUE(menu);
  // The lines that start with "---" make no items here; they set the state, tag or enabling of the
  // item before them. The applet's own two items are therefore at 0 and 1, the login item at 3 and
  // the version line at 5.
  EXPECT_THAT(titles(*menu), ElementsAre("Open", "Close", "-", "Launch Test on Login", "-",
                                         "MADE BY Lumetto 1.3.1 (11)", "-", "Quit"));
  EXPECT_EQ(menu->items[0].state, ItemState::On);
  EXPECT_EQ(menu->items[0].tag, 7);
  EXPECT_FALSE(menu->items[1].enabled);
  EXPECT_FALSE(menu->items[5].enabled);
  EXPECT_EQ(menu->type, "Menu");

  auto& bar = h.desktop().simStatusBar();
  // With a menu attached, a left click opens it and raises nothing.
  EXPECT_EQ(bar.click(0, 1), "");
  ASSERT_TRUE(bar.openMenu());
  EXPECT_EQ(bar.openMenu()->type, "Menu");
  // `choose` answers with an error text, so an empty string means that the item was found and
  // chosen.
  EXPECT_EQ(bar.choose("Open"), "");
  EXPECT_FALSE(bar.openMenu());
  // The menu closes before the choice is reported, so a script sees `doMenuDidClose` first.
  EXPECT_THAT(h.printed(), ElementsAre("closed", "select Open 7 integer Editor Test"));
  EXPECT_THAT(bar.choose("Close"), HasSubstr("disabled"));
  EXPECT_THAT(bar.choose("MADE BY Lumetto 1.3.1 (11)"), HasSubstr("disabled"));
  EXPECT_THAT(bar.choose("Nothing"), HasSubstr("no menu item"));
}

TEST_F(MenuBarTest, TheMenuCacheKeysOnTheListAndTheType) {
  AppletHarness h("function doRun() end");
  h.start();
  auto& mb = h.delegate().menuBar();
  auto m1 = mb.menuFromMenuRawTextArray({"ab", "c"}, kMenuType);
  EXPECT_EQ(mb.menuFromMenuRawTextArray({"ab", "c"}, kMenuType), m1);
  // Joined together, both lists read "abc". A key that only ran the lines together would wrongly
  // return `m1` here.
  auto m2 = mb.menuFromMenuRawTextArray({"a", "bc"}, kMenuType);
  EXPECT_NE(m2, m1);
  EXPECT_THAT(titles(*m2), ::testing::Contains("bc"));
  // The same text as another type gets that type's own menu and automatic items.
  mb.addQuitMenuItemMenuTypeArray = {"PopupMenu"};
  auto popup = mb.menuFromMenuRawTextArray({"ab", "c"}, kPopupMenuType);
  EXPECT_NE(popup, m1);
  EXPECT_EQ(titles(*popup).back(), "Quit");
  EXPECT_EQ(titles(*m1).back(), "Quit");  // built before the switch: kept as it was
  // Four entries at most, the least recently used dropped.
  mb.menuFromMenuRawTextArray({"ab", "c"}, kMenuType);  // now most recent
  // From oldest to newest the cache now holds {"a", "bc"}, the popup and {"ab", "c"}. "x" makes
  // four entries, and "y" pushes out {"a", "bc"}. Without the lookup just above, {"ab", "c"} would
  // have been the oldest and gone first.
  mb.menuFromMenuRawTextArray({"x"}, kMenuType);
  mb.menuFromMenuRawTextArray({"y"}, kMenuType);
  EXPECT_EQ(mb.menuFromMenuRawTextArray({"ab", "c"}, kMenuType), m1);
  // This menu was dropped, so it is built anew and pushes out the oldest entry in turn, which
  // keeps the size at four.
  EXPECT_NE(mb.menuFromMenuRawTextArray({"a", "bc"}, kMenuType), m2);
  EXPECT_EQ(mb.menuCache().entries().size(), 4u);
}

TEST_F(MenuBarTest, AutomaticItemsFollowTheirSwitchesAndTypes) {
  AppletHarness h(R"LUA(
function doRun()
  return {autoaddquitmenuitemmenutype = {"PopupMenu"}, menuitemlist = {"A"}, popupmenuitemlist = {"B"}}
end
)LUA");
  h.start();
  // The quit item is limited to the popup type, so this menu ends with the version line and has no
  // separator left over after it.
  EXPECT_THAT(titles(*item(h).menu()),
              ElementsAre("A", "-", "Launch Test on Login", "-", "MADE BY Lumetto 1.3.1 (11)"));
  // Nothing was clicked: the popup opens from the result of the run handler itself.
  auto& open = h.desktop().simStatusBar().openMenu();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, "PopupMenu");
  EXPECT_EQ(titles(*open->menu).back(), "Quit");

  // Of the two login item switches one is 1 and the other 0, and no login item is built. The tag
  // and font size lines come before any item, so they have nothing to apply to and add nothing to
  // the menu.
  AppletHarness off(R"LUA(
function doRun()
  return {autoaddquitmenuitem = 0, autoaddversionmenuitem = 0, autoaddlaunchautomaticallyonloginmenuitem = 1,
          autoaddlaunchonloginmenuitem = 0, menuitemlist = {"---tag 3", "---fontSize 9", "---separatorItem"}}
end
)LUA");
  off.start();
  // Only the separator the text asked for; no automatic item, and none of their separators.
  EXPECT_THAT(titles(*item(off).menu()), ElementsAre("-"));
}

TEST_F(MenuBarTest, AnEmptyListRemovesTheMenuAndClicksRaiseEventsAgain) {
  // The handlers swap the menu while it is in use: the run handler gives A, closing any menu
  // removes it with an empty list, and a click without a menu brings B. Each step below depends on
  // the state the one before it left.
  AppletHarness h(R"LUA(
n = 0
function doRun() return {menuitemlist = {"A"}} end
function doClickMenuBarItem() print("click"); return {menuitemlist = {"B"}} end
function doMenuDidClose() print("closed"); return {menuitemlist = {}} end
function doDoubleClickMenuBarItem() print("double") end
function doRightClickMenuBarItem() print("right") end
function doButton3ClickMenuBarItem() print("middle") end
function doButton5ClickMenuBarItem() print("fifth") end
)LUA");
  h.start();
  auto& bar = h.desktop().simStatusBar();
  // The first argument is the button, 0 for left, 1 for right, 2 for middle and 4 for the fifth;
  // the second is the number of presses.
  EXPECT_EQ(bar.click(1, 1), "");  // a right click shows nothing even with a menu
  EXPECT_FALSE(bar.openMenu());
  EXPECT_EQ(bar.click(0, 1), "");
  EXPECT_EQ(bar.closeMenu(), "");  // the close handler takes the menu away
  EXPECT_FALSE(item(h).menu());
  // The first press raises "click" and gets B, and the second opens B. The double click handler
  // therefore never runs, and "double" is missing from the list below.
  EXPECT_EQ(bar.click(0, 2), "");  // the first press gives the menu back: the rest go to it
  ASSERT_TRUE(item(h).menu());
  EXPECT_TRUE(bar.openMenu());
  EXPECT_EQ(bar.click(2, 1), "");  // closes the open menu first
  EXPECT_EQ(bar.click(4, 1), "");
  // The second "closed" comes from the middle click, which closes B before its own event is
  // raised.
  EXPECT_THAT(h.printed(), ElementsAre("right", "closed", "click", "closed", "middle", "fifth"));
}

TEST_F(MenuBarTest, ClickingTheItemAgainClosesItsOpenMenu) {
  AppletHarness h(kMenuScript);
  h.start();
  auto& bar = h.desktop().simStatusBar();
  bar.click();
  ASSERT_TRUE(bar.openMenu());
  bar.click();
  EXPECT_FALSE(bar.openMenu());
  // Neither click raised the click handler, since a menu was attached both times.
  EXPECT_THAT(h.printed(), ElementsAre("closed"));
}

TEST_F(MenuBarTest, DoubleClicksWithoutAMenu) {
  AppletHarness h(R"LUA(
function doRun() return {menubaritemtitle = "T"} end
function doClickMenuBarItem() print("click") end
function doDoubleClickMenuBarItem() print("double") end
)LUA");
  h.start();
  EXPECT_EQ(h.desktop().simStatusBar().click(0, 2), "");
  // The first press is reported before the second is known, so a script's click handler also runs
  // at the start of a double click.
  EXPECT_THAT(h.printed(), ElementsAre("click", "double"));
}

TEST_F(MenuBarTest, TheLaunchOnLoginItemAddsAndRemovesTheAutostartEntry) {
  AppletHarness h("function doRun() return {menuitemlist = {\"A\"}} end");
  h.start();
  auto& bar = h.desktop().simStatusBar();
  const std::string launch = "Launch Test on Login";
  EXPECT_EQ(bar.choose(launch), "");
  // The error code overload makes a missing folder an empty list instead of an exception.
  auto entries = [&] {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(autostart(), ec))
      out.push_back(e.path());
    return out;
  };
  // This has to be an ASSERT: the next line reads the first entry and must not run on an empty
  // list.
  ASSERT_EQ(entries().size(), 1u);
  auto text = host::readWholeFile(entries()[0].string());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("[Desktop Entry]\nType=Application\nName=Test\n"));
  // The path is compared as it stands, which works only while the temporary folder's name has no
  // character that quoting would change.
  EXPECT_THAT(*text, HasSubstr(" run \"" + h.bundlePath().string() + "\"\n"));
  EXPECT_TRUE(h.desktop().loginItems().contains(h.bundlePath().string()));
  auto menu = item(h).menu();
  // Index 2 is the login item: "A" is at 0 and a separator at 1.
  EXPECT_EQ(menu->items[2].state, ItemState::On);
  EXPECT_GT(bar.menuChanges, 0);
  // A menu built now shows the membership too.
  EXPECT_EQ(h.delegate().menuBar().menuFromMenuRawTextArray({"new"}, kMenuType)->items[2].state,
            ItemState::On);

  EXPECT_EQ(bar.choose(launch), "");
  EXPECT_TRUE(entries().empty());
  // `menu` was fetched before this second choice, so the check shows that the existing menu is
  // updated in place and not replaced.
  EXPECT_EQ(menu->items[2].state, ItemState::Off);
}

TEST_F(MenuBarTest, AFailedLoginItemChangeLeavesTheCheckMarkOff) {
  AppletHarness h("function doRun() return {menuitemlist = {\"A\"}} end");
  h.start();
  // A file where the folder should be: the entry cannot be written.
  host::writeFileAtomically(autostart().string(), "x");
  // The choice itself succeeds, so the answer is empty even though the entry could not be written.
  // The check mark is what shows the outcome.
  EXPECT_EQ(h.desktop().simStatusBar().choose("Launch Test on Login"), "");
  EXPECT_EQ(item(h).menu()->items[2].state, ItemState::Off);
}

TEST_F(MenuBarTest, TheQuitItemQuits) {
  AppletHarness h(
      "function doRun() return {menuitemlist = {\"A\"}} end\nfunction doQuit() print(\"bye\") end");
  h.start();
  EXPECT_EQ(h.desktop().simStatusBar().choose("Quit"), "");
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  // Printed exactly once: the menu item goes through the quit handler and does not run it twice.
  EXPECT_THAT(h.printed(), ElementsAre("bye"));
}

TEST_F(MenuBarTest, ChoosingWalksSubmenusByTitlePath) {
  // The items between "---submenu" and "---end submenu" go below the item before them, so "a.txt"
  // lies two levels down. The title "Open/Recent" contains the very character that separates the
  // steps of a path.
  AppletHarness h(R"LUA(
function doRun()
  return {menuitemlist = {"File", "---submenu", "Open/Recent", "---submenu", "a.txt", "---tag 4", "---end submenu",
                          "---end submenu", "Edit"}}
end
function doSelectMenuItem(title, tag) print(title .. " " .. tag) end
)LUA");
  h.start();
  auto& bar = h.desktop().simStatusBar();
  // Splitting at each slash would look for an item "Open" and fail, so the path has to be matched
  // against whole titles.
  EXPECT_EQ(bar.choose("File/Open/Recent/a.txt"), "");
  EXPECT_THAT(bar.choose("File/Open/Recent"), HasSubstr("submenu"));
  EXPECT_THAT(bar.choose("Edit/x"), HasSubstr("no submenu"));
  // The two refused choices raised no event, so only the first one shows.
  EXPECT_THAT(h.printed(), ElementsAre("a.txt 4"));
}

TEST_F(MenuBarTest, MenuBarItemVisibleFollowsTheItem) {
  // The item is made from the result of `doRun`, so it does not exist yet while that handler runs
  // and prints 0. The click handler still sees 1, because its request to remove the item takes
  // effect after it returns.
  AppletHarness h(R"LUA(
function doRun(front, applet) print("run " .. applet.menuBarItemVisible); return {menubaritemtitle = "x"} end
function doClickMenuBarItem(front, applet) print("click " .. applet.menuBarItemVisible); return {removemenubaritem = 1} end
function doReopen(front, applet) print("reopen " .. applet.menuBarItemVisible) end
)LUA");
  h.start();
  h.desktop().simStatusBar().click();
  h.desktop().simApp().reopen();
  EXPECT_THAT(h.printed(), ElementsAre("run 0", "click 1", "reopen 0"));
  // Without an item the click answers with a text and raises no event.
  EXPECT_EQ(h.desktop().simStatusBar().click(), "there is no status item");
}

}  // namespace
}  // namespace lumetto::menus
