// The record operation engine: one table, the operation in a column.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/record_engine.h"
#include "tests/store/test_values.h"

namespace lumetto::store {
namespace {

using namespace testing;

// Builds a record whose one key is a four-character code instead of a text, to show how the
// operations treat the other sort of key.
Value codeKeyed() {
  Record rec;
  rec.set(host::RecordKey::term(host::fourCC("pnam")), Value("x"));
  return Value(rec);
}

struct RecordCase {
  Value record;
  const char* op;
  // The order follows the operation's own arguments: setobjectforkey takes the value first and the
  // key second.
  List args;
  Value after;
  std::optional<Value> result;
};

// Text keys are matched with case, so K does not find k. A number given as a key is turned into
// its text: 3 finds the entry "3", and setting under 7 creates "7".
std::vector<RecordCase> recordCases() {
  // The keys stand in the order k, b, a, so a sorted answer (a, b, k) can be told from an unsorted
  // one. Since 2 and 2.0 count as equal, allkeysforobject with 2 gives both b and a, while the
  // text "2" gives an empty list.
  Value kv = R({{"k", Value("x")}, {"b", n(2)}, {"a", r(2.0)}});
  // Only the exact word compare sorts keys or values; "Compare" and an empty text leave the
  // record's order. Equality ignores the order of entries and the kind of number, but a missing
  // key or an argument that is not a record gives 0.
  return {
      {kv, "objectforkey", {Value("k")}, kv, Value("x")},
      {kv, "objectforkey", {Value("K")}, kv, std::nullopt},
      {R({{"3", Value("three")}}),
       "objectForKey",
       {n(3)},
       R({{"3", Value("three")}}),
       Value("three")},
      {kv, "allkeysforobject", {n(2)}, kv, L({"b", "a"})},
      {kv, "allkeysforobject", {Value("2")}, kv, L({})},
      {R({}), "setobjectforkey", {Value("x"), Value("k")}, R({{"k", Value("x")}}), std::nullopt},
      {R({{"k", n(1)}}),
       "setobjectforkey",
       {Value("y"), Value("k")},
       R({{"k", Value("y")}}),
       std::nullopt},
      {R({}), "setobjectforkey", {Value("v"), n(7)}, R({{"7", Value("v")}}), std::nullopt},
      // A text key in a record with code keys would make it unreachable: nothing changes.
      {codeKeyed(), "setobjectforkey", {Value("v"), Value("k")}, codeKeyed(), std::nullopt},
      {codeKeyed(), "count", {}, codeKeyed(), n(1)},
      {codeKeyed(), "allkeys", {}, codeKeyed(), L({Value::code(host::fourCC("pnam"))})},
      {kv, "removeobjectforkey", {Value("b")}, R({{"k", Value("x")}, {"a", r(2.0)}}), std::nullopt},
      {kv, "removeobjectforkey", {Value("zz")}, kv, std::nullopt},
      {kv, "count", {}, kv, n(3)},
      {kv, "setdict", {R({{"z", n(0)}})}, R({{"z", n(0)}}), std::nullopt},
      {kv, "setdictionary", {Value("z")}, kv, std::nullopt},
      {kv, "removeallobjects", {}, R({}), std::nullopt},
      {kv, "removeobjectsforkeys", {L({"k", "a", "q"})}, R({{"b", n(2)}}), std::nullopt},
      {kv, "removeobjectsforkeys", {Value("k")}, kv, std::nullopt},
      {kv, "allkeys", {Value("compare")}, kv, L({"a", "b", "k"})},
      {kv, "allkeys", {Value("")}, kv, L({"k", "b", "a"})},
      {kv, "allkeys", {Value("Compare")}, kv, L({"k", "b", "a"})},
      {kv, "allvalues", {Value("compare")}, kv, L({n(2), r(2.0), "x"})},
      {kv, "isequaltodictionary", {R({{"a", n(2)}, {"b", r(2)}, {"k", "x"}})}, kv, n(1)},
      {kv, "isequaltorecord", {R({{"a", n(2)}, {"b", r(2)}})}, kv, n(0)},
      {kv, "isequaltorecord", {L({})}, kv, n(0)},
      {kv, "nosuch", {}, kv, std::nullopt},
  };
}

TEST(RecordEngine, OperationsTable) {
  for (const RecordCase& c : recordCases()) {
    // The engine changes the record in place, so it works on a copy and the row keeps its starting
    // state for the label.
    Record rec = *c.record.record();
    Value empty("");
    auto result = handleNSMutableDictionary(rec, c.op, c.args.size() > 0 ? c.args[0] : empty,
                                            c.args.size() > 1 ? c.args[1] : empty);
    std::string label = std::string(c.op) + " on " + host::describe(c.record);
    EXPECT_EQ(Value(rec), c.after) << label << " left " << host::describe(Value(rec));
    // Checked after each operation, because a record holding both text keys and code keys is a
    // state no operation may leave behind.
    EXPECT_FALSE(rec.hasMixedKeys()) << label;
    EXPECT_EQ(result.has_value(), c.result.has_value()) << label;
    // An unexpected or missing result has already been reported above; the guard keeps the
    // comparison from reading an empty one.
    if (result && c.result) {
      EXPECT_EQ(*result, *c.result) << label << " gave " << host::describe(*result);
    }
  }
}

}  // namespace
}  // namespace lumetto::store
