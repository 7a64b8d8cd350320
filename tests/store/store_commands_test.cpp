// The "Dict" and "Hndl" commands over a variable store: each table is a script of
// commands with the answer each one should give.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/variable_store_commands.h"
#include "tests/store/test_values.h"

namespace lumetto::store {
namespace {

using namespace testing;

// Runs the store's commands straight on their handler methods and checks each reply, and in places
// also the store behind it. A test writes its script as rows of Step; run() calls each row's
// handler on commands_, which works on store_, and compares the reply with the row's answer.
// GoogleTest builds a new fixture for each test, so a test starts with an empty store, while the
// rows of a test, and its later run() calls, build on what earlier rows left. stored() and direct
// reads of the store's maps show what a reply can't, such as whether a lookup created a
// dictionary. The last two tests use a bare VariableStore without commands.
class StoreCommands : public ::testing::Test {
 protected:
  using Handler = VariableStoreCommands::Answer (VariableStoreCommands::*)(const List&);
  // An answer of kMissing and an answer of std::nullopt are different results: the first is a
  // reply that carries the missing value, the second is no reply at all. Rows rely on this to tell
  // a command that ran and found nothing from one that turned its items down.
  struct Step {
    Handler command;
    List items;
    std::optional<Value> answer;  // nothing: an empty reply
  };

  // A row that replies when it should not, or the other way round, ends this script, since later
  // rows build on it; a wrong value is reported and the script goes on. The ASSERT leaves run()
  // alone, so the test's code after the call still executes.
  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // The parentheses around commands_.*command are required, because a call binds tighter than
      // the .* operator.
      auto answer = (commands_.*steps[i].command)(steps[i].items);
      // Rows are counted from 1 in messages, so index 0 is "step 1"; the items are wrapped in a
      // Value so that describe() can print them as one list.
      std::string label =
          "step " + std::to_string(i + 1) + " " + host::describe(Value(steps[i].items));
      // Presence is compared before the values, which makes both dereferences below valid: past
      // this line the two are either both set or both empty.
      ASSERT_EQ(answer.has_value(), steps[i].answer.has_value())
          << label << (answer ? " answered " + host::describe(*answer) : " gave no answer");
      if (answer) {
        EXPECT_EQ(*answer, *steps[i].answer) << label << " answered " << host::describe(*answer);
      }
    }
  }
  // Looks at the stored values alone, so a key that has just a default gives nullptr, as an
  // unknown dictionary does. It uses find() and not operator[], because a check must not create
  // the dictionary it asks about. The pointer leads into the store itself, so read it before the
  // next command changes that key.
  const Value* stored(const std::string& name, const std::string& key) {
    auto it = store_.scriptVarDic.find(name);
    if (it == store_.scriptVarDic.end()) return nullptr;
    const Slot* slot = it->second.find(key);
    return slot ? &slot->value : nullptr;
  }

  VariableStore store_;
  host::CommandChannel channel_;
  // Members are built in the order they are declared, so the store and the channel have to stand
  // above the commands that are given them.
  VariableStoreCommands commands_{store_, channel_};

  // Short names for the handlers that share the Handler signature, which keeps a table row on one
  // line. The init command takes no items, so it has no entry here and is called directly.
  static constexpr Handler GetV = &VariableStoreCommands::handleAppleEvent_dictGetValue;
  static constexpr Handler GetL = &VariableStoreCommands::handleAppleEvent_dictGetList;
  static constexpr Handler SetV = &VariableStoreCommands::handleAppleEvent_dictSetValue;
  static constexpr Handler SetD = &VariableStoreCommands::handleAppleEvent_dictSetDefault;
  static constexpr Handler NotV = &VariableStoreCommands::handleAppleEvent_dictToggle;
  static constexpr Handler DelV = &VariableStoreCommands::handleAppleEvent_dictDelete;
  static constexpr Handler DelA = &VariableStoreCommands::handleAppleEvent_dictDeleteAll;
  static constexpr Handler AKey = &VariableStoreCommands::handleAppleEvent_dictAllKeys;
  static constexpr Handler AVal = &VariableStoreCommands::handleAppleEvent_dictAllValues;
  static constexpr Handler DList = &VariableStoreCommands::handleAppleEvent_dictList;
  static constexpr Handler DDict = &VariableStoreCommands::handleAppleEvent_dictDict;
  static constexpr Handler Num = &VariableStoreCommands::handleAppleEvent_dictNumber;
  static constexpr Handler Text = &VariableStoreCommands::handleAppleEvent_dictText;
  static constexpr Handler HList = &VariableStoreCommands::handleAppleEvent_handleList;
  static constexpr Handler HDict = &VariableStoreCommands::handleAppleEvent_handleDict;
};

// Defaults live apart from stored values: with 5 as default and 7 stored, a lookup gives 7, and
// after the delete it gives 5 again. The third item of a lookup is a fallback for that call and
// isn't kept. A list lookup on an absent key gives an empty list, but a stored text comes back as
// it is.
TEST_F(StoreCommands, ValuesDefaultsAndLookup) {
  run({
      {GetV, {"prefs", "count"}, kMissing},
      {GetV, {"prefs", "count", n(0)}, n(0)},
      {SetD, {"prefs", "count", n(5)}, std::nullopt},
      {GetV, {"prefs", "count"}, n(5)},
      {SetV, {"prefs", "count", n(7)}, std::nullopt},
      {GetV, {"prefs", "count"}, n(7)},
      {DelV, {"prefs", "count"}, std::nullopt},
      {GetV, {"prefs", "count"}, n(5)},
      {GetL, {"prefs", "items"}, L({})},
      {SetV, {"prefs", "items", "text"}, std::nullopt},
      {GetL, {"prefs", "items"}, Value("text")},
      // Wrong numbers of items change nothing and answer nothing.
      {SetV, {"prefs", "x"}, std::nullopt},
      {SetV, {"prefs", "x", n(1), n(2)}, std::nullopt},
      {GetV, {"prefs", "x"}, kMissing},
      {DelV, {"prefs", "items", "extra"}, std::nullopt},
      {GetL, {"prefs", "items"}, Value("text")},
      {DelA, {"prefs", "extra"}, std::nullopt},
      {GetL, {"prefs", "items"}, Value("text")},
      {GetV, {"prefs"}, std::nullopt},
      {GetL, {"prefs", "items", "x"}, std::nullopt},
      // Names and keys of other kinds are their text.
      {SetV, {n(3), n(4), "v"}, std::nullopt},
      {GetV, {"3", "4"}, Value("v")},
      {SetV, {"prefs", r(2.5), L({n(1), R({{"a", "b"}})})}, std::nullopt},
      {GetV, {"prefs", "2.5"}, L({n(1), R({{"a", "b"}})})},
      {DelA, {"prefs"}, std::nullopt},
      {AKey, {"prefs"}, L({})},
      {GetV, {"prefs", "count"}, n(5)},
      {DelV, {"nowhere", "count"}, std::nullopt},
  });
  // Deleting from an unknown name must not create its dictionary, in contrast to the lookup tested
  // next.
  EXPECT_EQ(store_.scriptVarDic.count("nowhere"), 0u);
  // A lookup alone leaves its dictionary behind.
  run({{GetV, {"seen", "k"}, kMissing}});
  EXPECT_EQ(store_.scriptVarDic.count("seen"), 1u);
}

TEST_F(StoreCommands, InitClearsTheStoreButNotTheDefaults) {
  // One stored value and one default under the same name, so that the clearing has something to
  // take and something to leave.
  run({{SetV, {"a", "k", n(1)}, std::nullopt}, {SetD, {"a", "d", n(2)}, std::nullopt}});
  commands_.handleAppleEvent_dictInit();
  EXPECT_TRUE(store_.scriptVarDic.empty());
  run({{GetV, {"a", "k"}, kMissing}, {GetV, {"a", "d"}, n(2)}});
}

// Toggling answers the new state as 1 or 0 and stores it. With nothing stored, the third item or
// the default is the state to flip: a start of 0 stores 1, a default of true stores 0. The text
// "7" counts as set and gives 0, while 0.4 counts as zero and gives 1. A stored text such as "yes"
// can't be flipped, so the answer is missing and the text stays.
TEST_F(StoreCommands, Toggle) {
  run({
      {NotV, {"prefs", "flag"}, kMissing},
      {NotV, {"prefs", "flag", n(0)}, n(1)},
      {GetV, {"prefs", "flag"}, n(1)},
      {NotV, {"prefs", "flag"}, n(0)},
      {NotV, {"prefs", "flag", n(0)}, n(1)},  // a stored value wins over the start value
      {SetD, {"prefs", "b", Value::boolean(true)}, std::nullopt},
      {NotV, {"prefs", "b"}, n(0)},
      {GetV, {"prefs", "b"}, n(0)},
      {NotV, {"prefs", "s", Value("7")}, n(0)},
      {SetV, {"prefs", "t", "yes"}, std::nullopt},
      {NotV, {"prefs", "t"}, kMissing},
      {GetV, {"prefs", "t"}, Value("yes")},
      {NotV, {"prefs", "r", r(0.4)}, n(1)},
      {NotV, {"prefs"}, std::nullopt},
  });
  // The 0 from toggling went into the stored dictionary; the default that it started from must
  // still be the boolean true.
  EXPECT_EQ(*store_.scriptVarDefaultDic["prefs"].find("b")->value.number(),
            host::Number::boolean(true));
  EXPECT_EQ(stored("prefs", "missing"), nullptr);
}

// The three order names part ways on these keys. By number-aware order 2 comes before 3 and 10; by
// plain character order the capital "Item3" leads and "item10" precedes "item2"; ignoring case,
// "item10" still precedes "item2" but "Item3" goes last. An unknown name, a differently cased one
// or a number gives the case-insensitive order. Values are sorted by themselves and not by their
// keys, so "compare" gives 2, 10, "three". A key with just a default is not listed.
TEST_F(StoreCommands, KeyAndValueListings) {
  run({
      {SetV, {"p", "item10", n(10)}, std::nullopt},
      {SetV, {"p", "item2", n(2)}, std::nullopt},
      {SetV, {"p", "Item3", "three"}, std::nullopt},
      {SetD, {"p", "default", n(0)}, std::nullopt},
      {AKey, {"p", "localizedStandardCompare"}, L({"item2", "Item3", "item10"})},
      {AKey, {"p", "compare"}, L({"Item3", "item10", "item2"})},
      {AKey, {"p", "caseInsensitiveCompare"}, L({"item10", "item2", "Item3"})},
      {AKey, {"p", "Compare"}, L({"item10", "item2", "Item3"})},
      {AKey, {"p", n(1)}, L({"item10", "item2", "Item3"})},
      {AVal, {"p", "compare"}, L({n(2), n(10), "three"})},
      {AVal, {"p"}, L({n(10), n(2), "three"})},
      {AKey, {"fresh"}, L({})},
      {AKey, {}, std::nullopt},
  });
  // Listing the keys of an unknown name creates that dictionary, as a lookup does.
  EXPECT_EQ(store_.scriptVarDic.count("fresh"), 1u);
}

// Sub-command names match in any case. Pushing "a", unshifting "z" and pushing "b" must leave z,
// a, b. Any sub-command on an absent key, even an unknown one, first puts an empty list there,
// which is why the "fresh" row reads back {} and not missing. A stored text is no list, so the
// command gives no reply and leaves the text alone.
TEST_F(StoreCommands, StoredLists) {
  run({
      {DList, {"p", "l", "count"}, n(0)},
      {GetL, {"p", "l"}, L({})},
      {DList, {"p", "l", "PUSH", "a"}, kMissing},
      {DList, {"p", "l", "unshift", "z"}, kMissing},
      {DList, {"p", "l", "push", "b"}, kMissing},
      {GetV, {"p", "l"}, L({"z", "a", "b"})},
      {DList, {"p", "l", "shift"}, Value("z")},
      {GetV, {"p", "l"}, L({"a", "b"})},
      {DList, {"p", "l", "join", ","}, Value("a,b")},
      {DList, {"p", "l", "nosuch"}, kMissing},
      // Names and keys that are not texts are read as their texts.
      {DList, {n(7), n(1), "push", "x"}, kMissing},
      {GetV, {"7", "1"}, L({"x"})},
      {DList, {"p", "fresh", "nosuch"}, kMissing},
      {GetV, {"p", "fresh"}, L({})},
      {SetV, {"p", "t", "text"}, std::nullopt},
      {DList, {"p", "t", "push", "x"}, std::nullopt},
      {GetV, {"p", "t"}, Value("text")},
      {DList, {"p", "l"}, std::nullopt},
      // A default list is worked on in place and stays the default.
      {SetD, {"p", "d", L({"a"})}, std::nullopt},
      {DList, {"p", "d", "push", "b"}, kMissing},
      {GetV, {"p", "d"}, L({"a", "b"})},
      {DelV, {"p", "d"}, std::nullopt},
      {GetV, {"p", "d"}, L({"a", "b"})},
  });
  // Nothing may be stored under "d": the push changed the default list itself, which is also why
  // the delete before this did not bring back {"a"}.
  EXPECT_EQ(stored("p", "d"), nullptr);
}

TEST_F(StoreCommands, StoredNumbers) {
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) steps.push_back({Num, {"p", "sum", "+", r(0.1)}, std::nullopt});
  for (auto& s : steps) s.answer = std::nullopt;
  for (auto& s : steps) {
    // Called directly and not through run(), as the ten partial sums aren't spelled out; each
    // reply has to be a number, and the total is checked below.
    auto answer = commands_.handleAppleEvent_dictNumber(s.items);
    ASSERT_TRUE(answer && answer->isNumber());
  }
  // Ten additions of 0.1 in binary doubles end at 0.9999999999999999. The exact "1" here shows
  // that the sum is kept in decimal.
  EXPECT_EQ(host::describe(*stored("p", "sum")), "1");
  EXPECT_EQ(stored("p", "sum")->number()->d, 1.0);
  // An absent key counts as 0, so "+" 1 gives 1, "not" gives 1 and "*" without an operand gives 0.
  // A failed step answers missing and keeps the old value: division by zero, a text or NaN as
  // operand, an unknown operator, or a result out of range such as 1e160 times 1e8. Decimals have
  // a limited number of digits, so 1 / 3 * 3 ends in a row of nines and not at 1.
  run({
      {Num, {"p", "c", "+", n(1)}, dec("1")},
      {Num, {"p", "z", "*"}, dec("0")},
      {Num, {"p", "n", "not"}, n(1)},
      {Num, {"p", "n", "NOT"}, n(0)},
      {SetV, {"p", "t", "text"}, std::nullopt},
      {Num, {"p", "t", "+", n(1)}, kMissing},
      {GetV, {"p", "t"}, Value("text")},
      {Num, {"p", "u", "%", n(1)}, kMissing},
      {GetL, {"p", "u"}, L({})},
      {SetD, {"p", "d", n(5)}, std::nullopt},
      {Num, {"p", "d", "+", n(2)}, dec("7")},
      {GetV, {"p", "d"}, dec("7")},
      {Num, {"p", "q", "+", n(1)}, dec("1")},
      {Num, {"p", "q", "/", n(0)}, kMissing},
      {GetV, {"p", "q"}, dec("1")},
      {Num, {"p", "q", "/", n(3)}, dec("0.33333333333333333333333333333333333333")},
      {Num, {"p", "q", "*", n(3)}, dec("0.99999999999999999999999999999999999999")},
      {Num, {"p", "q", "-", "1"}, kMissing},
      {Num, {"p", "q", "+", r(NAN)}, kMissing},
      {Num, {"p", "big", "+", r(1e160)}, dec("1e160")},
      {Num, {"p", "big", "*", n(100000000)}, kMissing},
      {GetV, {"p", "big"}, dec("1e160")},
      {Num, {"p", "q"}, std::nullopt},
  });
  // The unknown operator "%" must store nothing, and neither may the list lookup after it,
  // although that answered an empty list.
  EXPECT_EQ(stored("p", "u"), nullptr);
  // "c" was left at 1 by the script above, so one more makes 2; the decimal result must also be
  // readable as a plain double.
  auto answer = commands_.handleAppleEvent_dictNumber({"p", "c", "+", n(1)});
  EXPECT_EQ(answer->number()->d, 2.0);
}

// The stored text is the left side of a comparison: "B" against "a" is -1 by character code and 1
// when case is ignored. An unknown order name falls back to the plain comparison here, not to the
// case-insensitive one as in the key listings. An absent key acts as an empty text, so it sorts
// before "file10", and appending to it starts a new text. Keys differ by case: "B" and "b" are two
// entries.
TEST_F(StoreCommands, StoredTexts) {
  run({
      {Text, {"p", "t", "append", "abc"}, Value("abc")},
      {Text, {"p", "t", "append", "def"}, Value("abcdef")},
      {Text, {"p", "e", "append"}, Value("")},
      {SetV, {"p", "B", "B"}, std::nullopt},
      {Text, {"p", "B", "compare", "a"}, n(-1)},
      {Text, {"p", "B", "compare", "a", "caseInsensitiveCompare"}, n(1)},
      {SetV, {"p", "b", "b"}, std::nullopt},
      {Text, {"p", "b", "compare", "B"}, n(1)},
      {Text, {"p", "b", "compare", "B", "caseInsensitiveCompare"}, n(0)},
      {Text, {"p", "b", "compare", "B", "localizedCaseInsensitiveCompare"}, n(0)},
      {Text, {"p", "b", "compare", "B", "Compare"}, n(1)},
      {Text, {"p", "f", "compare", "file10", "localizedStandardCompare"}, n(-1)},
      {SetV, {"p", "n", n(1)}, std::nullopt},
      {Text, {"p", "n", "append", "x"}, kMissing},
      {Text, {"p", "b", "reverse"}, kMissing},
      {Text, {"p", "b"}, std::nullopt},
  });
  // Comparing reads an absent key as empty text but must not store one.
  EXPECT_EQ(stored("p", "f"), nullptr);
}

// setobjectforkey takes the value first and the key second. As with lists, an unknown sub-command
// on an absent key leaves an empty record, a stored value of another kind gives no reply, and a
// default record is changed in place.
TEST_F(StoreCommands, StoredRecords) {
  run({
      {DDict, {"p", "r", "setobjectforkey", "x", "k"}, kMissing},
      {DDict, {"p", "r", "objectforkey", "k"}, Value("x")},
      {DDict, {"p", "r", "count"}, n(1)},
      {DDict, {"p", "r", "objectforkey", "absent"}, kMissing},
      {GetV, {"p", "r"}, R({{"k", "x"}})},
      {DDict, {"p", "fresh", "nosuch"}, kMissing},
      {GetV, {"p", "fresh"}, R({})},
      {SetV, {"p", "l", L({})}, std::nullopt},
      {DDict, {"p", "l", "count"}, std::nullopt},
      {SetD, {"p", "d", R({{"a", n(1)}})}, std::nullopt},
      {DDict, {"p", "d", "setobjectforkey", n(2), "b"}, kMissing},
      {GetV, {"p", "d"}, R({{"a", n(1)}, {"b", n(2)}})},
  });
  EXPECT_EQ(stored("p", "d"), nullptr);
}

// The reply is a pair: the worked copy, then the sub-command's own result, with missing where it
// has none. Popping {1, 2, 3} gives {{1, 2}, 3}. An unknown sub-command still replies, with the
// list as it was, but a first item of the wrong kind or a sub-command that isn't text gives no
// reply.
TEST_F(StoreCommands, GivenListsAndRecordsAreWorkedOnACopy) {
  run({
      {HList, {L({n(1), n(2), n(3)}), "POP"}, L({L({n(1), n(2)}), n(3)})},
      {HList, {L({n(1), n(2), n(3)}), "nosuch"}, L({L({n(1), n(2), n(3)}), kMissing})},
      {HList, {L({"b", "a"}), "sort", "compare"}, L({L({"a", "b"}), kMissing})},
      {HList, {L({"a"}), "unshift", "z"}, L({L({"z", "a"}), kMissing})},
      {HList, {L({"a"}), "prependindextoeveryitem", "%d.", n(7), n(1)}, L({L({"7.a"}), kMissing})},
      {HList, {Value("a"), "count"}, std::nullopt},
      {HList, {L({}), n(1)}, std::nullopt},
      {HList, {L({})}, std::nullopt},
      {HDict, {R({{"a", n(1)}}), "count"}, L({R({{"a", n(1)}}), n(1)})},
      {HDict, {R({{"a", n(1)}, {"b", n(2)}}), "removeallobjects"}, L({R({}), kMissing})},
      {HDict, {R({}), "setobjectforkey", n(1), "k"}, L({R({{"k", n(1)}}), kMissing})},
      {HDict, {L({}), "count"}, std::nullopt},
      {HDict, {R({}), L({})}, std::nullopt},
  });
  // These commands work on the values they are handed, so no dictionary may appear in the store.
  EXPECT_TRUE(store_.scriptVarDic.empty());
}

// A name is temporary when it starts with "tmp" or "temp" in any case and then either ends or goes
// on with a space, "-" or "_". So "temp 1" matches, but "tempo" and " tmp" don't.
TEST(TemporaryNames, WhichDictionariesAreDroppedAtQuit) {
  struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"tmp", true},
      {"temp", true},
      {"Temp-cache", true},
      {"TMP_x", true},
      {"temp 1", true},
      {"tMp-", true},
      {"TEMP more", true},
      {"tmp-1", true},
      {"tempo", false},
      {"tmpx", false},
      {"my_tmp", false},
      {"temperature", false},
      {" tmp", false},
      {"tp", false},
      {"", false},
      // ICU's "$" also matches before a final line feed.
      {"tmp\n", true},
      {"tmp\nx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VariableStore::isTemporaryName(c.name), c.temporary) << '"' << c.name << '"';
}

TEST(VariableStoreSnapshot, KeepsEveryKindAndSkipsSpentItems) {
  VariableStore store;
  Dictionary& d = store.dictionaryNamed("kinds");
  // A record keyed by a four-character code, so that the snapshot has to carry this kind of key as
  // well as text keys.
  Record codeKeys;
  codeKeys.set(host::RecordKey::term(host::fourCC("pnam")), Value("n"));
  // One list holds a value of each kind. The 64-bit entry is 2 to the power 40, too large for 32
  // bits, so a narrowing on the way would show.
  d.set("values",
        L({n(1), Value::boolean(false), Value(host::Number::int64(1ll << 40)), r(0.5),
           Value(host::Number::float32(0.25)), dec("0.1"), Value::code(host::fourCC("abcd")),
           kMissing, Value(host::Null{}), Value(codeKeys), R({})}));
  Slot& list = d.set("list", L({"gone", "kept"}));
  // head counts the items at the front that are already used up; at 1, "gone" is spent and the
  // list really starts at "kept".
  list.head = 1;
  list.value.list()->front() = Value();
  Value snap = store.snapshot();
  VariableStore back;
  back.restore(&snap);
  const Slot* values = back.scriptVarDic.at("kinds").find("values");
  // Stops the test here if the key was lost, since the next line dereferences the pointer.
  ASSERT_TRUE(values);
  EXPECT_EQ(values->value, d.find("values")->value);
  // The restored list is packed: the spent front entry is left out, not brought back as an empty
  // item.
  EXPECT_EQ(back.scriptVarDic.at("kinds").find("list")->value, L({"kept"}));
}

}  // namespace
}  // namespace lumetto::store
