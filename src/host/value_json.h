// Script values as JSON that people can read and that keeps every value kind exact:
// texts are strings, 32-bit integers and 64-bit reals are plain numbers, lists are
// arrays, records with text keys are objects. Everything else is a one-key object
// whose key starts with "@" ({"@code": "msng"}, {"@int64": "123"}, {"@decimal": "0.1"},
// {"@null": true} ...);
// a record label that starts with "@" is written with one more "@" in front, and a code
// key as "@code:abcd".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/value.h"

namespace lumetto::host {

nlohmann::json valueToJson(const Value& v);
std::optional<Value> valueFromJson(const nlohmann::json& j);

}  // namespace lumetto::host
