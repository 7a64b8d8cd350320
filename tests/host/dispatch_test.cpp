// Named events, their enabling rules, the handler runner's failures and the log line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/conversion.h"
#include "host/script_runner.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Replacement works on characters, not UTF-8 bytes: each two-byte accented letter gives one
// underscore, where a bytewise version would give "doAfterSec__t__". The four-byte last character
// gives two, not four. Digits and existing underscores pass through unchanged.
TEST(HandlerNames, EveryOtherCharacterBecomesAnUnderscore) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"doHotKeyCmd-1", "doHotKeyCmd_1"},
      {"dobutton3clickmenubaritem", "dobutton3clickmenubaritem"},
      {"doHandlermy handler", "doHandlermy_handler"},
      {"doAfterSec\xC3\xA9t\xC3\xA9", "doAfterSec_t_"},  // one per character
      {"doX\xF0\x9F\x98\x80", "doX__"},                  // beyond the BMP: two UTF-16 units
      {"do_a.b", "do_a_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::ScriptRunner::formHandlerName(c.in), c.out) << c.in;
}

// The return value says whether the event was tried, not whether a handler was found. The first
// call returns true, finds nothing and enters the name in disableEventDic; the second is turned
// away by that entry and returns false.
TEST(Dispatch, AMissingHandlerIsCalledOnceThenDisabledWithoutALogLine) {
  AppletHarness h("function doClickMenuBarItem() print('click') end");
  h.start();
  h.clearOutput();
  auto& runner = h.delegate().runner();
  EXPECT_TRUE(runner.doAppleScriptWithEvent("doubleclickmenubaritem"));
  EXPECT_FALSE(runner.doAppleScriptWithEvent("doubleclickmenubaritem"));
  EXPECT_EQ(runner.disableEventDic.count("doubleclickmenubaritem"), 1u);
  // The failure is its own event's, never another whose name it contains.
  EXPECT_EQ(runner.disableEventDic.count("clickmenubaritem"), 0u);
  EXPECT_TRUE(runner.doAppleScriptWithEvent("clickmenubaritem"));
  EXPECT_THAT(h.printed(), ElementsAre("click"));
  EXPECT_THAT(h.logged(), IsEmpty());
}

// doAppleScriptWithFunction takes the complete handler name, "do" included, and has no event to
// disable, so its failure goes to the log. The closing call returning true confirms that the quit
// event is still enabled.
TEST(Dispatch, AHandlerNamedLikeAnEventNeverDisablesIt) {
  AppletHarness h("function doQuit() print('quit') end");
  h.start();
  auto& runner = h.delegate().runner();
  runner.doAppleScriptWithEvent("quit");
  // A direct call of a missing handler whose name contains "quit" is logged, not attributed.
  runner.doAppleScriptWithFunction("doquitnotifier");
  EXPECT_EQ(runner.disableEventDic.count("quit"), 0u);
  ASSERT_EQ(h.logged().size(), 1u);
  EXPECT_THAT(h.logged()[0], HasSubstr("-1708"));
  EXPECT_TRUE(runner.doAppleScriptWithEvent("quit"));
}

// Names in the list are stored in lower case, so "ClickMenuBarItem" becomes the key
// clickmenubaritem. Once the script has given a list, an unnamed event is refused at once, even on
// its first call. A named event without a handler is tried every time: two calls give two log
// lines and no entry in disableEventDic, unlike the case where no list was given.
TEST(Dispatch, EventListEnablesOnlyWhatItNamesAndThenLogsMissingHandlers) {
  AppletHarness h(R"LUA(
    function doRun() return {eventlist = {"ClickMenuBarItem"}} end
  )LUA");
  h.start();
  auto& runner = h.delegate().runner();
  EXPECT_THAT(runner.eventDic, ElementsAre(::testing::Pair("clickmenubaritem", "1")));
  EXPECT_FALSE(runner.doAppleScriptWithEvent("doubleclickmenubaritem"));
  h.clearOutput();
  EXPECT_TRUE(runner.doAppleScriptWithEvent("clickmenubaritem"));
  EXPECT_TRUE(runner.doAppleScriptWithEvent("clickmenubaritem"));
  EXPECT_EQ(h.logged().size(), 2u);
  EXPECT_EQ(runner.disableEventDic.count("clickmenubaritem"), 0u);
}

// A plain error string gets the number -2700, while an error table supplies its own number and
// message. The handler appears in the lower-case form built from the event, not as the script
// spells it. The "2" in main.scpt:2 counts from the line break right after the opening of the raw
// string, so adding a line above doClickMenuBarItem changes the expected text.
TEST(Dispatch, ScriptErrorsAreLoggedWithTheSystemsLineUnlessLoggingIsOff) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem() error("boom") end
    function doRightClickMenuBarItem() error{number = 42, message = "chosen"} end
    function doQuiet() return {logapplescripterror = 0} end
  )LUA");
  h.start();
  h.clearOutput();
  auto& runner = h.delegate().runner();
  runner.doAppleScriptWithEvent("clickmenubaritem");
  runner.doAppleScriptWithEvent("rightclickmenubaritem");
  ASSERT_EQ(h.logged().size(), 2u);
  EXPECT_EQ(h.logged()[0],
            "AppleScript Error No.-2700 : AppName 'Test' : Hanlder 'doclickmenubaritem' : "
            "main.scpt:2: boom");
  EXPECT_EQ(
      h.logged()[1],
      "AppleScript Error No.42 : AppName 'Test' : Hanlder 'dorightclickmenubaritem' : chosen");
  // The 0 returned here switches logging off for later calls, so the third failure leaves the
  // count at two.
  runner.doAppleScriptWithFunction("doQuiet");
  runner.doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_EQ(h.logged().size(), 2u);
}

// The event's own arguments come first and the two records follow them. With no event arguments
// the handler receives exactly 2 values, front and me; with "Open" and 3 the records move to the
// third and fourth places. Visibility arrives as the number 0, not as a Lua boolean.
TEST(Dispatch, EveryHandlerGetsTheEventsArgumentsAndTheTwoRecords) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem(...)
      local front, me = ...
      print(select("#", ...), front.localizedName, front.bundleIdentifier, me.scriptPath ~= nil,
            type(front.screenList), front.screenList[1].height)
    end
    function doSelectMenuItem(title, tag, front, me) print(title, tag, front.name, me.menuBarItemVisible) end
  )LUA");
  h.start();
  h.clearOutput();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  h.delegate().runner().doAppleScriptWithEvent("selectmenuitem",
                                               {host::Value("Open"), host::Value(3)});
  EXPECT_THAT(h.printed(), ElementsAre("2\tEditor\torg.lumetto.sim.Editor\ttrue\ttable\t900",
                                       "Open\t3\tEditor\t0"));
}

// Each step changes one thing and doProbe runs after it, so the six expected lines match the six
// steps in order. The first step changes nothing and gives the baseline.
TEST(Dispatch, TheTwoRecordsFollowEveryChangeBetweenCalls) {
  AppletHarness h(R"LUA(
    function doProbe(front, me)
      local main = me.allWebViewWindowRecord.main
      print(front.localizedName, me.menuBarItemVisible, tostring(me.mainWindowName),
            #me.allWebViewWindowNameList, main and main.y or "-")
    end
    function doShow() return {menubaritemtitle = "T"} end
  )LUA");
  h.start();
  h.clearOutput();
  auto& d = h.delegate();
  std::vector<services::WindowSummary> windows;
  // The lambda holds windows by reference, so later steps only need to change the vector for the
  // next call to see the new list.
  d.applicationInfo().webViewWindows = [&] { return windows; };
  auto& apps = h.desktop().simWorkspace().apps;
  platform::RunningApplication viewer;
  viewer.localizedName = "Viewer";
  viewer.processIdentifier = 600;
  const std::function<void()> steps[] = {
      [] {},
      [&] {
        // The script gets y measured from the top of the screen, while the frame counts from the
        // bottom: 900 - (100 + 200) = 600. The next step raises the screen height to 1000 without
        // touching the window, and y becomes 700.
        windows = {{"main", {100, 100, 400, 200}, true, true, false}};
      },
      [&] {
        h.desktop().simScreens().setScreens({{{0, 0, 1440, 1000}, {0, 0, 1440, 976}}});
      },
      [&] {
        // The old application is made inactive first so that only one is active. viewer must be
        // marked active before push_back, which stores a copy.
        apps[0].active = false;
        viewer.active = true;
        apps.push_back(viewer);
      },
      [&] { d.runner().doAppleScriptWithFunction("doShow"); },
      [&] { windows.clear(); },
  };
  for (const auto& change : steps) {
    change();
    d.runner().doAppleScriptWithFunction("doProbe");
  }
  EXPECT_THAT(h.printed(), ElementsAre("Editor\t0\tmsng\t0\t-", "Editor\t0\tmain\t1\t600",
                                       "Editor\t0\tmain\t1\t700", "Viewer\t0\tmain\t1\t700",
                                       "Viewer\t1\tmain\t1\t700", "Viewer\t1\tmsng\t0\t-"));
  // The list the handlers get is the handler argument list, formed.
  host::List event{host::Value("Open"), host::Value(3)};
  // Both forms have to agree, so a change to the arguments built by makeArgv must also show up in
  // formArgv.
  EXPECT_EQ(d.formArgv(event), host::descriptorFromValue(host::Value(d.makeArgv(event))));
}

// Both names are called directly rather than as events, so each miss is logged and the two calls
// give two lines. Had the lookup reached the library function, the first line would not carry the
// missing-handler text.
TEST(Dispatch, HandlerLookupStaysInsideTheScriptsOwnGlobals) {
  // "file" must not reach the standard library's dofile, nor "print" the global print.
  AppletHarness h("function doRun() end");
  h.start();
  h.clearOutput();
  h.delegate().runner().doAppleScriptWithFunction("dofile");
  h.delegate().runner().doAppleScriptWithFunction("doprint");
  EXPECT_EQ(h.logged().size(), 2u);
  EXPECT_THAT(h.logged()[0], HasSubstr("the AppleEvent was not handled by any handler"));
}

// The event's lower-case name finds the handler written in capitals. doTwice and DoTwice both
// match "dotwice", and the runner reports an error instead of picking one, so neither runs.
TEST(Dispatch, HandlerNamesMatchInAnyLetterCaseButTwoSpellingsAreAnError) {
  AppletHarness h(R"LUA(
    function DOCLICKMENUBARITEM() print("upper") end
    function doTwice() end
    function DoTwice() end
  )LUA");
  h.start();
  h.clearOutput();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  h.delegate().runner().doAppleScriptWithFunction("dotwice");
  EXPECT_THAT(h.printed(), ElementsAre("upper"));
  ASSERT_EQ(h.logged().size(), 1u);
  EXPECT_THAT(h.logged()[0], HasSubstr("different letter case"));
}

// The handler calls itself through RunH and counts each entry in a global. The call from the host
// is the first level and 31 nested ones follow, which gives 32; the next is refused. doReport
// running afterwards shows that the nesting count has come down again once the calls have
// returned.
TEST(Dispatch, NestedCallsStopAtTheNestingLimit) {
  AppletHarness h(R"LUA(
    depth = 0
    function doHandlerdeeper()
      depth = depth + 1
      lumetto.send("LmTo", "RunH", {handler = "deeper"})
    end
    function doReport() print(depth) end
  )LUA");
  h.start();
  h.clearOutput();
  h.delegate().runner().doAppleScriptWithFunction("doHandlerdeeper");
  h.delegate().runner().doAppleScriptWithFunction("doReport");
  EXPECT_THAT(h.printed(), ElementsAre("32"));
  EXPECT_THAT(h.logged(), ::testing::Contains(HasSubstr("too many nested handler calls")));
}

// The applet is not restarted between the two events, so the runner itself has to notice the
// changed file. Keep the second text a different length from the first if you edit this test.
TEST(Dispatch, AnEditedScriptRunsOnTheNextEvent) {
  AppletHarness h("function doClickMenuBarItem() print('old') end");
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  h.writeMainScript(
      "function doClickMenuBarItem() print('new') end -- longer, so the size differs");
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.printed(), ElementsAre("old", "new"));
}

// The syntax error is met during start, and the click event then asks for the same script again. A
// single log line after both shows that the failure is reported once, not on every call.
TEST(Dispatch, AScriptThatDoesNotLoadDoesNothingAndSaysSoOnce) {
  AppletHarness h("function doRun( print('broken') end");
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.printed(), IsEmpty());
  ASSERT_EQ(h.logged().size(), 1u);
  EXPECT_THAT(h.logged()[0], HasSubstr("Script load error"));
}

// The explicit length 6 keeps the zero byte, where a string built from the bare literal would stop
// before it. The leading escape and "Lua" mark a precompiled chunk, which is rejected by kind
// before the garbage after it matters.
TEST(Dispatch, BytecodeIsRefused) {
  AppletHarness h(std::string("\x1bLua\x54\x00", 6) + "garbage");
  h.start();
  EXPECT_THAT(h.logged(), ElementsAre(HasSubstr("attempt to load a binary chunk")));
}

}  // namespace
}  // namespace lumetto
