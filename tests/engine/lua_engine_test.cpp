// The Lua engine: values both ways, errors, and the script's stored state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/script_engine.h"
#include "engine/script_file.h"
#include "host/conversion.h"
#include "tests/support/applet_harness.h"

namespace lumetto::engine {
namespace {

using host::Descriptor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace desc = host::desc;

// Answers "Echo"/"Echo" with its parameter and records every parameter it saw.
class EchoSink : public CommandSink {
 public:
  // Returning false leaves events of other classes unhandled. A call without a parameter is still
  // handled, but its reply carries no direct object.
  bool dispatch(const host::AppleEvent& e, host::AppleEvent& reply) override {
    if (e.eventClass != host::fourCC("Echo")) return false;
    const Descriptor* p = e.directParameter();
    // Copies the parameter, since the pointer belongs to the event. A call with no parameter is
    // stored as an empty optional, which keeps it apart from one that passed the null value.
    seen.push_back(p ? std::optional<Descriptor>(*p) : std::nullopt);
    if (p) reply.setParam(desc::kDirectObject, *p);
    return true;
  }
  std::vector<std::optional<Descriptor>> seen;
};

// Gives each test its own folder, engine and sink. Tests load a script from text, call its
// handlers, and then look at the outcome, at what the sink saw, or at the lines the script
// printed.
class LuaEngineTest : public ::testing::Test {
 protected:
  // Sink, name and output are set before loading because a script's top-level code runs while it
  // loads. Returns null on failure and leaves the reason in loadError_. Every load writes the same
  // path, so a second load replaces the file of the first, while a script already loaded lives on
  // through its shared pointer.
  std::shared_ptr<Script> load(const std::string& source) {
    path_ = (dir_.path() / "main.scpt").string();
    // Binary mode keeps the bytes exact, which matters because a stored state is tied to the
    // source by a hash. The temporary stream closes at the end of the statement, so the file is
    // complete before the engine reads it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << source;
    engine_->setCommandSink(&sink_);
    engine_->setAppName("Test");
    engine_->setOutput([this](std::string_view l) { printed_.emplace_back(l); });
    std::string error;
    auto s = engine_->load(path_, &error);
    loadError_ = error;
    return s;
  }
  // Wraps the arguments in one list, as a subroutine call expects. The tests pass names in lower
  // case, such as "dosend" for doSend, so they also rely on handlers being found without regard to
  // case.
  CallOutcome call(Script& s, const std::string& name, std::vector<Descriptor> args = {}) {
    return s.executeAppleEvent(makeSubroutineCall(name, Descriptor::list(std::move(args))));
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<ScriptEngine> engine_ = makeLuaEngine();
  EchoSink sink_;
  std::vector<std::string> printed_;
  std::string loadError_;
};

// Integers that fit 32 bits leave as kLong; 2147483648 and -2147483649 lie one step outside on
// either side and leave as kComp. A bare {} is a list, so an empty record needs lumetto.record{}.
// A function has no descriptor of its own and leaves as its text form.
TEST_F(LuaEngineTest, ValuesLeaveLuaAsTheirDescriptors) {
  auto s = load(R"LUA(
    function doSend()
      for _, v in ipairs{1, 2147483648, -2147483649, 1.5, "t", true, {}, lumetto.record{}, {1, "a"},
                         {k = 1}, lumetto.code"abcd", lumetto.missing, lumetto.null, print} do
        lumetto.send("Echo", "Echo", v)
      end
      lumetto.send("Echo", "Echo", "\xff ok")
      lumetto.send("Echo", "Echo")
    end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  auto out = call(*s, "dosend");
  ASSERT_FALSE(out.error) << out.error->message;
  const host::FourCC expected[] = {desc::kLong, desc::kComp,    desc::kComp, desc::kDouble,
                                   desc::kText, desc::kBoolean, desc::kList, desc::kRecord,
                                   desc::kList, desc::kRecord,  desc::kType, desc::kType,
                                   desc::kNull, desc::kText,    desc::kText};
  // The extra entry is the last send, which passes no parameter. This must stop the test on
  // failure, because the loop below indexes by the expected count.
  ASSERT_EQ(sink_.seen.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(host::fourCCText(sink_.seen[i]->type()), host::fourCCText(expected[i])) << i;
  EXPECT_EQ(sink_.seen[1]->intValue(), 2147483648LL);
  // The missing value travels as a type code, whereas null has a descriptor type of its own.
  EXPECT_EQ(sink_.seen[11]->codeValue(), host::kMissingValue);
  EXPECT_THAT(sink_.seen[13]->bytes(), HasSubstr("function"));
  EXPECT_EQ(sink_.seen[14]->bytes(), "\xEF\xBF\xBD ok");  // invalid UTF-8 is replaced
  EXPECT_FALSE(sink_.seen.back());                        // no parameter at all
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if integers never
// pass through floating point. In the same way 3 stays an integer and 3.0 a float. An empty record
// keeps its metatable on the way back, which is what still marks it as a record once it has no
// fields.
TEST_F(LuaEngineTest, ValuesComeBackAsTheSameLuaValues) {
  auto s = load(R"LUA(
    local function echo(v) return lumetto.send("Echo", "Echo", v) end
    function doCheck()
      local big = echo(9007199254740993)
      print(math.type(big), big == 9007199254740993)
      print(echo(true), math.type(echo(3)), math.type(echo(3.0)))
      print(echo(lumetto.code"abcd") == lumetto.code"abcd", echo(lumetto.missing) == lumetto.missing)
      print(echo(lumetto.null) == lumetto.null, tostring(lumetto.missing))
      local r = echo{Name = "x", List = {1, 2, {3}}}
      print(r.Name, #r.List, r.List[3][1])
      local e = echo(lumetto.record{})
      print(next(e) == nil, getmetatable(e) ~= nil)
      print(#echo{})
    end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  auto out = call(*s, "docheck");
  ASSERT_FALSE(out.error) << out.error->message;
  // One entry for each print call, with its values joined by tabs.
  EXPECT_THAT(printed_, ElementsAre("integer\ttrue", "true\tinteger\tfloat", "true\ttrue",
                                    "true\tmsng", "x\t3\t3", "true\ttrue", "0"));
}

// Arguments are matched to parameters by position, and a table with named keys comes back as a
// record descriptor.
TEST_F(LuaEngineTest, ArgumentsAndResults) {
  auto s = load(R"LUA(
    function doEcho(a, b, c) return {a = a, b = b, n = select("#", a, b, c)} end
    function doNothing() end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  auto out = call(*s, "doecho", {Descriptor::text("x"), Descriptor::integer(desc::kLong, 2)});
  ASSERT_TRUE(out.result);
  auto r = host::recordFromDescriptor(*out.result);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->find("a"), host::Value("x"));
  EXPECT_EQ(*r->find("b"), host::Value(2));
  // A handler that returns nothing answers null, which clears the handler result.
  auto none = call(*s, "donothing");
  // There is a result, and it is null; an absent result would be a different outcome.
  ASSERT_TRUE(none.result);
  EXPECT_EQ(none.result->type(), desc::kNull);
}

// The limit is exact: 200 nested containers pass and 201 are refused. The refusal must come back
// as an ordinary script error. The handler counts levels by following the single entry of each
// table until it reaches something that is not a table.
TEST_F(LuaEngineTest, ArgumentsReachLuaUpToTheDepthLimit) {
  auto s = load(R"LUA(
    function doDepth(v)
      local n = 0
      while type(v) == "table" do
        local _, inner = next(v)
        v, n = inner, n + 1
      end
      return {n = n, code = tostring(v)}
    end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  // Records keyed by codes no script value holds yet, and lists, in turn, around a new code:
  // every key and the innermost value take the most room on the stack while pushed.
  auto chain = [](int levels) {
    // Builds from the inside out, so the container for i = 0 ends up outermost. Even levels are
    // records and odd ones lists: chain(2) is a record holding a list holding the code.
    Descriptor d = Descriptor::code(desc::kType, host::fourCC("zzzz"));
    for (int i = levels - 1; i >= 0; --i) {
      if (i % 2) {
        std::vector<Descriptor> items;
        // Moved in one by one, because a braced initializer would copy the whole nested chain at
        // every level.
        items.push_back(std::move(d));
        d = Descriptor::list(std::move(items));
      } else {
        std::vector<std::pair<host::FourCC, Descriptor>> fields;
        // The key depends on the level, so no two records in the chain share one and each has to
        // be created anew.
        fields.emplace_back(host::FourCC(0x41414100 + i), std::move(d));
        d = Descriptor::record(std::move(fields));
      }
    }
    return d;
  };
  auto ok = call(*s, "dodepth", {chain(200)});
  ASSERT_FALSE(ok.error) << ok.error->message;
  auto r = host::recordFromDescriptor(*ok.result);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->find("n"), host::Value(200));
  EXPECT_EQ(*r->find("code"), host::Value("zzzz"));
  auto tooDeep = call(*s, "dodepth", {chain(201)});
  ASSERT_TRUE(tooDeep.error);
  EXPECT_THAT(tooDeep.error->message, HasSubstr("value too deep"));
}

// Four ways to fail: an unknown handler, a Lua runtime error, an error table with its own number
// and message, and an error value whose conversion to text fails in turn. The last must still end
// as a generic error and not escape from the call.
TEST_F(LuaEngineTest, Errors) {
  auto s = load(R"LUA(
    function doLua() local t = nil; return t.x end
    function doChosen() error{number = -128, message = "User canceled."} end
    function doOdd() error(setmetatable({}, {__tostring = function() error("x") end})) end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  auto missing = call(*s, "dounknown");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->number, kErrEventNotHandled);
  EXPECT_THAT(missing.error->message, HasSubstr(kNotHandledPhrase));
  auto lua = call(*s, "dolua");
  EXPECT_EQ(lua.error->number, kErrGeneric);
  EXPECT_THAT(lua.error->message, HasSubstr("main.scpt:2:"));
  auto chosen = call(*s, "dochosen");
  EXPECT_EQ(chosen.error->number, -128);
  EXPECT_EQ(chosen.error->message, "User canceled.");
  EXPECT_EQ(chosen.error->appName, "Test");
  EXPECT_EQ(call(*s, "doodd").error->number, kErrGeneric);
}

// store() returns the source unchanged with a state line after it, and loading that text puts the
// stored values over the defaults. The bump turns count 0 into 1 and name 'a' into "ab"; fn holds
// a function and is left out of the state.
TEST_F(LuaEngineTest, PropertiesAreStoredAndRestoredOnlyForTheSameSource) {
  std::string source =
      "property{count = 0, name = 'a', fn = print}\nfunction doBump() count = count + 1; name = "
      "name .. 'b' end\n";
  auto s = load(source);
  ASSERT_TRUE(s) << loadError_;
  call(*s, "dobump");
  auto stored = s->store();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->substr(0, source.size()), source);

  ScriptFile f = splitScriptFile(*stored);
  ASSERT_TRUE(f.state);
  auto rec = host::recordFromDescriptor(*f.state);
  ASSERT_TRUE(rec);
  EXPECT_EQ(*rec->find("count"), host::Value(1));
  EXPECT_EQ(*rec->find("name"), host::Value("ab"));
  EXPECT_FALSE(rec->contains("fn"));
  auto again = load(*stored + "");
  ASSERT_TRUE(again);
  auto shown = load(*stored);  // the same source: the stored values replace the defaults
  ASSERT_TRUE(shown);
  // Also calls the handler without any argument list, not just with an empty one.
  shown->executeAppleEvent(makeSubroutineCall("dobump", std::nullopt));
  ScriptFile twice = splitScriptFile(*shown->store());
  // 2 shows that counting went on from the stored 1; starting from the default would give 1 again.
  EXPECT_EQ(*host::recordFromDescriptor(*twice.state)->find("count"), host::Value(2));

  // An edited source keeps its defaults even with the old state line after it.
  std::string edited = "property{count = 10}\nfunction doShow() print(count) end\n";
  // What follows the source is the state line, which still carries the hash of the old source.
  // Placed after an edited source it no longer matches, so count stays at its default of 10.
  std::string stateLine = stored->substr(source.size());
  auto e = load(edited + stateLine);
  ASSERT_TRUE(e);
  printed_.clear();
  call(*e, "doshow");
  EXPECT_THAT(printed_, ElementsAre("10"));
}

// With no properties there is nothing to keep, and the empty result tells the caller to leave the
// file as it is.
TEST_F(LuaEngineTest, AScriptWithoutPropertiesIsNeverRewritten) {
  auto s = load("function doRun() end\n");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->store());
}

// The helper must exist before load(), since require runs at the top level of the script.
TEST_F(LuaEngineTest, RequireReachesOnlyTheScriptsFolder) {
  std::ofstream(dir_.path() / "helper.lua") << "return {answer = 42}";
  auto s = load(R"LUA(
    local helper = require("helper")
    function doCheck() print(helper.answer, package.cpath, pcall(require, "socket")) end
  )LUA");
  ASSERT_TRUE(s) << loadError_;
  call(*s, "docheck");
  ASSERT_EQ(printed_.size(), 1u);
  // The empty field between the tabs is package.cpath, so no native library can be found. Only the
  // start is compared because pcall's error message follows the false.
  EXPECT_THAT(printed_[0], ::testing::StartsWith("42\t\tfalse"));
}

// A state line that cannot be read is dropped, but it is still cut off from the source and never
// run as script text.
TEST(ScriptFileTest, DamagedStateLinesAreIgnored) {
  std::string src = "property{x = 1}\n";
  std::string good = composeScriptFile(src, Descriptor::record());
  EXPECT_TRUE(splitScriptFile(good).state);
  EXPECT_EQ(splitScriptFile(good).source, src);
  // Overwrites the last two characters before the line feed, so the line keeps its length and
  // place and only its content is wrong.
  std::string broken = good.substr(0, good.size() - 3) + "zz\n";
  EXPECT_FALSE(splitScriptFile(broken).state);
  EXPECT_EQ(splitScriptFile(broken).source, src);
  // A source without a final line feed gets one, and the hash covers it.
  std::string noFinal = composeScriptFile("return 1", Descriptor::record());
  EXPECT_EQ(splitScriptFile(noFinal).source, "return 1\n");
  EXPECT_TRUE(splitScriptFile(noFinal).state);
}

}  // namespace
}  // namespace lumetto::engine
