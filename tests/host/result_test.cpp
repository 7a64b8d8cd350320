// Handler result records: key order, the host's own keys, quitting and the quit timer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/atomic_file.h"
#include "host/value_json.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the keys that reach their effects, in order.
void probe(host::QuenbyAppDelegate& d, std::vector<std::string>& seen,
           std::initializer_list<const char*> keys) {
  // Each effect keeps a reference to seen, so the vector must outlive the last handler result
  // applied. The key is captured as a pointer, which is fine for the string literals passed here.
  for (const char* k : keys)
    d.results().setEffect(k, [&seen, k](const host::Value& v, const host::Record&) {
      seen.push_back(std::string(k) + "=" + host::describe(v));
    });
}

// A Lua table has no defined key order, so a stable sequence can only come from the host. The
// mixed-case keys reach the probes in lower case. eventlist is deliberately not probed: its real
// effect runs, and eventDic shows it.
TEST(HandlerResult, KeysApplyInTheFixedOrderWhateverTheirOrderInTheRecord) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem()
      return {EventList = {"clickmenubaritem"}, MenuBarItemTitle = "T", IdleSec = 3, SaveDict = 1}
    end
  )LUA");
  h.start();
  std::vector<std::string> seen;
  probe(h.delegate(), seen, {"menubaritemtitle", "idlesec"});
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(seen, ElementsAre("menubaritemtitle=T", "idlesec=3"));
  EXPECT_THAT(h.delegate().runner().eventDic,
              ElementsAre(::testing::Pair("clickmenubaritem", "1")));
}

// Applying quit = 1 runs doQuit at once, in the middle of the first record. The inner result sets
// "from quit", and when control returns the rest of the first record is abandoned, so "never" does
// not reach the probe.
TEST(HandlerResult, QuitEndsTheAppletBeforeLaterKeys) {
  AppletHarness h(R"LUA(
    function doClickMenuBarItem() return {quit = 1, menubaritemtitle = "never"} end
    function doQuit() print("quit handler") return {quit = 1, menubaritemtitle = "from quit"} end
  )LUA");
  h.start();
  std::vector<std::string> seen;
  probe(h.delegate(), seen, {"menubaritemtitle"});
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  // The quit handler's own result still applies; its quit 1 is ignored while terminating.
  EXPECT_THAT(seen, ElementsAre("menubaritemtitle=from quit"));
  EXPECT_THAT(h.printed(), ElementsAre("quit handler"));
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  EXPECT_TRUE(h.desktop().simApp().hasEnded());
}

// A record sets handlerResult, an error or a list leaves the earlier value alone, and a text or no
// return value clears it. The order of the steps matters: doFail and doList come after a doSet so
// that true means kept, and doNothing comes after another doSet so that false means cleared.
TEST(HandlerResult, ResultIsSetByEveryRecordAndKeptByFailuresAndLists) {
  AppletHarness h(R"LUA(
    function doSet() return {result = "R"} end
    function doFail() error("no") end
    function doList() return {1, 2} end
    function doText() return "plain" end
    function doNothing() end
  )LUA");
  h.start();
  auto& runner = h.delegate().runner();
  struct Step {
    const char* handler;
    bool expectSet;
  };
  const Step steps[] = {{"doSet", true},   {"doFail", true}, {"doList", true},
                        {"doText", false}, {"doSet", true},  {"doNothing", false}};
  for (const Step& s : steps) {
    runner.doAppleScriptWithFunction(s.handler);
    EXPECT_EQ(runner.handlerResult.has_value(), s.expectSet) << s.handler;
  }
}

// The first countdown would end at 5 seconds. At 2 seconds doAgain restarts it to end at 7, and
// the zero from doZero neither cancels it nor ends the applet. The check at 6.9 seconds finds it
// running, the one at 7.1 finds it ended.
TEST(HandlerResult, QuitAfterSecRestartsTheCountdownAndZeroKeepsIt) {
  AppletHarness h(R"LUA(
    function doRun() return {quitaftersec = 5} end
    function doAgain() return {quitaftersec = 5} end
    function doZero() return {quitaftersec = 0} end
    function doQuit() print("quit") end
  )LUA");
  h.start();
  h.advance(2);
  h.delegate().runner().doAppleScriptWithFunction("doAgain");
  h.delegate().runner().doAppleScriptWithFunction("doZero");
  h.advance(4.9);
  EXPECT_FALSE(h.delegate().lifecycle().hasEnded());
  h.advance(0.2);  // seven seconds after the first record
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  EXPECT_THAT(h.printed(), ElementsAre("quit"));
}

// The main script only triggers the init script, whose doInit raises runs from 0 to 1 and prints
// it. The file has to be in the bundle before the event is raised.
TEST(HandlerResult, InitRunsTheInitScriptThenQuits) {
  AppletHarness h("function doClickMenuBarItem() return {init = 1} end");
  std::string initPath = (h.bundlePath() / "Contents/Resources/Scripts/init.scpt").string();
  ASSERT_TRUE(host::writeFileAtomically(initPath, R"LUA(
    property{runs = 0}
    function doInit() runs = runs + 1; print("init script " .. runs) end
  )LUA"));
  h.start();
  h.delegate().runner().doAppleScriptWithEvent("clickmenubaritem");
  EXPECT_THAT(h.printed(), ElementsAre("init script 1"));
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  // The init script's state was written back to its own file.
  auto text = host::readWholeFile(initPath);
  ASSERT_TRUE(text);
  // The marker begins with two dashes, which Lua reads as a comment, so that line does not disturb
  // the script when it is loaded again.
  EXPECT_NE(text->find("--@lumetto-state"), std::string::npos);
}

// A name counts as temporary when it starts with tmp or temp, in either letter case, and then ends
// or goes on with a separator, as in "Temp_x", "tmp-1" or "TEMP more". "temperature" and "tempo"
// go on with a letter and "mytmp" only ends in tmp, so these three survive the quit.
TEST(VariableStoreSaving, TemporaryNamesAreDroppedAtQuitAndSaveDictNowKeepsThem) {
  AppletHarness h(R"LUA(
    function doSaveNow() return {savedictnow = 1} end
    function doNoSave() return {savedict = 0} end
  )LUA");
  h.start();
  auto& store = h.delegate().variableStore();
  for (const char* name : {"tmp", "Temp_x", "tmp-1", "TEMP more", "temperature", "tempo", "mytmp"})
    store.scriptVarDic[name] = host::Record{};
  h.delegate().runner().doAppleScriptWithFunction("doSaveNow");
  // A new UserDefaults loads the file on each call, so the names come from disk and not from the
  // applet's memory. Without a "Dict" entry the list is empty.
  auto saved = [&] {
    host::UserDefaults d(h.defaultsPath().string());
    d.load();
    std::vector<std::string> names;
    if (const host::Value* dict = d.get("Dict"))
      for (const auto& [k, v] : dict->record()->entries()) names.push_back(k.text);
    return names;
  };
  EXPECT_EQ(saved().size(), 7u);
  h.quit();
  EXPECT_THAT(saved(), ::testing::UnorderedElementsAre("temperature", "tempo", "mytmp"));
}

// "kept" is on disk before saving is switched off, while "lost" exists only in memory. With
// savedict at 0 the quit neither adds the second name nor removes the first, and the relaunch
// reads back just that earlier save.
TEST(VariableStoreSaving, SaveDictOffLeavesWhatWasSavedBefore) {
  AppletHarness h(R"LUA(
    function doSaveNow() return {savedictnow = 1} end
    function doNoSave() return {savedict = 0} end
  )LUA");
  h.start();
  h.delegate().variableStore().scriptVarDic["kept"] = host::Record{};
  h.delegate().runner().doAppleScriptWithFunction("doSaveNow");
  h.delegate().variableStore().scriptVarDic["lost"] = host::Record{};
  h.delegate().runner().doAppleScriptWithFunction("doNoSave");
  h.quit();
  h.relaunch();
  auto& dic = h.delegate().variableStore().scriptVarDic;
  EXPECT_EQ(dic.count("kept"), 1u);
  EXPECT_EQ(dic.count("lost"), 0u);
}

// The damaged text is written before start, because that is when the defaults are read.
TEST(VariableStoreSaving, ADamagedDefaultsFileIsMovedAsideNotOverwritten) {
  AppletHarness h("function doRun() end");
  ASSERT_TRUE(host::writeFileAtomically(h.defaultsPath().string(), "{ not json"));
  h.start();
  EXPECT_THAT(h.logged(), ElementsAre(::testing::HasSubstr("were damaged")));
  bool aside = false;
  // Only the start of the file name is compared, since whatever follows "damaged-" is not fixed.
  for (const auto& e : std::filesystem::directory_iterator(h.defaultsPath().parent_path()))
    aside |= e.path().filename().string().find("defaults.json.damaged-") == 0;
  EXPECT_TRUE(aside);
}

// The record goes out to JSON text and back, so a value that loses its kind on the way fails the
// comparison. 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would
// return 9007199254740992. The number 1 as a byte and the boolean true must stay apart, as must
// missing and null.
TEST(UserDefaultsFile, KeepsEveryValueKindExactly) {
  host::Record r;
  r.set("text", host::Value("t"));
  r.set("@at", host::Value("a label that starts with @"));
  r.set("i32", host::Value(7));
  r.set("i64", host::Value(host::Number::int64(9007199254740993LL)));
  r.set("real", host::Value(0.1));
  r.set("f32", host::Value(host::Number::float32(1.5)));
  r.set("bool", host::Value::boolean(true));
  r.set("byte", host::Value(host::Number::byte(1)));
  r.set("missing", host::Value::missing());
  r.set("null", host::Value(host::Null{}));
  r.set("empty", host::Value(host::Record{}));
  r.set("list", host::Value(host::List{host::Value(1), host::Value("x")}));
  host::Record coded;
  // This key is a four-character code rather than text, and it has to come back as a code.
  coded.set(host::RecordKey::term(host::fourCC("pnam")), host::Value("n"));
  r.set("coded", host::Value(coded));
  auto back = host::valueFromJson(nlohmann::json::parse(host::valueToJson(host::Value(r)).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, host::Value(r)) << host::describe(*back);
}

}  // namespace
}  // namespace lumetto
