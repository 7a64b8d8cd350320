// The 38-digit decimal: arithmetic against a table made with an independent decimal
// implementation, and the edges of its text, double and range handling.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/conversion.h"
#include "host/value_json.h"
#include "store/decimal.h"

namespace lumetto::store {
namespace {

// Operands and expected results are kept as text, so no row passes through a double on its way in.
// The expected text must be exactly what toText writes, since the two are compared character by
// character.
struct ArithmeticCase {
  const char* op;
  const char* a;
  const char* b;
  const char* result;  // "none": outside the range
};

constexpr ArithmeticCase kCases[] = {
#include "decimal_cases.inc"
};

TEST(Decimal, ArithmeticMatchesTheReferenceTable) {
  int checked = 0;
  for (const auto& c : kCases) {
    auto a = Decimal::fromText(c.a), b = Decimal::fromText(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    std::string op = c.op;
    // An operator other than +, - or * falls through to division, so a mistyped one in the table
    // would be run as a divide.
    auto r = op == "+"   ? Decimal::add(*a, *b)
             : op == "-" ? Decimal::subtract(*a, *b)
             : op == "*" ? Decimal::multiply(*a, *b)
                         : Decimal::divide(*a, *b);
    // A refused operation is turned into the word the table uses, so both outcomes go through the
    // same comparison.
    std::string got = r ? r->toText() : "none";
    EXPECT_EQ(got, c.result) << c.a << " " << c.op << " " << c.b;
    ++checked;
  }
  // With an empty or shortened table the loop would pass without testing much, so at least 351
  // rows must have run.
  EXPECT_GT(checked, 350);
}

// Adding 0.1 ten times in doubles ends at 0.9999999999999999. Here fromDouble takes the double as
// the decimal 0.1, so the sum has no error to gather.
TEST(Decimal, TenTimesOneTenthIsExactlyOne) {
  Decimal sum;
  Decimal tenth = *Decimal::fromDouble(0.1);
  for (int i = 0; i < 10; ++i) sum = *Decimal::add(sum, tenth);
  EXPECT_EQ(sum.toText(), "1");
  EXPECT_EQ(sum.toDouble(), 1.0);
  EXPECT_EQ(sum, Decimal::fromInteger(1));
}

// Text with more than 38 digits is rounded, so the 39-digit row ends in 790 instead of 789. A
// value whose exponent is out of reach, such as 1e-129 or 1e166, is refused instead.
TEST(Decimal, TextAndDoubleForms) {
  struct {
    const char* in;
    const char* text;  // nullptr: not read
  } cases[] = {
      {"0.1", "0.1"},
      {"-0", "0"},
      {"+12.500", "12.5"},
      {"1e2", "100"},
      {"0.000123E+2", "0.0123"},
      {"1e-128",
       "0."
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000001"},
      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456790"},
      {"1e-129", nullptr},
      {"1e166", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"1e", nullptr},
      {"12a", nullptr},
      {"nan", nullptr},
  };
  for (const auto& c : cases) {
    auto d = Decimal::fromText(c.in);
    if (!c.text) {
      EXPECT_FALSE(d) << c.in;
      // A refused input has no value to look at, so the row ends here.
      continue;
    }
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->toText(), c.text) << c.in;
  }
  EXPECT_EQ(Decimal::fromDouble(0.1)->toText(), "0.1");
  EXPECT_EQ(Decimal::fromDouble(-2.5e-7)->toText(), "-0.00000025");
  EXPECT_EQ(Decimal::fromInteger(INT64_MIN).toText(), "-9223372036854775808");
  EXPECT_FALSE(Decimal::fromDouble(1e300));
  EXPECT_FALSE(Decimal::fromDouble(5e-129));  // would need rounding to fit
  EXPECT_FALSE(Decimal::fromDouble(NAN));
  EXPECT_FALSE(Decimal::fromDouble(HUGE_VAL));
}

TEST(Decimal, DivisionByZeroAndUnderflowGiveNothing) {
  EXPECT_FALSE(Decimal::divide(Decimal::fromInteger(1), Decimal()));
  // The exact quotient, 1e-129, is a tenth of the smallest step and would round to zero, which is
  // reported as no result. 6e-128 / 10 is 0.6 of a step and rounds up to 1e-128.
  EXPECT_FALSE(Decimal::divide(*Decimal::fromText("1e-128"), Decimal::fromInteger(10)));
  // Digits below the smallest exponent are rounded, not lost silently.
  EXPECT_EQ(Decimal::divide(*Decimal::fromText("6e-128"), Decimal::fromInteger(10))->toText(),
            Decimal::fromText("1e-128")->toText());
}

// The checks expect exactly -1, 0 or 1, so a compare that returned some other positive or negative
// number would fail.
TEST(Decimal, CompareOrdersByValue) {
  auto d = [](const char* t) { return *Decimal::fromText(t); };
  EXPECT_EQ(d("0.1").compare(d("0.10")), 0);
  EXPECT_EQ(d("0.1").compare(d("0.09")), 1);
  EXPECT_EQ(d("-5").compare(d("3")), -1);
  EXPECT_EQ(d("-5").compare(d("-50")), 1);
  EXPECT_EQ(d("0").compare(d("-0.0001")), 1);
  // The nines scaled by 1e89 stay just below 1e127, so the exponents have to be taken into account
  // before the digits.
  EXPECT_EQ(d("1e127").compare(d("99999999999999999999999999999999999999e89")), 1);
  // Values that compare equal must hash alike, however many trailing zeros their text had.
  EXPECT_EQ(d("1.5").hash(), d("1.50").hash());
}

TEST(Decimal, TravelsAsARealAndIsStoredExactly) {
  host::Value v(Decimal::fromText("0.30000000000000000000000000000000000001")->toNumber());
  auto desc = host::descriptorFromValue(v);
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->type(), host::desc::kDouble);
  // The descriptor carries only the nearest double, while the JSON form below keeps all the
  // digits.
  EXPECT_DOUBLE_EQ(desc->realValue(), 0.3);
  nlohmann::json j = host::valueToJson(v);
  EXPECT_EQ(j.dump(), R"({"@decimal":"0.30000000000000000000000000000000000001"})");
  auto back = host::valueFromJson(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  EXPECT_EQ(host::describe(v), "0.30000000000000000000000000000000000001");
  // A tag whose text is not a number gives no value, not a zero.
  EXPECT_FALSE(host::valueFromJson(nlohmann::json::parse(R"({"@decimal":"zero"})")));
  EXPECT_EQ(host::integerValue(v), 0);
}

}  // namespace
}  // namespace lumetto::store
