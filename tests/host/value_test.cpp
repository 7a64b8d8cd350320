// Script values: the readings, lower-casing, and the two descriptor conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/conversion.h"
#include "host/descriptor.h"
#include "host/value.h"

namespace lumetto::host {
namespace {

// Builds a record whose kUserFields entry holds label, value, label, value in one flat list. The
// caller supplies that alternation itself, so an odd count leaves a label without its value, which
// RecordRules uses on purpose.
Descriptor usrf(std::vector<Descriptor> alternating) {
  return Descriptor::record({{desc::kUserFields, Descriptor::list(std::move(alternating))}});
}

// Each row goes through the three readings. The flag has no column of its own: it must be true
// exactly when the integer reading is not 0, so "abc", NaN, the missing value and a list all give
// false.
TEST(Readings, IntegerRealAndFlagOfNumbersAndTexts) {
  struct Case {
    Value value;
    std::int32_t integer;
    float real;
  };
  // Texts are read from their leading number, so "12abc" gives 12 and "+3.75" gives 3 after
  // truncation toward zero. Integers beyond 32 bits stop at the limits (5000000000 gives
  // INT32_MAX), while the real reading keeps the magnitude.
  const Case cases[] = {
      {Value("12abc"), 12, 12},
      {Value("abc"), 0, 0},
      {Value("  -7 apples"), -7, -7},
      {Value("+3.75"), 3, 3.75f},
      {Value("99999999999"), INT32_MAX, 99999999999.0f},
      {Value("-99999999999"), INT32_MIN, -99999999999.0f},
      {Value(Number::float64(2.9)), 2, 2.9f},
      {Value(Number::float64(-2.9)), -2, -2.9f},
      {Value(Number::float64(1e12)), INT32_MAX, 1e12f},
      {Value(Number::float64(-1e12)), INT32_MIN, -1e12f},
      {Value(Number::float64(NAN)), 0, NAN},
      {Value(Number::int64(5000000000LL)), INT32_MAX, 5e9f},
      {Value(Number::byte(1)), 1, 1},
      {Value::missing(), 0, 0},
      {Value(List{Value(1)}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(integerValue(c.value), c.integer);
    // NaN compares unequal to itself, so an expected NaN needs a test of its own instead of a
    // comparison.
    if (std::isnan(c.real))
      EXPECT_TRUE(std::isnan(realValue(c.value)));
    else
      EXPECT_FLOAT_EQ(realValue(c.value), c.real);
    EXPECT_EQ(flagValue(c.value), c.integer != 0);
  }
}

// Lowering goes down through a record held directly by a record, but stops at a list. "InnerKey"
// under "Nested" therefore becomes "innerkey", while "KeepMe", in a record inside the "Items"
// list, keeps its letters.
TEST(Lowercasing, NestedRecordsButNotRecordsInsideLists) {
  Record inner;
  inner.set("InnerKey", Value(1));
  Record inList;
  inList.set("KeepMe", Value(2));
  Record outer;
  outer.set("MenuBarItemTitle", Value("x"));
  outer.set("MENUBARITEMLENGTH", Value("square"));
  outer.set("Nested", Value(inner));
  outer.set("Items", Value(List{Value(inList)}));
  outer.set(RecordKey::term(fourCC("pnam")), Value("code key"));

  Record low = lowercaseKeyDictionary(outer);
  EXPECT_TRUE(low.contains("menubaritemtitle"));
  EXPECT_TRUE(low.contains("menubaritemlength"));
  ASSERT_TRUE(low.find("nested"));
  EXPECT_TRUE(low.find("nested")->record()->contains("innerkey"));
  const List& items = *low.find("items")->list();
  EXPECT_TRUE(items[0].record()->contains("KeepMe"));
  EXPECT_TRUE(low.find(RecordKey::term(fourCC("pnam"))));
  // Letters outside ASCII are lowered too; ß already is a small letter and stays as it is.
  EXPECT_EQ(lowercase("ÄÖÜ Straße"), "äöü straße");
}

TEST(Lowercasing, ARecordGivenUpIsLoweredAsACopyWouldBe) {
  Record inner;
  inner.set("Deep", Value(1));
  Record r;
  r.set("Title", Value("first"));
  r.set("Nested", Value(inner));
  r.set("TITLE", Value("second"));
  r.set("Items", Value(List{Value(inner)}));
  Record codes;
  codes.set(RecordKey::term(fourCC("pnam")), Value("code key"));
  // `in` is passed as a named record and Record(in) as a temporary whose contents may be taken
  // over. Copying first keeps `in` whole for both calls, so any difference in entries comes from
  // the way the record was handed over.
  for (const Record& in : {r, codes}) {
    Record copied = lowercaseKeyDictionary(in);
    Record moved = lowercaseKeyDictionary(Record(in));
    EXPECT_EQ(moved.entries(), copied.entries());  // the same keys, values and order
  }
  // The later of two labels that differ only in letter case wins, in the first one's place.
  Record low = lowercaseKeyDictionary(Record(r));
  // The labels go in as Title, Nested, TITLE, Items. Title and TITLE both become "title", which
  // stays at the front where Title stood but carries "second".
  EXPECT_EQ(low.entries().front().first.text, "title");
  EXPECT_EQ(*low.find("title"), Value("second"));
}

TEST(Lowercasing, StringArrayLeavesOtherItemsAndTheInputAlone) {
  // The number 7 has no letters and must pass through unchanged in its position. The check on
  // in[0] afterwards shows that the lowering worked on a list of its own.
  List in{Value("ABC"), Value(7), Value("MiXeD")};
  List out = lowercaseStringArray(in);
  EXPECT_EQ(out, (List{Value("abc"), Value(7), Value("mixed")}));
  EXPECT_EQ(*in[0].text(), "ABC");
}

TEST(DescriptorReading, TypesMapToTheirValues) {
  struct Case {
    Descriptor d;
    Value expected;
  };
  // The numbers sit where a narrower reading would show: 4000000000 is above the signed 32-bit
  // limit of 2147483647, and 9007199254740993 would turn into 9007199254740992 on a detour through
  // a double. Both boolean forms are expected as bytes, not as booleans.
  const Case cases[] = {
      {Descriptor::text("hi"), Value("hi")},
      {Descriptor::text("t", desc::kPlainText), Value("t")},
      {Descriptor::boolean(true), Value(Number::byte(1))},
      {Descriptor::opaque(desc::kFalse, {}), Value(Number::byte(0))},
      {Descriptor::integer(desc::kShort, -5), Value(Number::int16(-5))},
      {Descriptor::integer(desc::kLong, 42), Value(Number::int32(42))},
      {Descriptor::integer(desc::kMagnitude, 4000000000LL), Value(Number::uint32(4000000000LL))},
      {Descriptor::integer(desc::kComp, 9007199254740993LL),
       Value(Number::int64(9007199254740993LL))},
      {Descriptor::real(desc::kDouble, 1.5), Value(Number::float64(1.5))},
      {Descriptor::null(), Value(Null{})},
      {Descriptor::code(desc::kEnum, fourCC("yes ")), Value::code(fourCC("yes "))},
      {Descriptor::code(desc::kType, kMissingValue), Value::missing()},
      {Descriptor::opaque(desc::kFileURL, "file:///tmp/x"), Value("file:///tmp/x")},
  };
  for (const Case& c : cases) {
    auto v = valueFromDescriptor(c.d);
    ASSERT_TRUE(v) << describe(c.expected);
    EXPECT_EQ(*v, c.expected) << describe(*v);
  }
  // A type without a known reading gives no value at all, where the opaque file URL in the table
  // is read as text.
  EXPECT_FALSE(valueFromDescriptor(Descriptor::opaque(fourCC("alis"), "\x01\x02")));
}

TEST(DescriptorReading, RecordRules) {
  // Only the user fields count when they are there.
  Descriptor both = usrf({Descriptor::text("Label"), Descriptor::integer(desc::kLong, 1)});
  // The size of 1 checked below shows that this field is dropped, not merged with the user fields.
  both.setField(fourCC("pnam"), Descriptor::text("ignored"));
  auto r = recordFromDescriptor(both);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->contains("Label"));

  // Predefined labels only: code keys, so no text key is found.
  auto codes = recordFromDescriptor(Descriptor::record({{fourCC("pnam"), Descriptor::text("n")}}));
  ASSERT_TRUE(codes);
  EXPECT_FALSE(codes->contains("pnam"));
  EXPECT_TRUE(codes->find(RecordKey::term(fourCC("pnam"))));

  Descriptor unreadable = Descriptor::opaque(fourCC("alis"), "x");
  // An unreadable value under a text label: an empty record.
  auto empty = recordFromDescriptor(usrf({Descriptor::text("a"), unreadable}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // ...under a predefined label: the whole reading fails.
  EXPECT_FALSE(recordFromDescriptor(Descriptor::record({{fourCC("pnam"), unreadable}})));
  // A label without its value fails.
  EXPECT_FALSE(recordFromDescriptor(usrf({Descriptor::text("a")})));
  // Single values read as empty records, non-empty lists fail.
  EXPECT_TRUE(recordFromDescriptor(Descriptor::text("x"))->empty());
  EXPECT_TRUE(recordFromDescriptor(Descriptor::null())->empty());
  EXPECT_FALSE(recordFromDescriptor(Descriptor::list({Descriptor::text("x")})));
}

TEST(DescriptorReading, ListRules) {
  // A lone value is read as a list of one. Within a real list a single unreadable item fails the
  // whole reading; the readable "ok" before it is not returned alone.
  auto single = listFromDescriptor(Descriptor::text("one"));
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, List{Value("one")});
  EXPECT_FALSE(listFromDescriptor(
      Descriptor::list({Descriptor::text("ok"), Descriptor::opaque(fourCC("alis"), "x")})));
}

TEST(DescriptorForming, KindsAndFailures) {
  struct Case {
    Value value;
    FourCC type;
  };
  // The descriptor type follows the width of the number, except that a byte becomes a kShort. A
  // byte that is read back is therefore an int16, on which RoundTripsKeepValuesExact relies.
  const Case cases[] = {
      {Value("t"), desc::kText},
      {Value(Number::boolean(true)), desc::kBoolean},
      {Value(Number::byte(1)), desc::kShort},
      {Value(Number::int16(3)), desc::kShort},
      {Value(Number::int32(3)), desc::kLong},
      {Value(Number::uint32(3)), desc::kMagnitude},
      {Value(Number::int64(3)), desc::kComp},
      {Value(Number::float32(1.5)), desc::kSingle},
      {Value(Number::float64(1.5)), desc::kDouble},
      {Value::missing(), desc::kType},
      {Value(Null{}), desc::kNull},
      {Value(List{}), desc::kList},
      {Value(Record{}), desc::kRecord},
  };
  for (const Case& c : cases) {
    auto d = descriptorFromValue(c.value);
    ASSERT_TRUE(d);
    EXPECT_EQ(fourCCText(d->type()), fourCCText(c.type)) << describe(c.value);
  }
  // A record may be keyed by texts or by codes, but one that mixes both cannot be formed. The
  // failure carries upward, so a list holding such a record fails as well.
  Record mixed;
  mixed.set("text", Value(1));
  mixed.set(RecordKey::term(fourCC("pnam")), Value(2));
  EXPECT_FALSE(descriptorFromValue(Value(mixed)));
  EXPECT_FALSE(descriptorFromValue(Value(List{Value(1), Value(mixed)})));
}

TEST(DescriptorForming, AValueGivenUpFormsAsACopyWould) {
  const std::string longText(64, 'x');  // beyond the short-string buffer: moved, not copied
  Record inner;
  inner.set("AKeyLongerThanSixteen", Value(longText));
  inner.set("n", Value(Number::int64(1LL << 40)));
  Record codes;
  codes.set(RecordKey::term(fourCC("pnam")), Value(longText));
  Record outer;
  outer.set("text", Value(longText));
  outer.set("nested", Value(inner));
  outer.set("items", Value(List{Value(inner), Value(codes), Value::missing(), Value(Null{})}));
  outer.set("empty", Value(Record{}));
  const Value values[] = {Value(outer), Value(List{Value(outer), Value(List{})}), Value(longText),
                          Value(codes), Value(Record{})};
  for (const Value& v : values) {
    SCOPED_TRACE(describe(v));
    auto copied = descriptorFromValue(v);
    // Moving may empty its source, so the value given up is a copy; v itself is still needed for
    // the record check below.
    Value givenUp = v;
    auto moved = descriptorFromValue(std::move(givenUp));
    ASSERT_TRUE(copied && moved);
    EXPECT_EQ(*moved, *copied);
    if (const Record* r = v.record()) {
      // The overload taking a record directly must agree with the path through Value. Both sides
      // are optionals here, so two failures would compare equal; the assertion above has already
      // ruled that out.
      EXPECT_EQ(descriptorFromValue(*r), copied);
    }
  }
  Record mixed;
  mixed.set("text", Value(1));
  mixed.set(RecordKey::term(fourCC("pnam")), Value(2));
  const Value bad(List{Value(longText), Value(mixed)});
  EXPECT_FALSE(descriptorFromValue(bad));
  EXPECT_FALSE(descriptorFromValue(mixed));
}

TEST(DescriptorForming, RoundTripsKeepValuesExact) {
  Record r;
  r.set("big", Value(Number::int64(9007199254740993LL)));  // 2^53 + 1: no double can hold it
  r.set("list", Value(List{Value("a"), Value(Number::float64(0.1)), Value::missing()}));
  r.set("nested", Value(Record{}));
  auto d = descriptorFromValue(Value(r));
  ASSERT_TRUE(d);
  auto back = valueFromDescriptor(*d);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value(r));
  // A boolean that went to the script and back arrives as the integer 1.
  auto once = valueFromDescriptor(*descriptorFromValue(Value(Number::boolean(true))));
  // The steps are: boolean true forms a kBoolean, which reads as byte 1; byte 1 forms a kShort,
  // which reads as int16 1. The kind thus changes twice while the number stays 1.
  auto twice = valueFromDescriptor(*descriptorFromValue(*once));
  EXPECT_EQ(*twice, Value(Number::int16(1)));
}

TEST(Placeholders, AbsentValuesBecomeMissingValue) {
  // The placeholders are set through calls that name no list or record, so they are shared state.
  // The test sets both itself and does not depend on what ran before; nullptr then stands for the
  // absent object.
  setAddObjectOrNullObject(Value::missing());
  setSetObjectNullValue(Value::missing());
  List l;
  addObjectOrNull(l, nullptr);
  Record r;
  setObjectOrNull(r, "k", nullptr);
  EXPECT_TRUE(l[0].isMissing());
  EXPECT_TRUE(r.find("k")->isMissing());
}

TEST(Codec, RoundTripAndStrictness) {
  // The sample mixes a label with a two-byte character, a negative number, the smallest 64-bit
  // integer and items without a number, all inside nested containers, so a wrong length or sign in
  // one part upsets the comparison.
  Descriptor d = usrf(
      {Descriptor::text("k\xC3\xA9y"),
       Descriptor::list(
           {Descriptor::integer(desc::kShort, -2), Descriptor::integer(desc::kComp, INT64_MIN),
            Descriptor::real(desc::kDouble, -0.25), Descriptor::code(desc::kType, kMissingValue),
            Descriptor::boolean(true), Descriptor::null()})});
  std::string bytes = encodeDescriptor(d);
  auto back = decodeDescriptor(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  // Every truncation and trailing garbage is refused.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decodeDescriptor(bytes.substr(0, n))) << n;
  EXPECT_FALSE(decodeDescriptor(bytes + "x"));
  // A list claiming more items than bytes could hold is refused before any allocation.
  std::string huge = "list";
  // The count follows the four-letter type with its lowest byte first, so these bytes claim
  // 2147483647 items with none behind them. The explicit length in such literals matters where
  // they contain zero bytes, which would otherwise end the string early.
  huge += std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decodeDescriptor(huge));
  // Text must be UTF-8.
  std::string badText = "utxt";
  // One byte of text is announced and one byte follows, so the length is right; the refusal must
  // come from 0xff, which cannot occur in UTF-8.
  badText += std::string("\x01\x00\x00\x00\xff", 5);
  EXPECT_FALSE(decodeDescriptor(badText));
  // Deep nesting is bounded.
  std::string deep;
  // Each round opens a list of exactly one item, and the closing "null" fills the innermost, so
  // the counts agree throughout. What remains to refuse is the depth of 1000.
  for (int i = 0; i < 1000; ++i) deep += std::string("list\x01\x00\x00\x00", 8);
  deep += "null";
  EXPECT_FALSE(decodeDescriptor(deep));
}

}  // namespace
}  // namespace lumetto::host
