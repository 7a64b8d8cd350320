// The regular expression commands' operations: match, list of matches, captures, split and
// replace over ICU patterns.
#pragma once

#include <string_view>

#include "host/value.h"

namespace lumetto::text {

// One operation by its lower-cased sub-command name; `argument` is the fourth item (the
// empty text when absent). An invalid pattern or replacement template, and an unknown
// sub-command, answer missing value.
host::Value regexOperation(std::string_view subCommand, std::string_view subject,
                           std::string_view pattern, const host::Value& argument);

}  // namespace lumetto::text
