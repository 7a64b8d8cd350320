// A URL query split into names and values, as scripts receive it.
#pragma once

#include <string_view>

#include "host/value.h"

namespace lumetto::text {

// Pairs are split at "&", each pair at its first "=" only (so values keep later "="
// such as base64 padding); a pair without "=" is skipped. Names and values are decoded
// ("+" a space, escapes as UTF-8; an escape that is not UTF-8 keeps its raw text).
// The record maps each name to the list of its values in the order they occur.
host::Record queryComponents(std::string_view query);

}  // namespace lumetto::text
