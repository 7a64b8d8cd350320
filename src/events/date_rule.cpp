// The date rule over ICU's calendar: lenient fields, wall-clock steps.
#include "events/date_rule.h"

#include <unicode/calendar.h>
#include <unicode/ucal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace lumetto::events {
namespace {

// The wall clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
constexpr double kMaxMillis = 9.0e12;

UDate toUDate(platform::WallTime t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

platform::WallTime fromUDate(UDate ms) {
  if (std::isnan(ms)) ms = 0;
  if (ms > kMaxMillis) ms = kMaxMillis;
  if (ms < -kMaxMillis) ms = -kMaxMillis;
  return platform::WallTime(std::chrono::duration_cast<platform::WallClock::duration>(
      std::chrono::duration<double, std::milli>(ms)));
}

struct Fields {
  int32_t year, month, day, hour, minute, second;
};

// Date from components, as lenient as the calendar is: hour 25 or April 31 roll over.
// The era stays the current one, so a calendar with eras reads the year within it.
bool dateOf(icu::Calendar& cal, const Fields& f, UCalendarWallTimeOption repeated, UDate& out) {
  UErrorCode status = U_ZERO_ERROR;
  cal.setRepeatedWallTimeOption(repeated);
  cal.set(UCAL_YEAR, f.year);
  cal.set(UCAL_MONTH, f.month);
  cal.set(UCAL_DATE, f.day);
  cal.set(UCAL_HOUR_OF_DAY, f.hour);
  cal.set(UCAL_MINUTE, f.minute);
  cal.set(UCAL_SECOND, f.second);
  cal.set(UCAL_MILLISECOND, 0);
  out = cal.getTime(status);
  return U_SUCCESS(status);
}

}  // namespace

platform::WallTime nextDateFromDictionary(const host::Record& time, platform::WallTime now) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !cal) return now;
  cal->setLenient(true);

  const UDate nowMs = toUDate(now);
  cal->setTime(std::floor(nowMs / 1000.0) * 1000.0, status);
  Fields c{cal->get(UCAL_YEAR, status),   cal->get(UCAL_MONTH, status),
           cal->get(UCAL_DATE, status),   cal->get(UCAL_HOUR_OF_DAY, status),
           cal->get(UCAL_MINUTE, status), cal->get(UCAL_SECOND, status)};
  if (U_FAILURE(status)) return now;

  std::optional<UCalendarDateFields> step;
  if (const auto* v = time.find("second")) c.second = host::integerValue(*v), step = UCAL_MINUTE;
  if (const auto* v = time.find("minute")) c.minute = host::integerValue(*v), step = UCAL_HOUR;
  if (const auto* v = time.find("hour")) c.hour = host::integerValue(*v), step = UCAL_DATE;
  if (const auto* v = time.find("day")) c.day = host::integerValue(*v), step = UCAL_MONTH;
  if (const auto* v = time.find("month")) {
    // Months are counted from 1 by people and from 0 by the calendar.
    c.month = host::integerValue(*v) == INT32_MIN ? INT32_MIN : host::integerValue(*v) - 1;
    step = UCAL_YEAR;
  }
  const auto* year = time.find("year");
  if (year) c.year = host::integerValue(*year);

  // A wall-clock time met twice (the hour repeated when clocks go back) means its first
  // pass; the second one counts only once the first has gone by.
  UDate d = 0;
  if (!dateOf(*cal, c, UCAL_WALLTIME_FIRST, d)) return now;
  if (year || !step) return fromUDate(d);
  if (d >= nowMs) return fromUDate(d);
  UDate later = 0;
  if (dateOf(*cal, c, UCAL_WALLTIME_LAST, later) && later >= nowMs) return fromUDate(later);

  // The calendar's add keeps the wall-clock time for day, month and year steps, and pins
  // the 31st to the end of a shorter month.
  cal->add(*step, 1, status);
  UDate stepped = cal->getTime(status);
  if (U_FAILURE(status)) return fromUDate(d);
  return fromUDate(stepped);
}

}  // namespace lumetto::events
