// The store seen from an applet: values kept across quit and relaunch, temporary
// dictionaries dropped, the two saving keys, and a damaged user-defaults file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/atomic_file.h"
#include "host/user_defaults.h"
#include "store/variable_store.h"
#include "tests/store/test_values.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The three reads come before the sets, so each run prints what the run before it left behind. tmp
// and TMP_x are temporary names, while tempo, which only looks similar, is kept.
constexpr char kKeeper[] = R"LUA(
local d = lumetto.cmd
function doRun()
  local before = d.dictGet{"tmp", "k", "none"} .. "/" .. d.dictGet{"TMP_x", "k", "none"} .. "/" ..
                 d.dictGet{"tempo", "k", "none"}
  local total = d.dictNumber{"prefs", "total", "+", 0.1}
  d.dictList{"prefs", "log", "unshift", "run"}
  d.dictSet{"tmp", "k", "set"}
  d.dictSet{"TMP_x", "k", "set"}
  d.dictSet{"tempo", "k", "set"}
  print(string.format("%s total=%.17g log=%d", before, total, #d.dictGetList{"prefs", "log"}))
end
)LUA";

// The total is printed with 17 digits to show exactly which double the script receives. Adding in
// doubles would give 0.30000000000000004 in the third run; the stored decimal gives 0.3, printed
// as 0.29999999999999999.
TEST(StoreApplet, ValuesSurviveRelaunchAndTemporaryDictionariesDoNot) {
  AppletHarness h(kKeeper);
  h.start();
  h.quit();
  h.relaunch();
  h.quit();
  h.relaunch();
  // Three additions of 0.1, each reading back the stored decimal: exactly 0.3.
  EXPECT_THAT(h.printed(), ElementsAre("none/none/none total=0.10000000000000001 log=1",
                                       "none/none/set total=0.20000000000000001 log=2",
                                       "none/none/set total=0.29999999999999999 log=3"));
  EXPECT_EQ(h.delegate().variableStore().scriptVarDic.count("tmp"), 1u);  // set again this run
  // The third run has not quit yet, so the file is still the one written at the second quit: it
  // holds 0.2 and not 0.3.
  auto text = host::readWholeFile(h.defaultsPath().string());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("@decimal": "0.2")"));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("TMP_x")));
}

// The run asks for a save at once and turns off the one at quit. The value set in doQuit therefore
// exists only in memory and must be gone after the relaunch.
constexpr char kSaver[] = R"LUA(
local d = lumetto.cmd
function doRun()
  print("tmp=" .. tostring(d.dictGet{"tmp", "k", "none"}) .. " late=" .. tostring(d.dictGet{"prefs", "late", "none"}))
  d.dictSet{"tmp", "k", "now"}
  return {savedictnow = true, savedict = false}
end
function doQuit() d.dictSet{"prefs", "late", 1} end
)LUA";

TEST(StoreApplet, SaveNowKeepsTemporariesAndSaveOffWritesNothingAtQuit) {
  AppletHarness h(kSaver);
  h.start();
  // Read while the applet is still running, so only the immediate save can have written it.
  auto written = host::readWholeFile(h.defaultsPath().string());
  ASSERT_TRUE(written);
  EXPECT_THAT(*written, HasSubstr("\"now\""));
  h.quit();
  // The whole text is compared, so neither the late value nor the removal of the temporary
  // dictionary may reach the file at quit.
  EXPECT_EQ(*host::readWholeFile(h.defaultsPath().string()), *written);
  h.relaunch();
  EXPECT_THAT(h.printed(), ElementsAre("tmp=none late=none", "tmp=now late=none"));
}

TEST(StoreApplet, ADamagedFileIsMovedAsideAndTheAppletStartsEmpty) {
  AppletHarness h(R"LUA(
function doRun()
  print("count=" .. tostring(lumetto.cmd.dictGet{"prefs", "count", "none"}))
  lumetto.cmd.dictSet{"prefs", "count", 2}
end
)LUA");
  // Cut off inside a string, after a complete and readable count. The applet still prints none, so
  // nothing is rescued from the part before the damage.
  const std::string damaged = R"({"Dict": {"prefs": {"count": 1}}, "broken)";
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // applet starts.
  std::ofstream(h.defaultsPath()) << damaged;
  h.start();
  EXPECT_THAT(h.printed(), ElementsAre("count=none"));
  ASSERT_EQ(h.logged().size(), 1u);
  EXPECT_THAT(h.logged()[0], HasSubstr("damaged"));
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(h.defaultsPath().parent_path()))
    if (e.path().filename().string().find(".damaged-") != std::string::npos)
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*host::readWholeFile(aside[0].string()), damaged);
  // Quitting writes a new defaults file at the usual path; the copy set aside must keep its
  // contents.
  h.quit();
  EXPECT_EQ(*host::readWholeFile(aside[0].string()), damaged);
  h.relaunch();
  // Output gathers across launches, so the last line belongs to the relaunch. It shows that saving
  // works again after the damage.
  EXPECT_EQ(h.printed().back(), "count=2");
}

// The commands as a script reaches them, through the command channel and the Lua values.
TEST(StoreApplet, CommandsAnswerTheScript) {
  // show checks for the missing marker before looking at the type and writes nested tables
  // recursively. math.type names integer or float for a number and gives nil for other values,
  // which then fall back to type. listOp and recordOp answer with a pair, the changed list or
  // record and then the result, with the marker in second place when there is none. The stored
  // true comes back as the integer 1, and dictInit removes the saved flag.
  AppletHarness h(R"LUA(
local d = lumetto.cmd
local function show(v)
  if v == lumetto.missing then return "missing" end
  if type(v) ~= "table" then return tostring(v) .. ":" .. (math.type(v) or type(v)) end
  local parts = {}
  for _, item in ipairs(v) do parts[#parts + 1] = show(item) end
  return "{" .. table.concat(parts, ",") .. "}"
end
function doRun()
  d.dictSet{"prefs", "flag", true}
  print(show(d.dictGet{"prefs", "flag"}))
  print(show(d.listOp{{1, 2, 3}, "POP"}))
  print(show(d.listOp{{"b", "a"}, "nosuch"}))
  local r = d.recordOp{{x = 1, y = 2}, "count"}
  print(tostring(r[2]) .. " " .. tostring(r[1].x))
  print(show(d.dictList{"prefs", "l", "insertaftereveryitem", "x"}))
  d.dictInit()
  print(show(d.dictGet{"prefs", "flag"}))
end
)LUA");
  h.start();
  EXPECT_THAT(h.printed(),
              ElementsAre("1:integer", "{{1:integer,2:integer},3:integer}",
                          "{{b:string,a:string},missing}", "2 1", "missing", "missing"));
}

TEST(StoreDefaults, TwoDamagedFilesInTheSameSecondAreBothKept) {
  testing::TempDir dir;
  std::string path = (dir.path() / "d.json").string();
  // Both rounds damage the same path with hardly any time between them, so a name made only from
  // the time in seconds would repeat and the second file could replace the first.
  for (const char* body : {"first{", "second{"}) {
    std::ofstream(path) << body;
    host::UserDefaults defaults(path);
    std::string movedTo;
    EXPECT_FALSE(defaults.load(&movedTo));
    EXPECT_EQ(*host::readWholeFile(movedTo), body);
  }
  int kept = 0;
  // Counts each file except the one at the original path, which leaves the two set aside.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) kept += e.path() != path;
  EXPECT_EQ(kept, 2);
}

TEST(StoreDefaults, EveryValueKindComesBackExactly) {
  using namespace store::testing;
  testing::TempDir dir;
  std::string path = (dir.path() / "d.json").string();
  store::VariableStore store;
  host::Record codeKeys;
  codeKeys.set(host::RecordKey::term(host::fourCC("pnam")), Value("n"));
  // This record's own key is the label that marks a decimal in the JSON form. It must come back as
  // a record with that key, not be read as a decimal.
  host::Record atLabel;
  atLabel.set("@decimal", Value("not a tag"));
  // Includes values that plain JSON cannot tell apart or write: infinity, the missing marker
  // beside null, codes beside texts, and numbers of different widths.
  List values = {n(1),
                 Value::boolean(true),
                 Value(host::Number::byte(1)),
                 Value(host::Number::int16(-3)),
                 Value(host::Number::uint32(4000000000ll)),
                 Value(host::Number::int64(-(1ll << 60))),
                 r(0.1),
                 Value(host::Number::float32(0.5)),
                 r(HUGE_VAL),
                 dec("-12345678901234567890.123456789"),
                 Value::code(host::fourCC("abcd")),
                 kMissing,
                 Value(host::Null{}),
                 Value(codeKeys),
                 Value(atLabel),
                 R({}),
                 L({}),
                 Value("\xC3\xA9t\xC3\xA9")};
  for (std::size_t i = 0; i < values.size(); ++i)
    store.dictionaryNamed("kinds").set("v" + std::to_string(i), values[i]);
  // Naming a dictionary is enough to create it, and an empty one must also survive the save.
  store.dictionaryNamed("empty");
  {
    // The block ends this object before a second one opens the same path, so what is read back can
    // come only from the file.
    host::UserDefaults defaults(path);
    defaults.set("Dict", store.snapshot());
    ASSERT_TRUE(defaults.synchronize());
  }
  host::UserDefaults defaults(path);
  ASSERT_TRUE(defaults.load());
  store::VariableStore back;
  back.restore(defaults.get("Dict"));
  ASSERT_EQ(back.scriptVarDic.count("empty"), 1u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const store::Slot* slot = back.scriptVarDic.at("kinds").find("v" + std::to_string(i));
    // Stops before the slot is read if the name was lost, and the index tells which value it was.
    ASSERT_TRUE(slot) << i;
    EXPECT_EQ(slot->value, values[i]) << i << " " << host::describe(values[i]);
  }
}

}  // namespace
}  // namespace lumetto
