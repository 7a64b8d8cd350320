// The list operation engine: one table, the operation in a column.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/list_engine.h"
#include "tests/store/test_values.h"

namespace lumetto::store {
namespace {

using namespace testing;

struct ListCase {
  Value list;
  // Several names can reach one operation: trim behaves as head, and COUNT as length.
  const char* op;
  // For sort the argument names the comparison. localizedStandardCompare puts file2 before file10
  // by the number in the name, while with no argument file10 stays first. compare gives B, a, b
  // because capitals come before small letters, and caseInsensitiveCompare gives a, b, C.
  List args;
  // Given for each row, including those that only read or are refused, so an unwanted change to
  // the list is caught too.
  Value after;
  std::optional<Value> result;  // nothing: the engine gives none
};

// Positions count from 1, and negative ones from the end: in a, b, c both 1 and -3 give a, -1
// gives c, and 0, 4 and -4 give nothing. A text is read for its leading number, so "2x" picks item
// 2. For head and tail a count of 0 or an empty text clears the list, while a negative count or
// one beyond the length leaves it whole.
std::vector<ListCase> listCases() {
  // Rows that use this as both the starting list and the expected one state that the operation
  // changes nothing.
  Value abc = L({"a", "b", "c"});
  // Items match by value across number kinds: integer 1 equals real 1.0 and true, but not the text
  // "1". So uniq on 1, 1.0, "1", true, 2 keeps 1, "1", 2, and removing 1 from 1, 1.0, "1" leaves
  // the text. An argument of the wrong kind, such as a text given to addobjectsfromlist, changes
  // nothing.
  return {
      {abc, "objectatindex", {n(1)}, abc, Value("a")},
      {abc, "objectatindex", {n(-1)}, abc, Value("c")},
      {abc, "objectatindex", {n(-3)}, abc, Value("a")},
      {abc, "objectatindex", {n(0)}, abc, std::nullopt},
      {abc, "objectatindex", {n(4)}, abc, std::nullopt},
      {abc, "objectatindex", {n(-4)}, abc, std::nullopt},
      {abc, "objectatindex", {Value("2x")}, abc, Value("b")},
      {L({"a", "b", "b"}), "indexofobject", {Value("b")}, L({"a", "b", "b"}), n(2)},
      {L({"a", "b", "b"}), "indexofobject", {Value("z")}, L({"a", "b", "b"}), n(-1)},
      {L({"1"}), "indexofobject", {n(1)}, L({"1"}), n(-1)},
      {L({n(1), r(2.5)}), "indexofobject", {dec("2.5")}, L({n(1), r(2.5)}), n(2)},
      {L({Value::boolean(true)}), "indexofobject", {n(1)}, L({Value::boolean(true)}), n(1)},
      {L({L({"x", n(1)})}), "indexofobject", {L({"x", r(1.0)})}, L({L({"x", n(1)})}), n(1)},
      {L({R({{"k", n(1)}, {"j", "v"}})}),
       "containsobject",
       {R({{"j", "v"}, {"k", r(1)}})},
       L({R({{"k", n(1)}, {"j", "v"}})}),
       n(1)},
      {abc, "containsobject", {Value("A")}, abc, n(0)},
      {abc, "COUNT", {}, abc, n(3)},
      {abc, "length", {}, abc, n(3)},
      {L({}), "pop", {}, L({}), std::nullopt},
      {abc, "pop", {}, L({"a", "b"}), Value("c")},
      {L({"a", "b"}), "shift", {}, L({"b"}), Value("a")},
      {L({}), "shift", {}, L({}), std::nullopt},
      {L({"a"}), "push", {L({"x"})}, L({"a", L({"x"})}), std::nullopt},
      {L({"a"}), "addobject", {n(2)}, L({"a", n(2)}), std::nullopt},
      {L({"a"}), "unshift", {Value("z")}, L({"z", "a"}), std::nullopt},
      {L({"a"}), "addobjectsfromarray", {L({"b", "c"})}, abc, std::nullopt},
      {L({"a"}), "addobjectsfromlist", {Value("b")}, L({"a"}), std::nullopt},
      {L({"a"}), "setlist", {L({"x", "y"})}, L({"x", "y"}), std::nullopt},
      {L({"a"}), "setarray", {Value()}, L({"a"}), std::nullopt},
      {abc, "head", {n(2)}, L({"a", "b"}), std::nullopt},
      {abc, "trim", {n(5)}, abc, std::nullopt},
      {abc, "head", {n(-1)}, abc, std::nullopt},
      {abc, "head", {Value("")}, L({}), std::nullopt},
      {abc, "tail", {n(2)}, L({"b", "c"}), std::nullopt},
      {abc, "tail", {n(0)}, L({}), std::nullopt},
      {abc, "tail", {n(-2)}, abc, std::nullopt},
      {L({}), "removelastobject", {}, L({}), std::nullopt},
      {abc, "removelastobject", {}, L({"a", "b"}), std::nullopt},
      {L({"a", "b", "a"}), "removeobject", {Value("a")}, L({"b"}), std::nullopt},
      {L({n(1), r(1.0), "1"}), "removeobject", {n(1)}, L({"1"}), std::nullopt},
      {abc, "removeallobjects", {}, L({}), std::nullopt},
      {L({"a", "b", "c", "a", n(2)}),
       "removeobjectsinarray",
       {L({"a", r(2.0), "z"})},
       L({"b", "c"}),
       std::nullopt},
      {L({"a"}), "removeobjectsinlist", {Value("a")}, L({"a"}), std::nullopt},
      {L({"file10", "file2"}),
       "sort",
       {Value("localizedStandardCompare")},
       L({"file2", "file10"}),
       std::nullopt},
      {L({"file10", "file2"}), "sort", {}, L({"file10", "file2"}), std::nullopt},
      {L({"b", "B", "a"}), "sort", {Value("compare")}, L({"B", "a", "b"}), std::nullopt},
      {L({"b", "C", "a"}),
       "sort",
       {Value("caseInsensitiveCompare")},
       L({"a", "b", "C"}),
       std::nullopt},
      {L({"b", "C", "a"}),
       "sort",
       {Value("localizedCaseInsensitiveCompare")},
       L({"a", "b", "C"}),
       std::nullopt},
      // Mixed kinds: numbers by value before texts; equal items keep their order.
      {L({"x", n(10), r(2.5), dec("2.5"), n(-1)}),
       "sort",
       {},
       L({n(-1), r(2.5), dec("2.5"), n(10), "x"}),
       std::nullopt},
      {L({n(1), "x", r(2.5)}), "join", {Value("/")}, L({n(1), "x", r(2.5)}), Value("1/x/2.5")},
      {L({Value::boolean(true), dec("0.1")}),
       "join",
       {},
       L({Value::boolean(true), dec("0.1")}),
       Value("10.1")},
      {L({"a", "b", "a", "c", "b"}), "uniq", {}, abc, std::nullopt},
      {L({n(1), r(1.0), "1", Value::boolean(true), n(2)}),
       "uniq",
       {},
       L({n(1), "1", n(2)}),
       std::nullopt},
      {L({"apple", "banana", "avocado"}),
       "grep",
       {Value("^a")},
       L({"apple", "avocado"}),
       std::nullopt},
      {L({"apple", "banana", "avocado"}), "notgrep", {Value("^a")}, L({"banana"}), std::nullopt},
      {L({"Apple", n(12), L({"a"})}), "grep", {Value("[a1]")}, L({n(12)}), std::nullopt},
      {L({"apple"}), "grep", {Value("(")}, L({"apple"}), std::nullopt},
      {L({"a", "b"}), "insertaftereveryitem", {Value("x")}, L({"a", "x", "b", "x"}), std::nullopt},
      {L({"a", "b"}), "insertbeforeeveryitem", {Value("x")}, L({"x", "a", "x", "b"}), std::nullopt},
      {L({"a", "b", "c", "b"}),
       "insertaftertheitem",
       {Value("b"), Value("x")},
       L({"a", "b", "x", "c", "b", "x"}),
       n(2)},
      {L({"a", "b", "c", "b"}),
       "insertbefortheitem",
       {Value("b"), Value("x")},
       L({"a", "x", "b", "c", "x", "b"}),
       n(2)},
      {L({"a", "b"}), "insertbeforetheitem", {Value("b"), Value("x")}, L({"a", "b"}), std::nullopt},
      {L({"a", n(1)}), "appendtexttoeveryitem", {Value("!")}, L({"a!", "1!"}), std::nullopt},
      {L({"a", L({})}), "prependtexttoeveryitem", {Value(">")}, L({">a", L({})}), std::nullopt},
      {L({"a1b22"}),
       "replacetexttoeveryitem",
       {Value("(\\d+)"), Value("<$1>")},
       L({"a<1>b<22>"}),
       std::nullopt},
      {L({"a1"}), "replacetexttoeveryitem", {Value("\\d"), Value("$9")}, L({"a1"}), std::nullopt},
      {L({"a", "b"}), "prependindextoeveryitem", {}, L({"1 : a", "2 : b"}), std::nullopt},
      {L({"a", "b"}),
       "prependindextoeveryitem",
       {Value("#%d"), n(0), n(5)},
       L({"#0a", "#5b"}),
       std::nullopt},
      {L({"a", "b", "c"}),
       "prependindextoeveryitem",
       {Value("%03d%% "), Value("9"), n(-10)},
       L({"009% a", "-01% b", "-11% c"}),
       std::nullopt},
      {abc, "isequaltoarray", {L({"a", "b", "c"})}, abc, n(1)},
      {abc, "isequaltolist", {L({"a", "b"})}, abc, n(0)},
      {abc, "isequaltoarray", {Value("abc")}, abc, n(0)},
      {abc, "nosuchoperation", {}, abc, std::nullopt},
  };
}

// Among the text operations, grep matches a number by its text and drops nested lists: "[a1]" on
// "Apple", 12 and a nested list keeps only 12, as case counts. A pattern that cannot be read, "(",
// leaves the list alone. Replacing works on each match in an item, so (\d+) with <$1> turns a1b22
// into a<1>b<22>, while a reference to a group that the pattern lacks, $9, leaves the item as it
// was.
TEST(ListEngine, OperationsTable) {
  for (const ListCase& c : listCases()) {
    // A working copy, because the engine edits the list in place and the label below still
    // describes the row's starting list.
    List list = *c.list.list();
    // Stands in for arguments a row leaves out, so a missing argument and an empty text are the
    // same to the engine. That is why join without an argument puts nothing between true and 0.1
    // and gives "10.1".
    Value empty("");
    const Value& v1 = c.args.size() > 0 ? c.args[0] : empty;
    const Value& v2 = c.args.size() > 1 ? c.args[1] : empty;
    // Only the prependindextoeveryitem rows go this far: pattern, first number, step. Starting at
    // 9 with a step of -10, three items are numbered 9, -1 and -11, which %03d writes as 009, -01
    // and -11.
    const Value& v3 = c.args.size() > 2 ? c.args[2] : empty;
    auto result = handleNSMutableArray(list, c.op, v1, v2, v3);
    std::string label = std::string(c.op) + " on " + host::describe(c.list);
    EXPECT_EQ(Value(list), c.after) << label << " left " << host::describe(Value(list));
    EXPECT_EQ(result.has_value(), c.result.has_value()) << label;
    // The check above does not stop the test when it fails, so both sides are tested again before
    // either is read.
    if (result && c.result) {
      EXPECT_EQ(*result, *c.result) << label << " gave " << host::describe(*result);
    }
  }
}

// Names are read in any letter case; only the known names, whole, name an operation.
TEST(ListEngine, OperationNames) {
  struct NameCase {
    const char* name;
    ListOperation op;
  };
  // InsertBeforTheItem is the spelling the lookup knows; in the table above insertbeforetheitem
  // changes nothing and gives no result. A name that is one letter short, one letter long or
  // followed by a space is Unknown, so neither prefixes nor trimmed text count as a match.
  const NameCase cases[] = {
      {"pop", ListOperation::Pop},
      {"PUSH", ListOperation::Push},
      {"Shift", ListOperation::Shift},
      {"uNsHiFt", ListOperation::Unshift},
      {"trim", ListOperation::Head},
      {"Length", ListOperation::Count},
      {"isEqualToList", ListOperation::IsEqualToArray},
      {"PrependIndexToEveryItem", ListOperation::PrependIndexToEveryItem},
      {"InsertBeforTheItem", ListOperation::InsertBeforTheItem},
      {"", ListOperation::Unknown},
      {"pus", ListOperation::Unknown},
      {"pushh", ListOperation::Unknown},
      {"push ", ListOperation::Unknown},
      {"p\xc3\xbcsh", ListOperation::Unknown},                           // "püsh"
      {"\xef\xbc\xb0\xef\xbc\xaf\xef\xbc\xb0", ListOperation::Unknown},  // full-width "POP"
      {"prependindextoeveryitemx", ListOperation::Unknown},
      {"@ush", ListOperation::Unknown},  // '@' is one below 'A'
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(listOperationForName(c.name), c.op) << c.name;
    // listOperationNamed expects a name already in small letters, so it is given the lowered form
    // and must agree with listOperationForName. The check after the loop shows that it does no
    // lowering itself: "PUSH" is Unknown to it.
    EXPECT_EQ(listOperationNamed(host::lowercase(c.name)), c.op) << c.name;
  }
  EXPECT_EQ(listOperationNamed("PUSH"), ListOperation::Unknown);
}

// Both ends of a long list stay cheap and keep their order through the spent front.
TEST(ListEngine, BothEndsWorkThroughTheSpentFront) {
  List items;
  // Both items and head belong to the caller, and the last checks read them directly once the list
  // has been emptied.
  std::size_t head = 0;
  ListRef list(items, head);
  for (int i = 0; i < 1000; ++i) list.pushBack(n(i));
  for (int i = 0; i < 700; ++i) ASSERT_EQ(list.popFront(), n(i));
  // Each call puts its item before the last one, so the list now starts -49, -48 and so on up to
  // 0, followed by the 300 items left over, 700 to 999. That gives 350 items, with 700 at index
  // 50.
  for (int i = 0; i < 50; ++i) list.pushFront(n(-i));
  EXPECT_EQ(list.size(), 350u);
  EXPECT_EQ(list[0], n(-49));
  EXPECT_EQ(list[50], n(700));
  // This form takes the operation itself instead of its name and works on the ListRef, so Count
  // must leave out the 700 items already taken from the front.
  auto count = handleNSMutableArray(list, ListOperation::Count, Value(""), Value(""), Value(""));
  EXPECT_EQ(*count, n(350));
  // The items are already in ascending order, so sorting must keep both ends where they are; a
  // spent item drawn into the sort would show up at index 0 or 349.
  handleNSMutableArray(list, ListOperation::Sort, Value(""), Value(""), Value(""));
  EXPECT_EQ(list[0], n(-49));
  EXPECT_EQ(list[349], n(999));
  // Only 998 and 999 remain, so the front moves forward again, this time without popFront.
  list.keepLast(2);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], n(998));
  while (!list.empty()) list.popBack();
  // Emptying the list from the back must also clear whatever lay before the front and bring head
  // back to 0.
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(head, 0u);
}

// Only the whole-number conversion is filled in, with its flags, width and precision: %5d makes
// -42 five characters wide with the sign counted, and %.3d makes 5 into 005. Other conversions
// such as %s are copied as they stand, %% becomes one percent sign, and a lone % at the end is
// kept. A pattern with two conversions gets the same number in both, so "%d-%d" with 4 gives
// "4-4".
TEST(ListEngine, NumberedPrefixPatterns) {
  struct {
    const char* pattern;
    // The index is a long long whichever length the pattern names, so %d and %ld must both format
    // it correctly.
    long long index;
    const char* out;
  } cases[] = {
      {"%d : ", 1, "1 : "}, {"%5d|", -42, "  -42|"}, {"%-4d|", 7, "7   |"}, {"%+d", 3, "+3"},
      {"%.3d", 5, "005"},   {"%s%d", 2, "%s2"},      {"100%%", 1, "100%"},  {"%ld", 12, "12"},
      {"%", 1, "%"},        {"%d-%d", 4, "4-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIndexPrefix(c.pattern, c.index), c.out) << c.pattern;
}

}  // namespace
}  // namespace lumetto::store
