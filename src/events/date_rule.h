// The date rule of at-time records: a time record and the current moment give the next
// matching moment, in the user's calendar and time zone.
#pragma once

#include "host/value.h"
#include "platform/run_loop.h"

namespace lumetto::events {

// `lowercasedTimeRecord` holds any of second, minute, hour, day, month, year (integer
// readings). Fields left out keep their value from `now`; the largest of second..month
// given picks a step that is added once when the date would lie before `now`; a year
// fixes the date as it is. Steps keep the wall-clock time across daylight-saving changes.
platform::WallTime nextDateFromDictionary(const host::Record& lowercasedTimeRecord,
                                          platform::WallTime now);

}  // namespace lumetto::events
