// The running-application and current-application records, the screen list with its
// flip, the screen under the mouse, and finding applications.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/applet_bundle.h"
#include "host/conversion.h"
#include "platform/sim/sim_desktop.h"
#include "services/application_info.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using host::Record;
using host::Value;
using platform::Rect;
using platform::Screen;
using ::testing::ElementsAre;

// A simulated desktop with two screens, and an applet created in a temporary directory. Members
// are built in the order they are declared: bundle needs dir, and info needs desktop and bundle,
// so that order has to stay.
class ApplicationInfoTest : public ::testing::Test {
 protected:
  ApplicationInfoTest()
      : bundle(testing::makeApplet(dir.path(), "Probe", "").string()), info(desktop, bundle) {
    // 1440 x 900 primary, and a second screen to its left, taller.
    desktop.simScreens().list = {Screen{{0, 0, 1440, 900}, {0, 0, 1440, 876}},
                                 Screen{{-1280, 0, 1280, 1024}, {-1280, 40, 1280, 984}}};
    // info was built before the list was filled in, so it must be told that the screens have
    // changed.
    info.didChangeScreenParameters();
    // As start-up leaves them: absent values reach the script as missing value.
    host::setAddObjectOrNullObject(Value::missing());
    host::setSetObjectNullValue(Value::missing());
  }
  testing::TempDir dir;
  platform::sim::SimDesktop desktop;
  host::AppletBundle bundle;
  services::ApplicationInfo info;
};

TEST_F(ApplicationInfoTest, TheFlipToTopLeftCoordinates) {
  struct Case {
    Rect in;
    Rect out;
  };
  // The new y is the primary screen's height minus the upper edge of the rectangle: 900 - (100 +
  // 200) = 600, and 900 - (0 + 1024) = -124 for the taller screen. x, width and height are kept.
  const Case cases[] = {
      {{100, 100, 400, 200}, {100, 600, 400, 200}},
      {{-1280, 0, 1280, 1024}, {-1280, -124, 1280, 1024}},
      {{0, 0, 1440, 900}, {0, 0, 1440, 900}},
      {{0, 900, 10, 10}, {0, -10, 10, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(info.carbonFrameRectFromCocoaFrameRect(c.in), c.out);

  const host::List& screens = info.allScreenDicArray();
  ASSERT_EQ(screens.size(), 2u);
  const Record& second = *screens[1].record();
  for (const char* k :
       {"x", "y", "width", "height", "visibleX", "visibleY", "visibleWidth", "visibleHeight"})
    ASSERT_TRUE(second.find(k)) << k;
  // The frame and the visible area of the second screen both end at 1024 (0 + 1024 and 40 + 984),
  // so both give -124 and differ only in height. On the primary screen the visible area ends at
  // 876, which gives 900 - 876 = 24.
  EXPECT_EQ(*second.find("y"), Value::integer(-124));
  EXPECT_EQ(*second.find("visibleY"), Value::integer(-124));
  EXPECT_EQ(*second.find("visibleHeight"), Value::integer(984));
  EXPECT_EQ(*screens[0].record()->find("visibleY"), Value::integer(24));
}

TEST_F(ApplicationInfoTest, CoordinatesAreTruncatedTowardZero) {
  struct Case {
    double mouse;
    std::int64_t reported;
  };
  // Truncation is not rounding down: -0.5 becomes 0 and -1.5 becomes -1, where floor would give -1
  // and -2.
  const Case cases[] = {{10.7, 10}, {-0.5, 0}, {-1.5, -1}, {0, 0}, {899.99, 899}};
  for (const auto& c : cases) {
    // The same number on both axes lets one case cover x and y. mouseY is not flipped: 10.7 is
    // reported as 10, not as 889.
    desktop.simInput().mouse = {c.mouse, c.mouse};
    Record r = info.runAppDicWithNSRunningApplication(nullptr);
    EXPECT_EQ(*r.find("cursorX"), Value::integer(c.reported)) << c.mouse;
    EXPECT_EQ(*r.find("mouseY"), Value::integer(c.reported)) << c.mouse;
  }
  // NaN has no integer counterpart, and converting it directly is undefined behaviour in C++, so
  // it needs a result of its own.
  EXPECT_EQ(services::truncatedCoordinate(std::nan("")), 0);
}

TEST_F(ApplicationInfoTest, TheScreenUnderTheMouse) {
  struct Case {
    platform::Point mouse;
    int screen;  // -1: none
  };
  // The points count from the top left, like the flipped frames. The second screen therefore
  // covers x from -1280 to just below 0 and y from -124 to just below 900, which is why {-100,
  // -124} is on it and {-100, 900} is not.
  const Case cases[] = {
      {{10, 10}, 0},
      {{1439, 899}, 0},
      {{-100, 50}, 1},
      {{-1280, -100}, 1},
      // The top edge belongs to a screen, the bottom edge does not.
      {{100, 0}, 0},
      {{100, 900}, -1},
      {{1440, 10}, -1},
      {{-1, -123}, 1},
      {{-100, -124}, 1},
      {{2000, 10}, -1},
      {{-100, 1024}, -1},
      {{-100, 900}, -1},
  };
  for (const auto& c : cases) {
    desktop.simInput().mouse = c.mouse;
    auto s = info.screenOnCursor();
    if (c.screen < 0)
      EXPECT_EQ(s, std::nullopt) << c.mouse.x << "," << c.mouse.y;
    else
      EXPECT_EQ(s, desktop.simScreens().list[c.screen]) << c.mouse.x << "," << c.mouse.y;
  }
}

TEST_F(ApplicationInfoTest, FindingRunningApplications) {
  // With neither an identifier nor a path, this one can be found only by its localized name. The
  // other has a localized name unlike its folder, and a path ending in a slash, which must not
  // hide the folder name "Files".
  platform::RunningApplication bare;
  bare.localizedName = "daemon";
  bare.processIdentifier = 77;
  platform::RunningApplication renamed;
  renamed.localizedName = "Nice Name";
  renamed.bundleIdentifier = "org.example.Files";
  renamed.processIdentifier = 78;
  renamed.bundlePath = "/Applications/Files.app/";
  desktop.simWorkspace().apps.push_back(bare);
  desktop.simWorkspace().apps.push_back(renamed);
  struct Case {
    const char* text;
    std::vector<int> pids;
  };
  // A text matches the identifier, the localized name or the folder name without .app, and case
  // counts. The empty text finds nothing, although one application has no identifier or path.
  const Case cases[] = {
      {"org.lumetto.sim.Editor", {501}},
      {"Editor", {501}},
      {"editor", {}},
      {"Editor.app", {}},
      {"daemon", {77}},
      {"Files", {78}},
      {"Nice Name", {78}},
      {"org.example.Files", {78}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<int> pids;
    for (const auto& a : info.runningApplicationsWithNameOrBundleIdentifier(c.text))
      pids.push_back(a.processIdentifier);
    EXPECT_EQ(pids, c.pids) << c.text;
  }
}

TEST_F(ApplicationInfoTest, RunningApplicationRecords) {
  // Only the process number and the path are set, so the names expected below, "My Tool" among
  // them, must come from the last part of the path.
  platform::RunningApplication app;
  app.processIdentifier = 9;
  app.bundlePath = "/Applications/My Tool.app/";
  Record r = info.runAppDicWithNSRunningApplication(&app);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.entries()) keys.push_back(k.text);
  // ElementsAre compares the order as well as the names, so moving an entry within the record
  // fails here.
  EXPECT_THAT(keys, ElementsAre("localizedName", "bundleIdentifier", "processIdentifier", "path",
                                "url", "fileName", "fileNameWithoutExtention", "name", "cursorX",
                                "cursorY", "mouseX", "mouseY", "screenList", "modifierKeyList"));
  EXPECT_EQ(*r.find("localizedName"), Value("My Tool"));
  EXPECT_TRUE(r.find("bundleIdentifier")->isMissing());
  EXPECT_EQ(*r.find("fileName"), Value("My Tool.app"));
  EXPECT_EQ(*r.find("name"), Value("My Tool"));
  EXPECT_EQ(*r.find("url"), Value("file:///Applications/My%20Tool.app/"));

  // Without an application, the eight entries that describe one are left out. The four pointer
  // coordinates, the screen list and the modifier keys remain.
  Record none = info.runAppDicWithNSRunningApplication(nullptr);
  EXPECT_EQ(none.size(), 6u);
  EXPECT_EQ(none.find("screenList")->list()->size(), 2u);
}

TEST_F(ApplicationInfoTest, TheCurrentApplicationRecordKeepsItsOnceEntries) {
  info.formCurrentAppInfoDic();
  std::vector<services::WindowSummary> windows = {
      {"main", {100, 100, 400, 200}, true, true, false}};
  // The function reads windows by reference, so assigning to it later changes what the next
  // refresh finds. The record itself stays as it was until setValueTocurrentAppInfoDic is called.
  info.webViewWindows = [&] { return windows; };
  info.setValueTocurrentAppInfoDic();
  // A reference to the record that info keeps, not a copy, so the checks after the second refresh
  // see its new contents.
  const Record& r = info.currentAppInfoDic();
  EXPECT_EQ(*r.find("scriptPath"), Value(bundle.mainScriptPath()));
  EXPECT_EQ(*r.find("mainWindowName"), Value("main"));
  EXPECT_TRUE(r.find("keyWindowName")->isMissing());
  EXPECT_EQ(*r.find("allWebViewWindowRecord")->record()->find("main")->record()->find("y"),
            Value::integer(600));
  EXPECT_EQ(*r.find("URLSchemeList"), Value(host::List{}));
  EXPECT_EQ(*r.find("resourcesFolderPath"), Value(bundle.resourcesPath() + "/"));

  // A second refresh shows the windows as they are now.
  windows = {{"other", {0, 0, 10, 10}, false, false, true}};
  info.setValueTocurrentAppInfoDic();
  EXPECT_TRUE(r.find("mainWindowName")->isMissing());
  EXPECT_EQ(*r.find("keyWindowName"), Value("other"));
  EXPECT_EQ(*r.find("allWebViewWindowNameList"), Value(host::List{Value("other")}));
  // No menuBarItemExists function was set in this test, and the entry then reads 0.
  EXPECT_EQ(*r.find("menuBarItemVisible"), Value::integer(0));
}

TEST_F(ApplicationInfoTest, TheFormedCurrentApplicationRecordFollowsEveryChange) {
  std::vector<services::WindowSummary> windows;
  bool statusItem = false;
  info.webViewWindows = [&] { return windows; };
  info.menuBarItemExists = [&] { return statusItem; };
  info.formCurrentAppInfoDic();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes;  // whether the record differs from the one before
  };
  // Each step builds on the state left by the ones before it, so they cannot be reordered freely:
  // the moves need an open window, and the swap needs two. The swap alters nothing but the order,
  // and that alone must count as a change.
  const Step steps[] = {
      {"the first refresh", [] {}, true},
      {"nothing new", [] {}, false},
      {"a window opens",
       [&] {
         windows = {{"main", {100, 100, 400, 200}, true, true, false}};
       },
       true},
      {"it moves", [&] { windows[0].frame.x = 120; }, true},
      {"it hides", [&] { windows[0].visible = false; }, true},
      {"it is no longer the main window", [&] { windows[0].isMain = false; }, true},
      {"it becomes the key window", [&] { windows[0].isKey = true; }, true},
      {"a second window opens",
       [&] {
         windows.push_back({"tool", {0, 0, 10, 10}, true, false, false});
       },
       true},
      {"the two change places", [&] { std::swap(windows[0], windows[1]); }, true},
      {"the status item appears", [&] { statusItem = true; }, true},
      {"the primary screen grows",
       [&] {
         desktop.simScreens().list[0].frame.height = 1000;
         // Writing to the simulated list does not reach info by itself; this call does.
         info.didChangeScreenParameters();
       },
       true},
      {"the windows close", [&] { windows.clear(); }, true},
      // Formed anew as at start-up: its screen list is the one of now.
      {"start-up again", [&] { info.formCurrentAppInfoDic(); }, true},
  };
  std::optional<host::Descriptor> before;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    info.setValueTocurrentAppInfoDic();
    const std::optional<host::Descriptor>& formed = info.formedCurrentAppInfoDic();
    ASSERT_TRUE(formed);
    // Compares the kept descriptor with one converted from scratch, so a refresh that reused an
    // outdated part fails at the very step that changed it.
    EXPECT_EQ(*formed, *host::descriptorFromValue(info.currentAppInfoDic()));
    // The window records in the windows' order, as a refresh from nothing would give them.
    std::vector<std::string> order, expected;
    for (const auto& [key, frame] :
         info.currentAppInfoDic().find("allWebViewWindowRecord")->record()->entries())
      order.push_back(key.text);
    for (const auto& w : windows) expected.push_back(w.name);
    EXPECT_EQ(order, expected);
    if (before) {
      // Checks both directions: a change that is missed, and a difference where nothing has
      // changed. The first step has no predecessor to compare with.
      EXPECT_EQ(*formed != *before, s.changes);
    }
    // A copy is needed, as formed refers to the value inside info that the next refresh replaces.
    before = formed;
  }
}

}  // namespace
}  // namespace lumetto
