// The command channel: the host's own commands and what the script sees of unknown ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The loop sends the record once per class spelling, so the handler's line and the nil reply each
// appear twice. The space in "my job" becomes an underscore only in the handler name my_job;
// rec.Handler keeps the space. The last call writes its key as "handler": the host still finds the
// handler, but the script reads rec.Handler as nil because keys are passed on unchanged.
TEST(Commands, RunHandlerInBothClassSpellingsCallsDoHandlerWithTheRecordAsWritten) {
  AppletHarness h(R"LUA(
    function doHandlermy_job(rec, front, me)
      print(rec.Handler, rec.Extra, front ~= nil, me ~= nil)
    end
    function doClickMenuBarItem()
      for _, cls in ipairs{"LmTo", "LMTO"} do
        print(lumetto.send(cls, "RunH", {Handler = "my job", Extra = 5}))
      end
      print(lumetto.cmd.runHandler{handler = "my job"} == nil)
    end
  )LUA");
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.printed(), ElementsAre("my job\t5\ttrue\ttrue", "nil", "my job\t5\ttrue\ttrue",
                                       "nil", "nil\tnil\ttrue\ttrue", "true"));
}

// The event list leaves out clickmenubaritem, the event being handled at that moment, yet the
// handler runs on to its print.
TEST(Commands, ApplyHandlerResultAppliesBeforeReturning) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem()
      lumetto.send("LMTO", "Hndl", {eventlist = {"rightclickmenubaritem"}})
      print(lumetto.send("LmTo", "Hndl", {result = 1}))
    end
  )LUA");
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.delegate().runner().eventDic,
              ElementsAre(::testing::Pair("rightclickmenubaritem", "1")));
  EXPECT_THAT(h.printed(), ElementsAre("nil"));
}

// The first send is caught, so the script can inspect the error; the second is not, so it ends the
// handler and produces the single log line. The number -1708 is also what a missing handler gives,
// so the runner must not take this error for a missing doClickMenuBarItem and disable the event.
TEST(Commands, AnUnknownCommandRaisesAnErrorThatDisablesNothing) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem()
      local ok, e = pcall(lumetto.send, "Nope", "Nope", {})
      print(ok, e.number, e.message:find("not handled by any handler") == nil)
      lumetto.send("Nope", "Nope")
    end
  )LUA");
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.printed(), ElementsAre("false\t-1708\ttrue"));
  EXPECT_EQ(h.delegate().runner().disableEventDic.count("clickmenubaritem"), 0u);
  ASSERT_EQ(h.logged().size(), 1u);
  EXPECT_THAT(h.logged()[0], HasSubstr("No.-1708"));
}

// A repeated pair makes insert return false, and the streamed class and ID name the offending row.
// Adding or removing a command means changing the count of 65 as well.
TEST(Commands, EveryRowOfTheTableHasADistinctClassAndID) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& row : host::commandTable())
    EXPECT_TRUE(seen.insert({row.eventClass, row.eventID}).second) << row.eventClass << row.eventID;
  EXPECT_EQ(host::commandTable().size(), 65u);
}

}  // namespace
}  // namespace lumetto
