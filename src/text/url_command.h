// The URL and encoding command ("Text"/"URL_").
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"

namespace lumetto::text {

// (sub-command, subject, optional encoding name); nothing for fewer than two items.
std::optional<host::Value> handleAppleEvent_urlUtil(const host::CommandInput& input);
host::Value urlUtil(const host::List& args);

}  // namespace lumetto::text
