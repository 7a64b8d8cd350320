// The date command ("Date"/"Util"): seconds until a date given as text or time record.
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"
#include "platform/run_loop.h"

namespace lumetto::text {

// (sub-command, date); nothing for fewer than two items.
std::optional<host::Value> handleAppleEvent_dateUtil(const host::CommandInput& input,
                                                     platform::WallTime now);
host::Value dateUtil(const host::List& args, platform::WallTime now);

}  // namespace lumetto::text
