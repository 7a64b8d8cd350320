// The path, URL and date commands as an applet's script calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;

// Each command takes a Lua table and answers with a Lua value. An absent port inside the record
// equals lumetto.missing, while a command with too few items answers nil.
TEST(PathURLDateApplet, ScriptsCallTheCommandsByName) {
  AppletHarness h(R"LUA(
function doRun()
  local u = lumetto.cmd.urlUtil{"parseurl", "http://h/p?a=1&a=2%3D"}
  print(u.queryRecord.a[1] .. "," .. u.queryRecord.a[2] .. " " .. tostring(u.port == lumetto.missing))
  print(lumetto.cmd.urlUtil{"EncodeURIComponent", "日 本", "sjis"})
  print(lumetto.cmd.pathUtil{"stringByDeletingPathExtension", "/a/b.txt"})
  print(lumetto.cmd.pathUtil{"isabsolutepath", "a"})
  print(tostring(lumetto.cmd.pathUtil{"exists"}))
  local s = lumetto.cmd.dateUtil{"secondsuntildate", {second = 0}}
  print(math.type(s) .. " " .. tostring(s >= 0 and s < 60))
  print(lumetto.cmd.dateUtil{"secondsuntildate", "in 90.5 seconds"})
  print(tostring(lumetto.cmd.dateUtil{"secondsuntildate", "no date"} == lumetto.missing))
end
)LUA");
  h.start();
  // One entry for each print call, in order. The seconds until second 0 depend on the clock, so
  // just their type and range are checked; "in 90.5 seconds" gives 90, with the fraction dropped.
  EXPECT_THAT(h.printed(), ElementsAre("1,2= true", "%93%FA%20%96%7B", "/a/b", "0", "nil",
                                       "float true", "90", "true"));
}

}  // namespace
}  // namespace lumetto
