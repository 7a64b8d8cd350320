// The status item's result keys, in their order, with the images they find.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "menus/menu_bar.h"
#include "tests/support/applet_harness.h"

namespace lumetto::menus {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using testing::TempDir;

// Writes a solid image of the given size; the tests look only at its dimensions. The fill is
// needed because a new pixbuf's memory is not cleared, and its colour is read as RGBA, so
// 0xff0000ff is opaque red. The unref gives up the reference that `gdk_pixbuf_new` returned.
void writePng(const std::filesystem::path& p, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  gdk_pixbuf_save(pixbuf, p.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// Each record is written in Lua, as a handler would return it.
constexpr char kScript[] = R"LUA(
function doRun() end
function doHandlerApply(source) return load("return " .. source)() end
)LUA";

class StatusItemTest : public ::testing::Test {
 protected:
  // The harness is started before each test body. The script's `doRun` is empty, so a test begins
  // without a status item and its first record decides whether one is made.
  StatusItemTest() : h(kScript) { h.start(); }

  // The handler puts "return " before the text and runs it, so a record passes through real Lua
  // values, including `lumetto.missing`, before the delegate reads it.
  void apply(const std::string& luaRecord) {
    h.delegate().doAppleScriptWithFunction("doHandlerApply", {host::Value(luaRecord)});
    // Anything logged so far fails the test, with the record shown. An ASSERT inside a helper
    // leaves only the helper, so the test body still goes on after it.
    ASSERT_THAT(h.logged(), ::testing::IsEmpty()) << luaRecord;
  }
  // Ask for the item again after each record instead of keeping the pointer, as a record may
  // remove the item and create another.
  platform::sim::SimStatusItem* item() { return h.desktop().simStatusBar().item(); }
  std::string path(const std::string& name) { return (dir.path() / name).string(); }

  AppletHarness h;
  TempDir dir;
};

// The two keys differ by one letter and in effect. `menubaritemlength` is used when an item is
// created and does not create one by itself; `menubaritelength` changes the item that is already
// there.
TEST_F(StatusItemTest, TheLengthTakesEffectWhenTheItemIsCreatedOrThroughTheOtherKey) {
  apply(R"({menubaritemlength = "square"})");
  EXPECT_EQ(item(), nullptr);
  apply(R"({menubaritemtitle = "A", menubaritemlength = 30})");
  ASSERT_TRUE(item());
  EXPECT_EQ(item()->title, "A");
  // The rows run in order on one item. The first leaves the 30 given at creation, since the item
  // exists by then. Words are matched in any case, and numbers are cut to whole ones: "12abc"
  // gives 12 and 40.7 gives 40.
  struct Row {
    std::string record;
    double length;
  } rows[] = {
      {R"({menubaritemlength = "square"})", 30},
      {R"({menubaritelength = "SQUARE"})", platform::kSquareStatusItemLength},
      {R"({menubaritelength = "Variable"})", platform::kVariableStatusItemLength},
      {R"({menubaritelength = "12abc"})", 12},
      {R"({menubaritelength = 40.7})", 40},
  };
  for (const auto& row : rows) {
    apply(row.record);
    EXPECT_EQ(item()->length, row.length) << row.record;
  }
}

// The mask is kept aside until an item is created, so the existing item stays at 0. Of the four
// names two give a bit, 2 and 65536; the lower-case "leftmouseup" and the unknown "Other" add
// nothing and are not logged.
TEST_F(StatusItemTest, TheSendActionMaskReachesOnlyANewItem) {
  apply(R"({menubaritemtitle = "A"})");
  apply(R"({sendactionon = {"LeftMouseDown", "NSPeriodicMask", "leftmouseup", "Other"}})");
  EXPECT_EQ(item()->sendActionMask, 0u);
  EXPECT_TRUE(item()->highlightMode);
  // Removal must be handled before the title, whatever the order in the Lua table; otherwise the
  // record would delete the item it had just titled. The mask from the earlier record outlives the
  // removal.
  apply(R"({removemenubaritem = 1, menubaritemtitle = "B"})");
  EXPECT_EQ(item()->sendActionMask, 2u | 65536u);
  // Here the new mask comes in the same record as the new item, so it has to be stored before the
  // item is created. An empty list clears it to 0.
  apply(R"({sendactionon = {}, removemenubaritem = 1, menubaritemtitle = "C"})");
  EXPECT_EQ(item()->sendActionMask, 0u);
}

TEST_F(StatusItemTest, RemovingTheItemForgetsItsTitleImageAndMenu) {
  writePng(path("a.png"), 16, 16);
  apply("{menubaritemtitle = 'A', menubaritemimage = '" + path("a.png") +
        "', menuitemlist = {'x'}}");
  ASSERT_TRUE(item()->image);
  // The tooltip alone is enough to create an item again. It starts blank, which shows that title,
  // image and menu were not remembered for it.
  apply(R"({removemenubaritem = 1, menubaritemtooltip = "tip"})");
  ASSERT_TRUE(item());
  EXPECT_EQ(item()->title, "");
  EXPECT_FALSE(item()->image);
  EXPECT_FALSE(item()->menu());
  EXPECT_EQ(item()->toolTip(), "tip");
}

TEST_F(StatusItemTest, ImagesAreFoundSizedRemovedAndLeftAlone) {
  writePng(path("wide.png"), 96, 48);
  apply("{menubaritemimage = '" + path("wide.png") + "'}");
  ASSERT_TRUE(item()->image);
  // The height limit starts at the menu bar's height.
  EXPECT_EQ(item()->image->width, 48);
  // 96x48 has to fit a height of 24, so both sides are halved.
  EXPECT_EQ(item()->image->height, 24);
  apply("{menubaritemimagemaxwidth = 20, menubaritemimage = '" + path("wide.png") + "'}");
  // The width limit of 20 is now the tighter one: 20/96 of 48 is 10, well under the height of 24.
  EXPECT_EQ(item()->image->width, 20);
  EXPECT_EQ(item()->image->height, 10);
  // A missing value leaves things as they are, unlike the empty text further down, which removes
  // both images.
  apply("{menubaritemimage = lumetto.missing, menubaritemtitle = lumetto.missing}");
  EXPECT_TRUE(item()->image);
  apply("{menubaritemimage = '" + path("missing.png") + "'}");
  EXPECT_TRUE(item()->image);  // not found: unchanged
  // A maximum of 0 means no limit, so the alternate image keeps its full 96. It has a limit key of
  // its own, apart from the main image's.
  apply("{menubaritemalternateimagemaxheight = 0, menubaritemalternateimage = '" +
        path("wide.png") + "'}");
  ASSERT_TRUE(item()->alternateImage);
  EXPECT_EQ(item()->alternateImage->width, 96);
  apply(R"({menubaritemimage = "", menubaritemalternateimage = ""})");
  EXPECT_FALSE(item()->image);
  EXPECT_FALSE(item()->alternateImage);
}

// The folder name contains "icon " so that the path could also be read as an icon request; the
// file has to be tried first for the 10x6 picture to come up.
TEST_F(StatusItemTest, AnExistingFileWinsOverTheIconRuleAndOtherwiseIconNamesAnApplication) {
  std::filesystem::create_directories(dir.path() / "my icon files");
  writePng(dir.path() / "my icon files/pic.png", 10, 6);
  apply("{menubaritemimage = '" + path("my icon files/pic.png") + "'}");
  ASSERT_TRUE(item()->image);
  // Already lower than the menu bar, so it is not enlarged.
  EXPECT_EQ(item()->image->width, 10);
  apply(R"({menubaritemimage = "icon TextEdit"})");
  EXPECT_EQ(item()->image->width, 24);  // the 32-point icon, fitted to the menu bar
  EXPECT_THAT(item()->image->source, ::testing::HasSubstr("TextEdit.app"));
  // No such application is found, so the image of the previous record stays and its source still
  // names TextEdit.
  apply(R"({menubaritemimage = "some icon NoSuchApp"})");
  EXPECT_THAT(item()->image->source, ::testing::HasSubstr("TextEdit.app"));
  // An image stored by name comes first of all.
  auto named = std::make_shared<platform::Image>();
  named->width = 8;
  named->height = 8;
  h.delegate().menuBar().imageHelpers().nameToImageDic["icon TextEdit"] = named;
  apply(R"({menubaritemimage = "icon TextEdit"})");
  // Same pointer, so the stored image was used as it is and the icon lookup, which worked for this
  // very text above, was not reached.
  EXPECT_EQ(item()->image, named);
}

TEST_F(StatusItemTest, ImagePriorityRecreatesTheItemKeepingMenuAndTooltip) {
  writePng(path("a.png"), 16, 16);
  apply(R"({menubaritemtitle = "old", menuitemlist = {"x"}, menubaritemtooltip = "before"})");
  auto menu = item()->menu();
  // The flag, the image and both titles are in one record: once the image is found, neither title
  // is applied, and the "old" one goes with the old item. The menu is carried over as the same
  // object, and the tooltip ends as the one in this record.
  apply("{prioritytomenubaritemimage = 1, menubaritemtooltip = 'tip', menubaritemimage = '" +
        path("a.png") + "', menubaritemtitle = 'T', menubaritemhtmltitle = '<b>T</b>'}");
  ASSERT_TRUE(item()->image);
  EXPECT_EQ(item()->title, "");
  EXPECT_FALSE(item()->styledTitle);
  EXPECT_EQ(item()->menu(), menu);
  EXPECT_EQ(item()->toolTip(), "tip");
  // A record without an image sets its title again.
  apply(R"({menubaritemtitle = "T2"})");
  EXPECT_EQ(item()->title, "T2");
  // An image that is not found changes nothing and skips nothing.
  apply("{menubaritemimage = '" + path("none.png") + "', menubaritemtitle = 'T3'}");
  EXPECT_EQ(item()->title, "T3");
  EXPECT_EQ(item()->toolTip(), "tip");
}

TEST_F(StatusItemTest, StyledTitlesComeFromHtml) {
  apply(
      R"({menubaritemhtmltitle = "<b>12</b>°C", menubaritemhtmltitlebaseurl = "http://example.invalid/"})");
  ASSERT_TRUE(item()->styledTitle);
  EXPECT_EQ(item()->styledTitle->plainText(), "12°C");
  // The first run is the bold "12"; "°C" lies outside the tag, and `plainText()` joins the runs
  // again.
  EXPECT_TRUE(item()->styledTitle->runs[0].bold);
  apply(R"({menubaritemtooltip = lumetto.missing, menubaritemhtmltitle = lumetto.missing})");
  EXPECT_EQ(item()->styledTitle->plainText(), "12°C");
}

// An empty list neither opens a menu nor creates an item. The pop-up menu is opened on its own and
// is not attached, so the item's own menu stays unset.
TEST_F(StatusItemTest, APopUpMenuNeedsItemsAndCreatesTheItem) {
  apply(R"({popupmenuitemlist = {}})");
  EXPECT_EQ(item(), nullptr);
  apply(R"({popupmenuitemlist = {"P"}})");
  ASSERT_TRUE(item());
  const auto& open = h.desktop().simStatusBar().openMenu();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, "PopupMenu");
  EXPECT_EQ(open->menu->items[0].title, "P");
  EXPECT_FALSE(item()->menu());
}

}  // namespace
}  // namespace lumetto::menus
