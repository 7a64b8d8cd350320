// The path and file command ("Text"/"Path"): path texts and file operations.
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"

namespace lumetto::text {

// (sub-command, path, optional argument); nothing for fewer than two items.
std::optional<host::Value> handleAppleEvent_pathUtil(const host::CommandInput& input);
host::Value pathUtil(const host::List& args);

}  // namespace lumetto::text
