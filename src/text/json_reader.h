// Reading a JSON document straight into script values.
#pragma once

#include <optional>
#include <string_view>

#include "host/value.h"

namespace lumetto::text {

// Nesting deeper than this fails the whole document.
constexpr int kMaxJSONDepth = 512;

// Strict JSON: the top level is an object or an array, nothing follows it. Objects become
// records keyed as written (a repeated name keeps its last value), arrays lists, integers
// that fit 64 bits 64-bit integers, other numbers 64-bit reals, true and false the byte
// numbers 1 and 0, null Null. Nothing for any failure.
std::optional<host::Value> parseJSON(std::string_view document);

}  // namespace lumetto::text
