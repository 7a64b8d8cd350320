// The date rule of at-time records, in a zone with daylight-saving changes.
#include "events/date_rule.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumetto::events {
namespace {

using namespace std::chrono;
using host::Record;
using host::Value;

// A moment given as Berlin wall-clock time with its UTC offset in hours.
platform::WallTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int offset,
                      int ms = 0) {
  // Subtracting the offset gives UTC: 09:30 with offset 2 is 07:30. The hours may go below zero,
  // as for midnight CET on 1 January, which becomes 23:00 UTC the day before. No time zone library
  // is involved, so the expected values do not depend on the rules under test.
  sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  return platform::WallTime(duration_cast<platform::WallClock::duration>(
      day.time_since_epoch() + hours{h - offset} + minutes{mi} + seconds{s} + milliseconds{ms}));
}

Record fields(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.set(k, v);
  return r;
}

// The calendar zone is a default shared by the whole process, so it is saved before each test and
// put back afterwards.
class DateRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_.reset(icu::TimeZone::createDefault());
    // ICU takes ownership of the adopted zone, which is why TearDown releases the saved pointer
    // instead of passing it with get().
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
  }
  void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }
  std::unique_ptr<icu::TimeZone> saved_;
};

constexpr int CET = 1, CEST = 2;

// Fields not given are taken from now, and the fraction of a second is dropped. If the result lies
// before the current second, it moves on by the unit above the largest field given: a second by a
// minute, a minute by an hour, an hour by a day, a day by a month, a month by a year. With a year
// the date is fixed and does not move.
TEST_F(DateRuleTest, NextMatchingMoment) {
  auto i = [](int v) { return Value::integer(v); };
  struct Case {
    const char* what;
    Record time;
    platform::WallTime now, expected;
  };
  // Oversized fields roll over, but a month step is pinned to the end of a shorter month: day 31
  // in April is May 1, while March 31 plus a month is April 30. Day steps follow the calendar, so
  // 09:00 CET to 09:00 CEST in March is only 23 hours. Hour steps follow elapsed time: from 02:30
  // CEST (00:30 UTC) one hour on is 01:30 UTC, which is 02:30 CET.
  const Case cases[] = {
      {"later today", fields({{"hour", i(9)}, {"minute", i(30)}, {"second", i(0)}}),
       at(2026, 6, 10, 8, 0, 0, CEST), at(2026, 6, 10, 9, 30, 0, CEST)},
      {"passed today: tomorrow", fields({{"hour", i(9)}, {"minute", i(30)}, {"second", i(0)}}),
       at(2026, 6, 10, 10, 0, 0, CEST), at(2026, 6, 11, 9, 30, 0, CEST)},
      {"minute only keeps the seconds, steps an hour", fields({{"minute", i(0)}}),
       at(2026, 6, 10, 10, 15, 20, CEST), at(2026, 6, 10, 11, 0, 20, CEST)},
      {"second only steps a minute", fields({{"second", i(0)}}),
       at(2026, 6, 10, 10, 15, 20, CEST, 700), at(2026, 6, 10, 10, 16, 0, CEST)},
      {"day only steps a month", fields({{"day", i(1)}}), at(2026, 6, 15, 10, 15, 20, CEST),
       at(2026, 7, 1, 10, 15, 20, CEST)},
      {"month steps a year",
       fields({{"month", i(1)}, {"day", i(1)}, {"hour", i(0)}, {"minute", i(0)}, {"second", i(0)}}),
       at(2026, 6, 10, 10, 0, 0, CEST), at(2027, 1, 1, 0, 0, 0, CET)},
      {"this very second is kept", fields({{"hour", i(10)}, {"minute", i(15)}, {"second", i(20)}}),
       at(2026, 6, 10, 10, 15, 20, CEST), at(2026, 6, 10, 10, 15, 20, CEST)},
      {"a year fixes the date, past or not", fields({{"year", i(2020)}}),
       at(2026, 6, 10, 10, 15, 20, CEST, 300), at(2020, 6, 10, 10, 15, 20, CEST)},
      {"empty record: now without its fraction", Record{}, at(2026, 6, 10, 10, 15, 20, CEST, 700),
       at(2026, 6, 10, 10, 15, 20, CEST)},
      {"numeric text is read", fields({{"hour", Value("9")}, {"minute", Value("30abc")}}),
       at(2026, 6, 10, 8, 0, 5, CEST), at(2026, 6, 10, 9, 30, 5, CEST)},
      {"hour 25 rolls over", fields({{"hour", i(25)}, {"minute", i(0)}, {"second", i(0)}}),
       at(2026, 6, 10, 8, 0, 0, CEST), at(2026, 6, 11, 1, 0, 0, CEST)},
      {"April 31 rolls over to May 1", fields({{"day", i(31)}}), at(2026, 4, 15, 10, 0, 0, CEST),
       at(2026, 5, 1, 10, 0, 0, CEST)},
      {"the 31st passed: a month on is pinned to April's end",
       fields({{"day", i(31)}, {"hour", i(9)}, {"minute", i(0)}, {"second", i(0)}}),
       at(2026, 3, 31, 10, 0, 0, CEST), at(2026, 4, 30, 9, 0, 0, CEST)},
      // Clocks go forward on 29 March 2026 at 02:00 CET.
      {"a day step across the gap keeps 09:00",
       fields({{"hour", i(9)}, {"minute", i(0)}, {"second", i(0)}}), at(2026, 3, 28, 10, 0, 0, CET),
       at(2026, 3, 29, 9, 0, 0, CEST)},
      {"a time inside the gap is read past it",
       fields({{"hour", i(2)}, {"minute", i(30)}, {"second", i(0)}}), at(2026, 3, 29, 1, 0, 0, CET),
       at(2026, 3, 29, 3, 30, 0, CEST)},
      // Clocks go back on 25 October 2026 at 03:00 CEST.
      {"a day step across the overlap keeps 09:00",
       fields({{"hour", i(9)}, {"minute", i(0)}, {"second", i(0)}}),
       at(2026, 10, 24, 10, 0, 0, CEST), at(2026, 10, 25, 9, 0, 0, CET)},
      {"a repeated time means its first pass",
       fields({{"hour", i(2)}, {"minute", i(30)}, {"second", i(0)}}),
       at(2026, 10, 25, 1, 0, 0, CEST), at(2026, 10, 25, 2, 30, 0, CEST)},
      {"after the first pass comes the second", fields({{"minute", i(30)}, {"second", i(0)}}),
       at(2026, 10, 25, 2, 45, 0, CEST), at(2026, 10, 25, 2, 30, 0, CET)},
      {"after both passes, an hour on", fields({{"minute", i(30)}, {"second", i(0)}}),
       at(2026, 10, 25, 2, 45, 0, CET), at(2026, 10, 25, 3, 30, 0, CET)},
  };
  for (const auto& c : cases) {
    auto got = nextDateFromDictionary(c.time, c.now);
    // Compared in milliseconds, so a leftover fraction such as the 700 ms in some cases would
    // show. The difference is a plain number, which makes a wrong hour or day easy to recognise on
    // failure.
    EXPECT_EQ(duration_cast<milliseconds>(got - c.expected).count(), 0) << c.what;
  }
}

// The extremes of a 32-bit integer, and a real number far beyond any integer type, must go through
// the calendar arithmetic without failing. Which date comes out is left open.
TEST_F(DateRuleTest, WildFieldsNeitherCrashNorLeaveTheClockRange) {
  auto now = at(2026, 6, 10, 10, 0, 0, CEST);
  const Record wild[] = {
      fields({{"year", Value::integer(INT32_MAX)}}),
      fields({{"year", Value::integer(INT32_MIN)}, {"month", Value::integer(INT32_MIN)}}),
      fields({{"day", Value::integer(INT32_MAX)}, {"second", Value::integer(INT32_MIN)}}),
      fields({{"month", Value::real(1e300)}}),
  };
  for (const auto& r : wild) {
    auto got = nextDateFromDictionary(r, now);
    // The lowest value of the clock is where a result clamped or overflowed at the bottom would
    // land, so the moment has to lie strictly above it.
    EXPECT_GT(got.time_since_epoch().count(), platform::WallTime::min().time_since_epoch().count());
  }
}

}  // namespace
}  // namespace lumetto::events
