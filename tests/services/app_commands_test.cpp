// The application commands as a script calls them: information records, activation,
// the sleep command, the debug log, and screen changes reaching the records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AppCommands, InformationRecords) {
  // The handler prints two lines per call: the active application, or "none" when the record is
  // lumetto.missing, and then four values from appletInfo. It asks for that record twice, to see
  // that a second call still gives the same script path.
  AppletHarness h(R"LUA(
function doHandlerInfo()
  local a = lumetto.cmd.activeApplicationInfo()
  print(a == lumetto.missing and "none" or a.localizedName .. " " .. a.processIdentifier)
  local t1 = lumetto.cmd.appletInfo()
  local t2 = lumetto.cmd.appletInfo()
  print(t2.scriptPath == t1.scriptPath, t2.menuBarItemVisible, #t2.URLSchemeList, t2.processorCount > 0)
end
)LUA");
  h.start();
  h.delegate().runner().doAppleScriptWithFunction("doHandlerInfo", {});
  // From here on no application is reported as active, so the second run takes the "none" branch.
  h.desktop().simApplicationControl().activateOther(0);
  h.delegate().runner().doAppleScriptWithFunction("doHandlerInfo", {});
  EXPECT_THAT(h.printed(),
              ElementsAre("Editor 501", "true\t0\t0\ttrue", "none", "true\t0\t0\ttrue"));
  EXPECT_THAT(h.logged(), IsEmpty());
}

TEST(AppCommands, ActivationPolicyTakesOnlyItsExactNames) {
  using P = platform::ActivationPolicy;
  const std::pair<const char*, P> cases[] = {
      {"NSApplicationActivationPolicyAccessory", P::Accessory},
      {"LSUIElement", P::Accessory},
      {"NSApplicationActivationPolicyProhibited", P::Prohibited},
      {"LSBackgroundOnly", P::Prohibited},
      {"lsuielement", P::Regular},
      {"Accessory", P::Regular},
      {"NSApplicationActivationPolicyRegular", P::Regular},
  };
  // Each name gets a harness of its own, so no case starts from the policy that the one before it
  // left.
  for (const auto& [text, policy] : cases) {
    AppletHarness h(std::string("function doRun() lumetto.cmd.setActivationPolicy(\"") + text +
                    "\") end");
    h.start();
    EXPECT_EQ(h.desktop().applicationControl().activationPolicy(), policy) << text;
  }
  // The policy is already Accessory when 42 arrives and stays so: a value that is not text leaves
  // it alone and does not reset it.
  AppletHarness h(
      "function doRun() lumetto.cmd.setActivationPolicy(\"LSUIElement\") "
      "lumetto.cmd.setActivationPolicy(42) end");
  h.start();
  EXPECT_EQ(h.desktop().applicationControl().activationPolicy(), P::Accessory);
}

TEST(AppCommands, ActivateAndDeactivate) {
  AppletHarness h(R"LUA(
function doHandlerUtil(r) lumetto.cmd.appUtil(r.args) end
)LUA");
  h.start();
  auto& control = h.desktop().applicationControl();
  // Wraps the arguments in a record under "args", which the Lua handler unpacks and hands to
  // appUtil.
  auto call = [&](host::List args) {
    host::Record r;
    r.set("args", host::Value(std::move(args)));
    h.delegate().runner().doAppleScriptWithFunction("doHandlerUtil", {host::Value(std::move(r))});
  };
  call({"activate"});  // another application is active: not ignoring it, nothing happens
  EXPECT_FALSE(control.isActive());
  call({"ACTIVATE", 0});
  EXPECT_FALSE(control.isActive());
  // The second element decides: 1 activates even though another application is in front, while 0
  // or nothing does not.
  call({"activate", 1});
  EXPECT_TRUE(control.isActive());
  call({"deactivate"});
  EXPECT_FALSE(control.isActive());
  EXPECT_TRUE(h.desktop().simWorkspace().apps[0].active);  // the editor is in front again
  // An empty list and a number in place of the command must simply be survived. The text "1" then
  // works like the number 1.
  call({});
  call({42});
  call({"activate", "1"});
  EXPECT_TRUE(control.isActive());
}

TEST(AppCommands, SleepMovesTheVirtualClock) {
  struct Case {
    const char* seconds;
    double waited;
  };
  // The texts are pasted into the script as Lua expressions. 0/0 is NaN and math.huge is infinity;
  // both wait 0, as a negative number does, while the string '1.5' is converted to a number.
  const Case cases[] = {{"2", 2},   {"0.25", 0.25},   {"0", 0},      {"-3", 0},
                        {"0/0", 0}, {"math.huge", 0}, {"'1.5'", 1.5}};
  for (const auto& c : cases) {
    AppletHarness h(std::string("function doHandlerSleep() lumetto.cmd.sleep(") + c.seconds +
                    ") end");
    h.start();
    // Read after start, so that only the handler's own wait is measured.
    double before = h.desktop().clock().monotonic().count();
    h.delegate().runner().doAppleScriptWithFunction("doHandlerSleep", {});
    EXPECT_NEAR(h.desktop().clock().monotonic().count() - before, c.waited, 1e-6) << c.seconds;
  }
}

TEST(AppCommands, DebugLog) {
  AppletHarness h(R"LUA(
function doRun()
  lumetto.cmd.debugLog("plain text")
  lumetto.cmd.debugLog()
  lumetto.cmd.debugLog(12)
end
function doHandlerOff() lumetto.cmd.debugLog("before") return {debuglog = 0} end
function doHandlerAfter() lumetto.cmd.debugLog("after") end
)LUA");
  h.start();
  // "before" is still logged, because debuglog = 0 is in the record the handler returns and so
  // takes effect only after it has run. The next handler then logs nothing.
  h.delegate().runner().doAppleScriptWithFunction("doHandlerOff", {});
  h.delegate().runner().doAppleScriptWithFunction("doHandlerAfter", {});
  EXPECT_THAT(h.logged(), ElementsAre("plain text", "Unknown Value", "12", "before"));
}

TEST(AppCommands, AScreenChangeReachesTheNextHandler) {
  // The test passes only the empty record r; front, with its screen list, is supplied by the
  // applet.
  AppletHarness h(R"LUA(
function doHandlerScreens(r, front)
  local s = front.screenList
  print(#s, s[#s].x, s[#s].y)
end
)LUA");
  h.start();
  auto& d = h.delegate();
  d.runner().doAppleScriptWithFunction("doHandlerScreens", {host::Value(host::Record{})});
  // y counts down from the top of the primary screen, so the second one starts at 900 - (0 + 1024)
  // = -124. The handler prints the last screen in the list, which is now this one.
  h.desktop().simScreens().setScreens(
      {{{0, 0, 1440, 900}, {0, 0, 1440, 876}}, {{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}}});
  d.runner().doAppleScriptWithFunction("doHandlerScreens", {host::Value(host::Record{})});
  EXPECT_THAT(h.printed(), ElementsAre("1\t0\t0", "2\t-1280\t-124"));
}

}  // namespace
}  // namespace lumetto
