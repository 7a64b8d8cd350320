// Dates as people type them: relative words, times, dates with or without a time in
// the user's locale, and ISO 8601; in the user's calendar and time zone.
#pragma once

#include <optional>
#include <string_view>

#include "platform/run_loop.h"

namespace lumetto::text {

// Nothing unless the whole text reads as one date. "now", "today", "tomorrow" and
// "yesterday" (any letter case, optionally with a time) keep the current time of day
// unless a time is given; a date without a time is its midnight; a time alone is today.
// "in 5 minutes" and "2 hours ago" count from now.
std::optional<platform::WallTime> dateWithNaturalLanguageString(std::string_view text,
                                                                platform::WallTime now);

}  // namespace lumetto::text
