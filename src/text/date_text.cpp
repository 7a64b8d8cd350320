// The date text front end: a few forms read by hand (ISO 8601, relative words, clock
// times), the rest by the locale's own date formats, always to the end of the text.
#include "text/date_text.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/value.h"

namespace lumetto::text {
namespace {

using platform::WallTime;

// 9.0e12 ms is 9.0e18 ns, just under the signed 64-bit limit of about 9.22e18, so the range is
// roughly 285 years either side of 1970.
constexpr double kMaxMillis = 9.0e12;  // the wall clock's nanoseconds stay in 64 bits

UDate toUDate(WallTime t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

std::optional<WallTime> fromUDate(UDate ms) {
  // NaN compares false with both bounds, so the finiteness test is what stops it. The bounds must
  // hold before the cast, which would otherwise overflow the clock's integer count.
  if (!std::isfinite(ms) || ms > kMaxMillis || ms < -kMaxMillis) return std::nullopt;
  return WallTime(std::chrono::duration_cast<platform::WallClock::duration>(
      std::chrono::duration<double, std::milli>(ms)));
}

// A calendar of the default locale and time zone, standing at the given moment, or null when ICU
// reports an error. Every caller has to test for null.
std::unique_ptr<icu::Calendar> calendarAt(UDate ms) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !cal) return nullptr;
  cal->setTime(ms, status);
  return U_SUCCESS(status) ? std::move(cal) : nullptr;
}

struct ClockTime {
  int hour = 0, minute = 0, second = 0;
  double fraction = 0;  // of a second
};

// A cursor over lower-cased text.
struct Reader {
  // Only a view: the text must outlive the reader. Copying a Reader is cheap, and the parsers do
  // it to remember a position they may return to.
  std::string_view s;
  std::size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  void skipSpace() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool literal(std::string_view word) {
    // i never passes s.size(), so substr cannot throw; near the end it gives a shorter piece that
    // simply fails to match.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  // A whole word: not followed by a letter.
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    std::size_t end = i + w.size();
    // Only a letter blocks the match: "todays" is not "today", but "at9:30" still gives "at" and
    // leaves the digits for the next read.
    if (end < s.size() && s[end] >= 'a' && s[end] <= 'z') return false;
    i = end;
    return true;
  }
  // Exactly `min`..`max` digits.
  std::optional<int> digits(int min, int max) {
    std::size_t start = i;
    while (i < s.size() && i - start < std::size_t(max) && s[i] >= '0' && s[i] <= '9') ++i;
    // Too few digits put the cursor back, so the caller can try another form. A longer run is cut
    // at max: digits(2, 2) on "123" gives 12 and leaves "3" unread.
    if (i - start < std::size_t(min)) {
      i = start;
      return std::nullopt;
    }
    int v = 0;
    std::from_chars(s.data() + start, s.data() + i, v);
    return v;
  }
};

// m must be 1 to 12, since it indexes the table directly. By the century rule 2000 is a leap year
// and 1900 is not.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "9:30", "9:30:15", "21:05", "9am", "9:30 pm", "noon", "midnight".
std::optional<ClockTime> readClockTime(Reader& r) {
  // Each failure puts the reader back here, so a refused text leaves the cursor where the caller
  // had it.
  Reader saved = r;
  if (r.word("noon")) return ClockTime{12, 0, 0, 0};
  if (r.word("midnight")) return ClockTime{0, 0, 0, 0};
  ClockTime t;
  auto h = r.digits(1, 2);
  if (!h) return std::nullopt;
  t.hour = *h;
  bool hasMinutes = false;
  if (r.literal(":")) {
    auto m = r.digits(2, 2);
    if (!m) return r = saved, std::nullopt;
    t.minute = *m;
    hasMinutes = true;
    if (r.literal(":")) {
      auto sec = r.digits(2, 2);
      if (!sec) return r = saved, std::nullopt;
      t.second = *sec;
    }
  }
  // Spaces are given up again when no am/pm marker follows them, so the cursor then stops right
  // after the digits.
  Reader beforeMarker = r;
  r.skipSpace();
  bool pm = r.word("pm") || r.word("p.m.");
  bool am = !pm && (r.word("am") || r.word("a.m."));
  if (am || pm) {
    if (t.hour < 1 || t.hour > 12) return r = saved, std::nullopt;
    // The remainder turns 12 into 0 before the pm shift: 12 am is 0, 12 pm is 12 and 9 pm is 21.
    t.hour = t.hour % 12 + (pm ? 12 : 0);
  } else {
    r = beforeMarker;
    // A bare number such as "9" is not a time; without a marker it needs minutes, and the hour
    // then runs from 0 to 23.
    if (!hasMinutes || t.hour > 23) return r = saved, std::nullopt;
  }
  if (t.minute > 59 || t.second > 59) return r = saved, std::nullopt;
  return t;
}

// Keeps the calendar's date and replaces its whole clock time, in the calendar's time zone. The
// milliseconds are zeroed because a calendar set from the current moment still carries them; the
// fraction is added afterwards.
std::optional<WallTime> atClockTime(icu::Calendar& cal, const ClockTime& t) {
  UErrorCode status = U_ZERO_ERROR;
  cal.set(UCAL_HOUR_OF_DAY, t.hour);
  cal.set(UCAL_MINUTE, t.minute);
  cal.set(UCAL_SECOND, t.second);
  cal.set(UCAL_MILLISECOND, 0);
  UDate ms = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(ms + t.fraction * 1000.0);
}

// YYYY-MM-DD, optionally with "T" or a space and hh:mm[:ss[.fff]], and "Z" or ±hh[:mm].
std::optional<WallTime> readISO8601(std::string_view s) {
  Reader r{s};
  auto y = r.digits(4, 4);
  if (!y || !r.literal("-")) return std::nullopt;
  auto mo = r.digits(2, 2);
  if (!mo || !r.literal("-")) return std::nullopt;
  auto d = r.digits(2, 2);
  // The month is checked before daysInMonth is called, because it becomes a table index there.
  if (!d || *mo < 1 || *mo > 12 || *d < 1 || *d > daysInMonth(*y, *mo)) return std::nullopt;
  ClockTime t;
  // Empty means that no zone was written and the time is local; 0 means UTC.
  std::optional<int> offsetMinutes;
  if (!r.atEnd()) {
    // The caller has lower-cased the text, so the "T" and "Z" of the standard arrive as "t" and
    // "z".
    if (!r.literal("t") && !r.literal(" ")) return std::nullopt;
    auto h = r.digits(2, 2);
    if (!h || !r.literal(":")) return std::nullopt;
    auto mi = r.digits(2, 2);
    if (!mi) return std::nullopt;
    t.hour = *h, t.minute = *mi;
    if (r.literal(":")) {
      auto sec = r.digits(2, 2);
      if (!sec) return std::nullopt;
      t.second = *sec;
      if (r.literal(".") || r.literal(",")) {
        std::size_t start = r.i;
        while (!r.atEnd() && r.s[r.i] >= '0' && r.s[r.i] <= '9') ++r.i;
        if (r.i == start) return std::nullopt;
        double scale = 0.1;
        // Each digit weighs a tenth of the one before: "25" gives 2 * 0.1 + 5 * 0.01 = 0.25.
        // Digits after the ninth are accepted but add nothing.
        for (std::size_t k = start; k < r.i && k < start + 9; ++k, scale /= 10)
          t.fraction += (r.s[k] - '0') * scale;
      }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (r.literal("z")) {
      offsetMinutes = 0;
    } else if (!r.atEnd() && (r.s[r.i] == '+' || r.s[r.i] == '-')) {
      int sign = r.s[r.i++] == '-' ? -1 : 1;
      auto oh = r.digits(2, 2);
      if (!oh) return std::nullopt;
      r.literal(":");
      auto om = r.atEnd() ? std::optional<int>(0) : r.digits(2, 2);
      if (!om || *oh > 23 || *om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-05:30" gives -330.
      offsetMinutes = sign * (*oh * 60 + *om);
    }
    if (!r.atEnd()) return std::nullopt;
  }
  if (offsetMinutes) {
    using namespace std::chrono;
    sys_days day{year{*y} / month{unsigned(*mo)} / std::chrono::day{unsigned(*d)}};
    // Local time minus its offset is UTC: 10:00 with +02:00 becomes 10 hours minus 120 minutes,
    // 08:00. The minutes may go negative, and the sum then moves to the previous day.
    auto moment = day + hours{t.hour} + minutes{t.minute - *offsetMinutes} + seconds{t.second};
    return WallTime(duration_cast<platform::WallClock::duration>(moment.time_since_epoch() +
                                                                 duration<double>(t.fraction)));
  }
  auto cal = calendarAt(0);
  if (!cal) return std::nullopt;
  // Clearing drops the fields of the starting moment, so only those set below count. ICU months
  // start at 0, hence the subtraction; a text without a time keeps the zeros of ClockTime and
  // means midnight.
  cal->clear();
  cal->set(UCAL_EXTENDED_YEAR, *y);
  cal->set(UCAL_MONTH, *mo - 1);
  cal->set(UCAL_DATE, *d);
  return atClockTime(*cal, t);
}

// "now", "today"/"tomorrow"/"yesterday" [["at"] time], a time alone, "in N units",
// "N units ago".
std::optional<WallTime> readRelative(std::string_view s, WallTime now) {
  const UDate nowMs = toUDate(now);
  Reader r{s};
  if (r.word("now")) return r.atEnd() ? std::optional<WallTime>(now) : std::nullopt;

  auto offsetBy = [&](double amount, std::string_view unit) -> std::optional<WallTime> {
    static const std::pair<std::string_view, double> kUnits[] = {
        {"seconds", 1},  {"second", 1},  {"secs", 1},       {"sec", 1},      {"minutes", 60},
        {"minute", 60},  {"mins", 60},   {"min", 60},       {"hours", 3600}, {"hour", 3600},
        {"days", 86400}, {"day", 86400}, {"weeks", 604800}, {"week", 604800}};
    for (const auto& [name, seconds] : kUnits) {
      if (unit != name) continue;
      // Stays 0 for units shorter than a day. Two weeks give 2 * 604800 / 86400 = 14 days and take
      // the calendar path; 1.5 days is not whole and is added below as 129600 seconds. The 1e7
      // limit keeps the cast to int32_t in range.
      double days = seconds >= 86400 ? amount * seconds / 86400 : 0;
      // Whole days move the calendar (the wall-clock time stays across a clock change).
      if (days != 0 && days == std::floor(days) && std::fabs(days) < 1e7) {
        auto cal = calendarAt(nowMs);
        if (!cal) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        cal->add(UCAL_DATE, int32_t(days), status);
        UDate ms = cal->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return fromUDate(ms);
      }
      return fromUDate(nowMs + amount * seconds * 1000.0);
    }
    return std::nullopt;
  };
  auto readAmount = [](Reader& rd) -> std::optional<double> {
    std::size_t start = rd.i;
    while (!rd.atEnd() && ((rd.s[rd.i] >= '0' && rd.s[rd.i] <= '9') || rd.s[rd.i] == '.')) ++rd.i;
    double v = 0;
    auto [end, ec] = std::from_chars(rd.s.data() + start, rd.s.data() + rd.i, v);
    // The number must use up the whole run of digits and dots, so "1.2.3" is refused where
    // from_chars stops at the second dot.
    if (rd.i == start || ec != std::errc() || end != rd.s.data() + rd.i) return std::nullopt;
    if (std::fabs(v) > 1e12) return std::nullopt;
    return v;
  };
  auto readUnit = [](Reader& rd) {
    std::size_t start = rd.i;
    while (!rd.atEnd() && rd.s[rd.i] >= 'a' && rd.s[rd.i] <= 'z') ++rd.i;
    return rd.s.substr(start, rd.i - start);
  };

  if (r.word("in")) {
    r.skipSpace();
    auto amount = readAmount(r);
    if (!amount) return std::nullopt;
    r.skipSpace();
    std::string_view unit = readUnit(r);
    if (!r.atEnd()) return std::nullopt;
    return offsetBy(*amount, unit);
  }
  {
    // Tried on a copy, because a time such as "9:30" also starts with a number; when "ago" is
    // missing, r still stands at the start for the clock time below.
    Reader a = r;
    if (auto amount = readAmount(a)) {
      a.skipSpace();
      std::string_view unit = readUnit(a);
      a.skipSpace();
      if (!unit.empty() && a.word("ago") && a.atEnd()) return offsetBy(-*amount, unit);
    }
  }

  int dayOffset = 0;
  bool dayWord = true;
  if (r.word("today")) {
  } else if (r.word("tomorrow")) {
    dayOffset = 1;
  } else if (r.word("yesterday")) {
    dayOffset = -1;
  } else {
    dayWord = false;
  }
  auto cal = calendarAt(nowMs);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Moving the calendar's date rather than adding 24 hours keeps the time of day across a clock
  // change.
  if (dayOffset) cal->add(UCAL_DATE, dayOffset, status);
  if (U_FAILURE(status)) return std::nullopt;
  r.skipSpace();
  if (r.atEnd()) {
    // Without a day word, nothing has been read at all.
    if (!dayWord) return std::nullopt;
    UDate ms = cal->getTime(status);
    return U_SUCCESS(status) ? fromUDate(ms) : std::nullopt;
  }
  if (dayWord) {
    if (r.literal(",")) r.skipSpace();
    if (r.word("at")) r.skipSpace();
  }
  auto t = readClockTime(r);
  r.skipSpace();
  if (!t || !r.atEnd()) return std::nullopt;
  return atClockTime(*cal, *t);
}

// Date formats of the user's locale, and a few written the same way everywhere.
std::vector<std::unique_ptr<icu::DateFormat>> dateFormats() {
  // The order matters: readLocaleForms takes the first format that fits. Entries may be null,
  // which the caller skips.
  std::vector<std::unique_ptr<icu::DateFormat>> out;
  using DF = icu::DateFormat;
  for (auto style : {DF::kFull, DF::kLong, DF::kMedium, DF::kShort})
    out.emplace_back(DF::createDateInstance(style));
  for (const char16_t* pattern : {u"y-M-d", u"y/M/d"}) {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), status);
    if (U_SUCCESS(status)) out.emplace_back(std::move(f));
  }
  for (auto style : {DF::kFullRelative, DF::kShortRelative})
    out.emplace_back(DF::createDateInstance(style));
  return out;
}

std::vector<std::unique_ptr<icu::DateFormat>> timeFormats() {
  std::vector<std::unique_ptr<icu::DateFormat>> out;
  using DF = icu::DateFormat;
  for (auto style : {DF::kFull, DF::kLong, DF::kMedium, DF::kShort})
    out.emplace_back(DF::createTimeInstance(style));
  return out;
}

// A clock time in one of the locale's time formats, to the end of the text.
std::optional<ClockTime> readLocaleTime(const icu::UnicodeString& text) {
  for (auto& f : timeFormats()) {
    if (!f) continue;
    f->setLenient(false);
    auto cal = calendarAt(0);
    if (!cal) return std::nullopt;
    // A fresh, cleared calendar for each format keeps the fields of a failed parse from leaking
    // into the next try.
    cal->clear();
    cal->setLenient(false);  // the calendar given to parse decides, not the format
    icu::ParsePosition pos(0);
    f->parse(text, *cal, pos);
    // A format that reads only the beginning of the text does not count.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != text.length()) continue;
    UErrorCode status = U_ZERO_ERROR;
    ClockTime t{cal->get(UCAL_HOUR_OF_DAY, status), cal->get(UCAL_MINUTE, status),
                cal->get(UCAL_SECOND, status), 0};
    if (U_SUCCESS(status)) return t;
  }
  return std::nullopt;
}

// The locale's formats: a date, a date and a time, or a time alone (today).
std::optional<WallTime> readLocaleForms(const icu::UnicodeString& text, WallTime now) {
  const UDate nowMs = toUDate(now);
  auto dates = dateFormats();
  for (auto& f : dates) {
    if (!f) continue;
    f->setLenient(false);
    auto cal = calendarAt(nowMs);
    if (!cal) return std::nullopt;
    cal->clear();
    cal->setLenient(false);  // the calendar given to parse decides, not the format
    icu::ParsePosition pos(0);
    f->parse(text, *cal, pos);
    // Unlike in readLocaleTime, a partial parse is fine here, since a time may follow the date.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() == 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    // The non-lenient calendar reports impossible fields here instead of rolling them over, and
    // the next format gets its turn.
    UDate day = cal->getTime(status);
    if (U_FAILURE(status)) continue;
    auto dayCal = calendarAt(day);
    if (!dayCal) continue;
    // The rest, when there is one, is a time of that day.
    icu::UnicodeString restText = text.tempSubString(pos.getIndex());
    std::string rest;
    restText.toUTF8String(rest);
    rest = host::lowercase(rest);
    Reader r{rest};
    r.skipSpace();
    // The calendar was cleared before the parse, so a format that sets no time leaves midnight.
    if (r.atEnd()) return fromUDate(day);
    if (r.literal(",")) r.skipSpace();
    if (r.word("at")) r.skipSpace();
    auto t = readClockTime(r);
    r.skipSpace();
    if (t && r.atEnd()) return atClockTime(*dayCal, *t);
    if (auto localeTime = readLocaleTime(icu::UnicodeString::fromUTF8(rest.substr(r.i))))
      return atClockTime(*dayCal, *localeTime);
  }
  if (auto t = readLocaleTime(text)) {
    if (auto today = calendarAt(nowMs)) return atClockTime(*today, *t);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WallTime> dateWithNaturalLanguageString(std::string_view text, WallTime now) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.trim();
  // The limit counts UTF-16 units after trimming.
  if (u.isEmpty() || u.length() > 200) return std::nullopt;
  std::string trimmed;
  u.toUTF8String(trimmed);
  std::string lower = host::lowercase(trimmed);
  // The strict forms come first, and what they refuse falls through: "2024-5-3" lacks the
  // two-digit month and ends at the "y-M-d" pattern. They read the lower-cased copy, while the
  // locale formats get the text in its own letter case.
  if (auto iso = readISO8601(lower)) return iso;
  if (auto relative = readRelative(lower, now)) return relative;
  return readLocaleForms(u, now);
}

}  // namespace lumetto::text
