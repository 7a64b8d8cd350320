// The date command: typed dates and time records, counted from a fixed now.
#include "text/date_command.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>

#include "text/date_text.h"

namespace lumetto::host {
// Failures show values as scripts would see them.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace lumetto::host

namespace lumetto::text {
namespace {

using namespace std::chrono;
using host::List;
using host::Record;
using host::Value;

// Wednesday 10 June 2026, 10:15:20 in Berlin (UTC+2).
const platform::WallTime kNow = platform::WallTime(duration_cast<platform::WallClock::duration>(
    (sys_days{year{2026} / 6 / 10} + hours{8} + minutes{15} + seconds{20}).time_since_epoch()));

// ICU's default time zone and locale are shared by the whole process, so the fixture saves both,
// fixes them to Berlin and US English for the test, and puts them back afterwards.
class DateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.reset(icu::TimeZone::createDefault());
    // adoptDefault takes ownership of the zone it is given, so it isn't deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    locale_ = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // The US locale decides how "6/11/26" reads: 11 June, not 6 November.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  void TearDown() override {
    // release() hands the saved zone over to ICU; keeping it in the pointer as well would delete
    // it twice.
    icu::TimeZone::adoptDefault(zone_.release());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale_, status);
  }
  std::unique_ptr<icu::TimeZone> zone_;
  icu::Locale locale_;
};

// Fractions are cut toward zero: 90.7 seconds ahead gives 90 and 90.7 behind gives -90. A date
// without a time means its midnight, so 2026-06-11 is 86400 - 36920 = 49480 seconds away, while
// "tomorrow" keeps the time of day and is a full 86400. Text left over after a date makes the
// whole answer missing.
TEST_F(DateCommand, TypedDatesAnswerWholeSeconds) {
  struct Case {
    const char* text;
    Value expected;
  };
  const int day = 86400;
  const Case cases[] = {
      {"2026-06-10T10:16:50.7", Value::integer(90)},
      {"2026-06-10T10:13:49.3", Value::integer(-90)},
      {"2026-06-10T08:16:50Z", Value::integer(90)},
      {"2026-06-10 10:15:20+02:00", Value::integer(0)},
      {"2026-06-11", Value::integer(day - 10 * 3600 - 15 * 60 - 20)},
      {"now", Value::integer(0)},
      {"  TODAY ", Value::integer(0)},
      {"Tomorrow", Value::integer(day)},
      {"yesterday", Value::integer(-day)},
      {"tomorrow at 9:00", Value::integer(day - 3600 - 15 * 60 - 20)},
      {"TOMORROW 9am", Value::integer(day - 3600 - 15 * 60 - 20)},
      {"10:20", Value::integer(280)},
      {"10:15:30", Value::integer(10)},
      {"10:20 PM", Value::integer(12 * 3600 + 280)},
      {"noon", Value::integer(3600 + 44 * 60 + 40)},
      {"in 90 seconds", Value::integer(90)},
      {"in 2 days", Value::integer(2 * day)},
      {"3 hours ago", Value::integer(-3 * 3600)},
      {"June 11, 2026", Value::integer(day - 10 * 3600 - 15 * 60 - 20)},
      {"jun 11, 2026 10:15:20", Value::integer(day)},
      {"Thursday, June 11, 2026 at 10:15:20 AM", Value::integer(day)},
      {"6/11/26", Value::integer(day - 10 * 3600 - 15 * 60 - 20)},
      {"6/11/2026, 10:15 AM", Value::integer(day - 20)},
      {"2026/06/11", Value::integer(day - 10 * 3600 - 15 * 60 - 20)},
      {"tomorrow and then some", Value::missing()},
      {"2026-02-30", Value::missing()},
      {"2026-06-10T25:00", Value::missing()},
      {"13/45/2026", Value::missing()},
      {"25:00", Value::missing()},
      {"13pm", Value::missing()},
      {"June 11, 2026 garbage", Value::missing()},
      {"", Value::missing()},
      {"banana", Value::missing()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateUtil({"secondsuntildate", c.text}, kNow), c.expected) << c.text;
  }
}

// A time record asks for the next moment that fits it: from 10:15:20.25, second 0 comes at
// 10:16:00, which is 39.75 seconds away. Here the fraction is kept, unlike with typed dates.
TEST_F(DateCommand, TimeRecordsAndOtherArguments) {
  Record second0;
  second0.set("Second", Value::integer(0));
  EXPECT_EQ(dateUtil({"SecondsUntilDate", Value(second0)}, kNow + milliseconds(250)),
            Value::real(39.75));
  EXPECT_EQ(dateUtil({"secondsuntildate", Value(List{"tomorrow"})}, kNow), Value::missing());
  EXPECT_EQ(dateUtil({"secondsuntildate", Value::integer(5)}, kNow), Value::missing());
  EXPECT_EQ(dateUtil({"other", "tomorrow"}, kNow), Value::missing());
  host::AppleEvent event;
  // A list without a date item gives no answer at all, where an unusable date gives missing.
  EXPECT_FALSE(handleAppleEvent_dateUtil({Value(List{"secondsuntildate"}), event}, kNow));
}

TEST_F(DateCommand, FarDatesSaturate) {
  // The year 2200 is more than five billion seconds away, beyond a 32-bit integer, so the answer
  // stops at the largest one.
  EXPECT_EQ(dateUtil({"secondsuntildate", "2200-01-01"}, kNow), Value::integer(INT32_MAX));
  // A count this large isn't capped like the date above; it is answered as missing.
  EXPECT_EQ(dateUtil({"secondsuntildate", "in 99999999999 weeks"}, kNow), Value::missing());
}

}  // namespace
}  // namespace lumetto::text
