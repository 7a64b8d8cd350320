// The record operations: one engine that applies a named operation to a record in place
// and gives an optional result. Key arguments that are not text become their text form,
// and an operation that would put a text key into a record with code keys changes
// nothing: such a record could never reach the script again.
#pragma once

#include <optional>
#include <string_view>

#include "host/value.h"

namespace lumetto::store {

// Lower-cases `name` itself.
std::optional<host::Value> handleNSMutableDictionary(host::Record& record, std::string_view name,
                                                     const host::Value& v1, const host::Value& v2);

}  // namespace lumetto::store
