// The regular expression commands, short and long form, and the shared pattern cache.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/unistr.h>
#include "host/value.h"
#include "tests/support/applet_harness.h"

#include "text/regex_cache.h"
#include "text/regex_commands.h"
#include "text/text_commands.h"

namespace lumetto {
namespace host {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Value. Being static, it does not clash with a PrintTo for the same type in another test file.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace host
namespace {

using host::List;
using host::Value;
using testing::AppletHarness;

class Regex : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }

  // Calls the handler directly, without going through Lua. An empty optional means the command
  // gave no answer at all, which the tests keep apart from an answer of Value::missing().
  std::optional<Value> send(bool longForm, List args) {
    host::AppleEvent event;
    host::CommandInput in{Value(std::move(args)), event};
    auto& t = h.delegate().textCommands();
    return longForm ? t.handleAppleEvent_regex(in) : t.handleAppleEvent_re(in);
  }

  // The script has nothing to do, since the tests of this fixture only need the delegate and its
  // text commands.
  AppletHarness h{"function doRun() end"};
};

// One row serves both command forms, so subject and pattern are named here and put in order by the
// loop. A Null argument is left out of the call, whereas an empty text is sent as a real item; the
// capture rows use both and expect group 1 each time.
struct Case {
  const char* subCommand;
  const char* subject;
  const char* pattern;
  Value argument;  // Null: not given
  Value expected;
};

// Empty matches count once per character position and once at the end: "x*" on "ab" gives three,
// and "a😀b" gives four, so the emoji is one position although it takes two UTF-16 units. A match
// without results is an empty list, but a pattern that does not compile answers missing value.
TEST_F(Regex, SubCommandsInBothForms) {
  const Value missing = Value::missing();
  const Value one = Value::integer(1), zero = Value::integer(0);
  // Split keeps leading and inner empty pieces and drops those at the end: "a,b,,c," gives a, b,
  // an empty text and c, and ",,," gives nothing. Captured groups are put between the pieces, an
  // unmatched one as an empty text. Capture answers a single group number with one value and a
  // list of numbers with a list of the same length, holding missing value for each group that took
  // no part.
  const std::vector<Case> cases = {
      {"ismatched", "abc", "B", {}, zero},
      {"ismatched", "abc", "(?i)B", {}, one},
      {"IsMatchedByRegex", "xabcx", "b", {}, one},
      {"ismatched", "a\nb", "^b", {}, zero},
      {"ismatched", "a\nb", "(?m)^b$", {}, one},
      {"ismatched", "a\nb", "a.b", {}, zero},
      {"ismatched", "a\nb", "(?s)a.b", {}, one},
      {"matchedlist", "a1b22", "\\d+", {}, List{"1", "22"}},
      {"componentsmatchedbyregex", "abc", "z", {}, List{}},
      {"matchedlist", "ab", "x*", {}, List{"", "", ""}},
      {"matchedlist", "a😀b", "", {}, List{"", "", "", ""}},
      {"capture", "key=value", "(\\w+)=(\\w+)", {}, "key"},
      {"capture", "key=value", "(\\w+)=(\\w+)", "", "key"},
      {"capture", "key=value", "(\\w+)=(\\w+)", 2, "value"},
      {"capture", "key=value", "(\\w+)=(\\w+)", 0, "key=value"},
      {"stringbymatching", "key=value", "(\\w+)=(\\w+)", "2", "value"},
      {"capture", "key=value", "(\\w+)=(\\w+)", List{0, 1}, List{"key=value", "key"}},
      {"capture", "ac", "a(b)?c", 1, missing},
      {"capture", "ac", "a(b)?(c)", List{1, 2}, List{missing, "c"}},
      {"capture", "none", "(x)", {}, missing},
      {"capture", "none", "(x)", List{0}, List{missing}},
      {"capture", "ab", "(a)", 5, missing},
      {"capture", "ab", "(a)", -1, missing},
      {"split", "a,b,,c,", ",", {}, List{"a", "b", "", "c"}},
      {"split", ",a", ",", {}, List{"", "a"}},
      {"split", "a1b", "(\\d)", {}, List{"a", "1", "b"}},
      {"split", "a1b2", "(\\d)", {}, List{"a", "1", "b", "2"}},
      {"split", "a1(b)?", "(\\d)(x)?", {}, List{"a", "1", "", "(b)?"}},
      {"split", "abc", "z", {}, List{"abc"}},
      {"split", "", ",", {}, List{}},
      {"split", ",,,", ",", {}, List{}},
      {"split", "abc", "", {}, List{"a", "b", "c"}},
      {"componentsseparatedbyregex", "a  b c", "\\s*", {}, List{"a", "b", "c"}},
      {"replace", "2024-05-17", "(\\d+)-(\\d+)-(\\d+)", "$3/$2/$1", "17/05/2024"},
      {"replace", "a1b2", "\\d", {}, "ab"},
      {"replace", "abc", "z", "!", "abc"},
      {"replace", "cost 5", "\\d", "\\$$0", "cost $5"},
      {"stringbyreplacingoccurrencesofregex", "aaa", "a", "b", "bbb"},
      {"replace", "ab", "", "-", "-a-b-"},
      {"replace", "ab", "(a)", "$2", missing},
      {"replace", "ab", "a", "$", missing},
      {"ismatched", "abc", "(", {}, missing},
      {"split", "abc", "[", {}, missing},
      {"nosuch", "abc", "a", {}, missing},
  };
  // The two forms differ in item order: the short one takes the subject before the pattern, the
  // long one the pattern before the subject. Swapping them would still run, with the subject used
  // as the pattern.
  for (bool longForm : {false, true}) {
    for (const Case& c : cases) {
      List args{c.subCommand};
      if (longForm) {
        args.push_back(c.pattern);
        args.push_back(c.subject);
      } else {
        args.push_back(c.subject);
        args.push_back(c.pattern);
      }
      if (!c.argument.isNull()) args.push_back(c.argument);
      auto got = send(longForm, args);
      // Must stop the test here, because the next check dereferences the optional.
      ASSERT_TRUE(got) << c.subCommand;
      EXPECT_EQ(*got, c.expected) << (longForm ? "Regx " : "RE__ ") << c.subCommand << " "
                                  << c.subject << " / " << c.pattern << " -> "
                                  << host::describe(*got);
    }
  }
}

// Three items are the minimum for either form. The number 2024 is read as the text "2024" and
// matches four digits; a list has no such reading and gives missing value, not an empty answer.
TEST_F(Regex, TooFewItemsGiveNoAnswerAndNumbersReadAsText) {
  EXPECT_FALSE(send(false, {"ismatched", "abc"}));
  EXPECT_FALSE(send(true, {"ismatched"}));
  EXPECT_EQ(send(false, {"ismatched", 2024, "^\\d{4}$"}), Value::integer(1));
  EXPECT_EQ(send(false, {"ismatched", List{"a"}, "a"}), Value::missing());
}

TEST(RegexWorkLimit, APatternThatBacktracksWithoutEndGivesUpAndAnswersMissingValue) {
  // The limit is shared by the whole process, so the old value is kept and put back at the end;
  // otherwise later tests would run with the tiny limit.
  int32_t previous = text::setMatchWorkLimit(5);
  // The final "!" keeps "$" from matching after the run of letters, so the engine tries the ways
  // of dividing 40 letters among the nested repeats, and their number about doubles with each
  // letter.
  std::string subject(40, 'a');
  subject += "!";
  for (const char* op : {"ismatched", "matchedlist", "split", "replace", "capture"})
    EXPECT_EQ(text::regexOperation(op, subject, "(a+)+$", ""), Value::missing()) << op;
  EXPECT_FALSE(text::findsMatch("(a+)+$", subject));
  // The same pattern on a text it settles quickly still answers.
  EXPECT_EQ(text::regexOperation("ismatched", "aaa", "(a+)+$", ""), Value::integer(1));
  text::setMatchWorkLimit(previous);
}

TEST(PatternCache, SharesCompiledPatternsAndDecidesTheEmptyPatternOnce) {
  // The cache outlives a single test, so it is emptied first; the size check below counts on
  // starting from zero.
  text::clearPatternCache();
  auto a = text::compiledPattern("(?i)ab+");
  auto b = text::compiledPattern("(?i)ab+");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(text::compiledPattern("(unclosed"), nullptr);
  EXPECT_EQ(text::patternCacheSize(), 1u);  // failures are not kept
  // An empty pattern is found in every text, even an empty one, but it matches a whole text only
  // when that text is empty too.
  EXPECT_TRUE(text::findsMatch("", "anything"));
  EXPECT_TRUE(text::findsMatch("", ""));
  EXPECT_TRUE(text::matchesWhole("", ""));
  EXPECT_FALSE(text::matchesWhole("", "x"));
  EXPECT_TRUE(text::matchesWhole("a.c", "abc"));
  EXPECT_FALSE(text::matchesWhole("b", "abc"));
  EXPECT_FALSE(text::findsMatch("[", "["));
}

TEST(PatternCache, StaysBoundedWhenAScriptBuildsPatternsFromData) {
  text::clearPatternCache();
  // Each number makes a new pattern, so 2000 entries would pile up if the cache dropped none.
  for (int i = 0; i < 2000; ++i) text::compiledPattern("x" + std::to_string(i));
  EXPECT_LE(text::patternCacheSize(), 512u);
  // A held pattern outlives the cache's trimming.
  auto held = text::compiledPattern("held");
  for (int i = 0; i < 2000; ++i) text::compiledPattern("y" + std::to_string(i));
  EXPECT_TRUE(text::findsMatch(*held, icu::UnicodeString(u"it is held")));
}

// Lua's print joins its arguments with tabs, so the first call gives one entry. The doubled
// backslashes are undone by Lua, not by C++, because the script is a raw string; the pattern that
// arrives is (\w+)@(\w+).
TEST(RegexApplet, BothFormsReachTheScript) {
  AppletHarness h(R"LUA(
function doRun()
  local parts = lumetto.cmd.re{"split", "a,b,,c,", ","}
  print(#parts, parts[3] == "", parts[4])
  print(lumetto.cmd.regex{"replace", "(\\w+)@(\\w+)", "me@host", "$2 at $1"})
  print(lumetto.cmd.re{"capture", "ac", "a(b)?c"} == lumetto.missing)
end
)LUA");
  h.start();
  EXPECT_THAT(h.printed(), ::testing::ElementsAre("4\ttrue\tc", "host at me", "true"));
}

}  // namespace
}  // namespace lumetto
