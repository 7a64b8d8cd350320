// Context menus: where they appear, when, and what they leave behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "menus/menu_bar.h"
#include "tests/support/applet_harness.h"

namespace lumetto::menus {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;

struct PositionCase {
  std::string x, y;
  double expectX, expectY;
};

class ContextMenuPosition : public ::testing::TestWithParam<PositionCase> {};

// Beside the 1440 x 900 main screen, a 1280 x 1024 screen whose top lies 124 points above
// the main screen's top; the mouse is on it.
TEST_P(ContextMenuPosition, CountsFromTheScreenUnderTheMouse) {
  AppletHarness h("function doRun() end");
  h.desktop().simScreens().list.push_back({{1440, 0, 1280, 1024}, {1440, 0, 1280, 1024}});
  h.desktop().simInput().mouse = {1500, 100};
  h.start();
  h.delegate().applicationInfo().didChangeScreenParameters();
  const auto& c = GetParam();
  auto p = h.delegate().menuBar().contextMenuPosition(c.x, c.y);
  EXPECT_DOUBLE_EQ(p.x, c.expectX);
  EXPECT_DOUBLE_EQ(p.y, c.expectY);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ContextMenuPosition,
    ::testing::Values(PositionCase{"", "", 1500, 100}, PositionCase{"cursor", "mouse", 1500, 100},
                      PositionCase{"center", "top", 1440 + 0.4 * 1280, -124 + 16},
                      PositionCase{"left", "bottom", 1456, -124 + 1024 - 16},
                      PositionCase{"right", "center", 1440 + 1280 - 16, -124 + 512},
                      PositionCase{"100", "50.5", 1540, -73.5},
                      // Letter case counts: "Center" is read as the number 0.
                      PositionCase{"Center", "TOP", 1440, -124}));

constexpr char kContextScript[] = R"LUA(
function doRun() end
function doHandlerShow(r)
  if r.which == "left" then
    return {contextmenuitemlist = {"---contextMenuPositionX left", "---contextMenuPositionY top", "L"}}
  end
  return {contextmenuitemlist = {"Plain"}}
end
function doMenuDidClose() print("closed") end
function doSelectMenuItem(t) print("chose " .. t) end
)LUA";

class ContextMenus : public ::testing::Test {
 protected:
  ContextMenus() : h(kContextScript) {
    h.desktop().simInput().mouse = {300, 200};
    h.start();
  }
  void show(const std::string& which) {
    host::Record r;
    r.set("which", host::Value(which));
    h.delegate().doAppleScriptWithFunction("doHandlerShow", {host::Value(r)});
  }
  const std::optional<platform::sim::OpenMenu>& open() {
    return h.desktop().simStatusBar().openMenu();
  }
  AppletHarness h;
};

TEST_F(ContextMenus, AppearsATenthOfASecondLaterAndIsGoneOnceClosed) {
  show("plain");
  EXPECT_FALSE(open());
  h.advance(0.099);
  EXPECT_FALSE(open());
  h.advance(0.002);
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->type, "ContextMenu");
  EXPECT_EQ(open()->position, (platform::Point{300, 200}));
  EXPECT_EQ(open()->menu->items[0].title, "Plain");
  EXPECT_TRUE(h.delegate().menuBar().contextMenuWindow);
  EXPECT_EQ(h.desktop().simStatusBar().choose("Plain"), "");
  EXPECT_FALSE(h.delegate().menuBar().contextMenuWindow);
  // A second one gets its own showing.
  show("plain");
  h.advance(0.1);
  ASSERT_TRUE(open());
  EXPECT_EQ(h.desktop().simStatusBar().closeMenu(), "");
  EXPECT_FALSE(h.delegate().menuBar().contextMenuWindow);
  EXPECT_THAT(h.printed(), ElementsAre("closed", "chose Plain", "closed"));
}

TEST_F(ContextMenus, KeepsThePositionOfItsOwnTextFromTheCacheAndDuringTheDelay) {
  show("left");
  // Another build during the delay changes the delegate's fields, not this menu's place.
  h.delegate().menuBar().menuFromMenuRawTextArray({"other"}, kMenuType);
  EXPECT_EQ(h.delegate().menuBar().contextMenuX, "");
  h.advance(0.1);
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->position, (platform::Point{16, 16}));
  h.desktop().simStatusBar().closeMenu();
  // The cached menu comes back at its own place, too.
  show("plain");
  h.advance(0.1);
  h.desktop().simStatusBar().closeMenu();
  show("left");
  h.advance(0.1);
  ASSERT_TRUE(open());
  EXPECT_EQ(open()->position, (platform::Point{16, 16}));
  EXPECT_EQ(h.delegate().menuBar().contextMenuX, "");  // a cached menu sets no fields
}

TEST_F(ContextMenus, AnEmptyListShowsNothing) {
  h.delegate().results().apply([] {
    host::Record r;
    r.set("contextmenuitemlist", host::Value(host::List{}));
    return r;
  }());
  h.advance(1);
  EXPECT_FALSE(open());
}

}  // namespace
}  // namespace lumetto::menus
