// The text utility command: case changes, checked printf formats, the JSON and XML readers,
// downloads and the application look-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/value.h"
#include "tests/support/applet_harness.h"
#include "text/json_reader.h"
#include "text/text_commands.h"
#include "text/text_util.h"
#include "text/xml_reader.h"

namespace lumetto {
namespace host {
// Internal linkage: each test file may print values its own way.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace host
namespace {

using host::List;
using host::Number;
using host::Record;
using host::Value;
using testing::AppletHarness;

// Takes the entries by value so that each value can be moved into the record instead of copied.
Record rec(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.set(k, std::move(v));
  return r;
}

// Calls the command's handler directly, with an applet whose script does nothing. Only the last
// test of the file goes through Lua.
class TextUtil : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // Sends the command as a script would; nothing when the reply stays empty.
  std::optional<Value> util(List args) {
    host::AppleEvent event;
    host::CommandInput in{Value(std::move(args)), event};
    return h.delegate().textCommands().handleAppleEvent_textUtil(in);
  }
  // Turns an absent reply into a marker text, so it cannot pass for missing value in a comparison.
  Value answer(List args) { return util(std::move(args)).value_or(Value("<no answer>")); }

  AppletHarness h{"function doRun() end"};
};

// The third item is left out when it is Null, which lets a row check the default: "[%d]" without a
// number gives "[0]".
struct Case {
  const char* subCommand;
  Value subject;
  Value third;  // Null: not given
  Value expected;
};

TEST_F(TextUtil, CaseChangesAndFormats) {
  const Value missing = Value::missing();
  // Numbers are read from the front of a text: "17 apples" is 17 and " 2.5x" is 2.5, which
  // "%08.3f" pads with zeros to eight places, "0002.500". Integer formats cut the fraction, so 3.9
  // prints as 3, and "%x" shows -1 in 32 bits. "%%" is literal text and does not count as the one
  // conversion allowed. Capitalizing starts a new word after a hyphen but not after an apostrophe.
  const std::vector<Case> cases = {
      {"lowercasestring", "ÀB Straße", {}, "àb straße"},
      {"UpperCaseString", "straße ǆ", {}, "STRASSE Ǆ"},
      {"capitalizedstring", "hello wORLD-wide o'neil", {}, "Hello World-Wide O'neil"},
      {"printfint", "%05d", 42, "00042"},
      {"printfint", "[%d]", {}, "[0]"},
      {"printfint", "%d%%", "17 apples", "17%"},
      {"printfint", "%x", -1, "ffffffff"},
      {"printfint", "%ld", 7, "7"},
      {"printfint", "%-4d|", 3.9, "3   |"},
      {"printffloat", "%.2f", 3.14159, "3.14"},
      {"printfdouble", "%+.1e", "-1234.5", "-1.2e+03"},
      {"printffloat", "%g", {}, "0"},
      {"printffloat", "%08.3f", " 2.5x", "0002.500"},
      // Anything but exactly one conversion of the right kind answers missing value.
      {"printfint", "%s", 1, missing},
      {"printfint", "%n", 1, missing},
      {"printfint", "%*d", 1, missing},
      {"printfint", "%.*d", 1, missing},
      {"printfint", "%1$d", 1, missing},
      {"printfint", "%d %d", 1, missing},
      {"printfint", "no conversion", 1, missing},
      {"printfint", "%f", 1, missing},
      {"printfint", "%c", 65, missing},
      {"printfint", "100%", 1, missing},
      {"printffloat", "%d", 1.5, missing},
      {"printffloat", "%Lf", 1.5, missing},
      {"printfint", "%99999999d", 1, missing},
      {"nosuchcommand", "x", {}, missing},
      {"lowercasestring", List{"a"}, {}, missing},
  };
  for (const Case& c : cases) {
    List args{c.subCommand, c.subject};
    if (!c.third.isNull()) args.push_back(c.third);
    EXPECT_EQ(answer(args), c.expected) << c.subCommand << " " << host::describe(c.subject);
  }
}

// Covers one item, an empty list and no parameter at all. None of them is an answer of missing
// value, which is kept for requests that have enough items but cannot be met.
TEST_F(TextUtil, TooFewItemsGiveNoAnswer) {
  EXPECT_FALSE(util({"lowercasestring"}).has_value());
  EXPECT_FALSE(util({}).has_value());
  host::AppleEvent event;
  host::CommandInput none{std::nullopt, event};
  EXPECT_FALSE(h.delegate().textCommands().handleAppleEvent_textUtil(none).has_value());
}

TEST(TextUtilFormat, NumberTextIgnoresTheProcessLocale) {
  // A desktop toolkit may switch the locale; formats and readings stay with the dot.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the pointer from setlocale may refer to storage that the next call
  // overwrites.
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale here";
  // Under the German locale a plain printf would write "2,5", and strtod would stop reading "2.75"
  // at the dot and give 2.
  EXPECT_EQ(text::printfDouble("%.1f", 2.5), "2.5");
  EXPECT_EQ(text::doubleReading(Value("2.75")), 2.75);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(JSONReader, MapsEveryKindOfValue) {
  auto v = text::parseJSON(
      R"({"Name":"x","n":12,"big":9007199254740993,"huge":18446744073709551615,"r":1.5,)"
      R"("e":1e2,"t":true,"f":false,"z":null,"a":[1,[]],"o":{},"s":"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(v);
  const Record* r = v->record();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->find("Name"), Value("x"));
  EXPECT_EQ(r->find("name"), nullptr);  // keys as written
  EXPECT_EQ(r->find("n")->number()->kind, host::NumberKind::Int64);
  // This is 2^53 + 1, the first whole number a double cannot hold, so equality shows that it never
  // passed through one. The "huge" value, 2^64 - 1, is too large for a signed 64-bit integer and
  // becomes a Float64.
  EXPECT_EQ(r->find("big")->number()->i, 9007199254740993);
  EXPECT_EQ(r->find("huge")->number()->kind, host::NumberKind::Float64);
  EXPECT_EQ(*r->find("r"), Value::real(1.5));
  EXPECT_EQ(*r->find("e"), Value::real(100));
  // Truth values become the bytes 1 and 0, not a type of their own.
  EXPECT_EQ(*r->find("t"), Value(Number::byte(1)));
  EXPECT_EQ(*r->find("f"), Value(Number::byte(0)));
  EXPECT_TRUE(r->find("z")->isNull());
  EXPECT_EQ(*r->find("a"), Value(List{Value(Number::int64(1)), Value(List{})}));
  EXPECT_TRUE(r->find("o")->isRecord());
  EXPECT_EQ(*r->find("s"), Value("é😀"));
}

TEST(JSONReader, RefusesWhatIsNotOneStrictDocument) {
  // The top level has to be an object or an array, so a bare number, text, true or null is
  // refused. So are trailing commas, comments, leading zeros, a number beyond the range of a
  // double (1e400), bytes that are not UTF-8 and a raw line break inside a string.
  const std::vector<std::string> bad = {
      "",        "12",         "\"text\"",   "true",       "null",        "{} x",
      "[1,]",    "{\"a\":1,}", "[01]",       "{'a':1}",    "[1] // note", "[NaN]",
      "[1e400]", "{\"a\"}",    "[\"\xff\"]", "[\"a\nb\"]", "[",           "{\"a\":[}",
  };
  for (const std::string& doc : bad) EXPECT_FALSE(text::parseJSON(doc)) << doc;
}

TEST(JSONReader, NestingIsLimitedTo512Levels) {
  // Builds objects inside each other around the number 1. The number itself adds no level, so
  // nested(512) sits exactly on the limit.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < depth; ++i) s += "}";
    return s;
  };
  EXPECT_TRUE(text::parseJSON(nested(512)));
  EXPECT_FALSE(text::parseJSON(nested(513)));
  // A parser that went down one call per bracket without a limit could run out of stack here.
  EXPECT_FALSE(text::parseJSON(std::string(100000, '[')));
}

TEST(JSONReader, ARepeatedNameKeepsItsLastValueInLargeObjectsToo) {
  // With 3 members the text is {"k0":0,"k1":1,"k2":2,"k1":"last"}. The repeated name replaces the
  // value and adds no entry, so the size stays 3, and k1 is still second.
  for (int members : {3, 40}) {
    std::string doc = "{";
    for (int i = 0; i < members; ++i)
      doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    doc += "\"k1\":\"last\"}";
    auto v = text::parseJSON(doc);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->record()->size(), std::size_t(members));
    EXPECT_EQ(*v->record()->find("k1"), Value("last"));
    EXPECT_EQ(v->record()->entries()[1].first.text, "k1");  // keeps its first place
  }
}

struct XMLCase {
  const char* document;
  Value expected;  // missing value: the document is refused
};

TEST(XMLReader, MapsElementsAttributesAndText) {
  // An attribute is stored under its name with "@" in front. Text becomes the element's plain
  // value when it stands alone and moves to a "text" entry beside attributes. Children with the
  // same name gather in a list, while a single one stays a bare value. An element with neither
  // content nor attributes is dropped, even the root, so "<r/>" gives an empty record. Prefixes
  // stay part of the names, and xmlns declarations count as attributes.
  const std::vector<XMLCase> cases = {
      {"<item id=\"7\">abc</item>", rec({{"item", rec({{"@id", "7"}, {"text", "abc"}})}})},
      {"<item>abc</item>", rec({{"item", "abc"}})},
      {"<r><a>1</a><a>2</a><a>3</a></r>", rec({{"r", rec({{"a", List{"1", "2", "3"}}})}})},
      {"<r><a>1</a><b/></r>", rec({{"r", rec({{"a", "1"}})}})},
      // An empty element drops only itself, never its namesakes before it.
      {"<r><a>1</a><a>2</a><a/></r>", rec({{"r", rec({{"a", List{"1", "2"}}})}})},
      {"<r><a>1</a><a></a></r>", rec({{"r", rec({{"a", "1"}})}})},
      {"<r/>", Record{}},
      // Text standing before a child belongs to that child.
      {"<r>lead<c>x</c></r>", rec({{"r", rec({{"c", "leadx"}})}})},
      {"<r>\n  two\n  lines\n</r>", rec({{"r", "twolines"}})},
      // Inside a tag the lines join with a space.
      {"<r\nid=\"1\"\n>t</r>", rec({{"r", rec({{"@id", "1"}, {"text", "t"}})}})},
      {"<r a=\"x\ny\"/>", rec({{"r", rec({{"@a", "x y"}})}})},
      {"<r><![CDATA[raw]]><!-- note --><?pi x?>kept</r>", rec({{"r", "kept"}})},
      {"<R Id=\"a&amp;b\">&lt;&#233;</R>", rec({{"R", rec({{"@Id", "a&b"}, {"text", "<é"}})}})},
      {"<p:r xmlns:p=\"u\"><p:c>1</p:c></p:r>",
       rec({{"p:r", rec({{"@xmlns:p", "u"}, {"p:c", "1"}})}})},
      // The text is UTF-8 whatever its declaration claims.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>é</r>", rec({{"r", "é"}})},
      {"<r><a>1</a>", Value::missing()},
      {"<r></s>", Value::missing()},
      {"text only", Value::missing()},
      {"", Value::missing()},
      {"<r/><r/>", Value::missing()},
  };
  for (const XMLCase& c : cases) {
    auto v = text::parseXML(c.document);
    // parseXML answers nothing for a refused document; mapping that to missing value lets one
    // table hold both outcomes.
    EXPECT_EQ(v.value_or(Value::missing()), c.expected) << c.document;
  }
}

TEST(XMLReader, NeverExpandsEntitiesOrReachesOutside) {
  testing::TempDir dir;
  std::string secret = (dir.path() / "secret.txt").string();
  {
    std::FILE* f = std::fopen(secret.c_str(), "w");
    std::fputs("SECRET", f);
    // Closing the file flushes the text, so a parser that did follow the reference would find it.
    std::fclose(f);
  }
  // The three ways in are an external entity naming the file, an entity defined inside the
  // document, and an external DTD.
  const std::vector<std::string> docs = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e \"inner\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + secret + "\"><r>x</r>",
  };
  for (const std::string& doc : docs) {
    auto v = text::parseXML(doc);
    // Refusing the document and answering without the entity's text are both accepted; the test
    // fails only if the replaced text shows up.
    std::string shown = v ? host::describe(*v) : "nothing";
    EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("SECRET"))) << doc;
    EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("inner"))) << doc;
  }
  // A billion laughs stays small and quick: nothing is expanded.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c)
    laughs += std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
  laughs += "]><r>&j;</r>";
  auto v = text::parseXML(laughs);
  if (v) {
    EXPECT_LT(host::describe(*v).size(), 1000u);
  }
}

TEST_F(TextUtil, ParsersReadTextsAndDownloadOnlyLowerCaseWebSchemes) {
  std::vector<std::string> fetched;
  // Stands in for the network and notes each address, so the test can tell a failed download from
  // one never tried. Addresses it does not know fail with an empty optional.
  h.delegate().textCommands().setDownloader(
      [&](const std::string& url) -> std::optional<std::string> {
        fetched.push_back(url);
        if (url == "https://example.test/doc.json") return std::string(R"({"ok":true})");
        if (url == "https://example.test/doc.xml") return std::string("<a>b</a>");
        if (url == "https://example.test/latin1") return std::string("{\"a\":\"\xe9\"}");
        return std::nullopt;
      });
  EXPECT_EQ(answer({"parsejson", "https://example.test/doc.json"}),
            Value(rec({{"ok", Value(Number::byte(1))}})));
  EXPECT_EQ(answer({"ParseXML", "https://example.test/doc.xml"}), Value(rec({{"a", "b"}})));
  // The body arrives, but its lone byte 0xE9 is not valid UTF-8, so the parser refuses it.
  EXPECT_EQ(answer({"parsejson", "https://example.test/latin1"}), Value::missing());
  EXPECT_EQ(answer({"parsejson", "https://example.test/gone"}), Value::missing());
  // In capitals this is not taken as an address but read as JSON text, which it is not; hence
  // missing value and no entry in the list below.
  EXPECT_EQ(answer({"parsejson", "HTTPS://example.test/doc.json"}), Value::missing());
  EXPECT_EQ(answer({"parsejson", "[1]"}), Value(List{Value(Number::int64(1))}));
  // Also proves that each address was asked for just once, in the order of the calls, and that
  // "[1]" caused no download.
  EXPECT_THAT(fetched, ::testing::ElementsAre(
                           "https://example.test/doc.json", "https://example.test/doc.xml",
                           "https://example.test/latin1", "https://example.test/gone"));
}

TEST_F(TextUtil, AppPathAsksTheWorkspace) {
  // Replaces the simulated desktop's list, so the result does not depend on what the machine has
  // installed. The look-up takes a name with or without ".app"; an empty name finds nothing.
  h.desktop().simWorkspace().installedApplications = {"/Applications/Mail.app",
                                                      "/opt/apps/Notes.app"};
  EXPECT_EQ(answer({"apppath", "Mail"}), Value("/Applications/Mail.app"));
  EXPECT_EQ(answer({"apppath", "Notes.app"}), Value("/opt/apps/Notes.app"));
  EXPECT_EQ(answer({"apppath", "Nowhere"}), Value::missing());
  EXPECT_EQ(answer({"apppath", ""}), Value::missing());
}

// The flag reaches Lua as the integer 1, not as a boolean, so a script has to compare it with a
// number; in Lua even 0 counts as true. The list counts from 1. The last two prints show the
// difference between a refused format, which equals lumetto.missing, and a call with too few
// items, which gives nil.
TEST(TextUtilApplet, TheScriptReceivesAnswersAsItsOwnValues) {
  AppletHarness h(R"LUA(
function doRun()
  local r = lumetto.cmd.textUtil{"parsejson", '{"flag":true,"list":[1,2.5,"x"]}'}
  print(math.type(r.flag), r.flag, #r.list, math.type(r.list[1]), r.list[2], r.list[3])
  print(lumetto.cmd.textUtil{"printfint", "%03d", 7})
  print(lumetto.cmd.textUtil{"printfint", "%s", 7} == lumetto.missing)
  print(lumetto.cmd.textUtil{"uppercasestring"})
end
)LUA");
  h.start();
  EXPECT_THAT(h.printed(),
              ::testing::ElementsAre("integer\t1\t3\tinteger\t2.5\tx", "007", "true", "nil"));
}

}  // namespace
}  // namespace lumetto
