// The text utility command's operations as plain functions: case changes in the root
// locale, the checked printf formats, and the readings they share with the other commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace lumetto::text {

// The text a command reads from a value: a text as it is, a number as its decimal text;
// nothing for lists, records and codes.
std::optional<std::string> textReading(const host::Value& v);

// A value read as a double: numbers as they are, texts by their leading decimal number
// (0 when there is none), locale-free.
double doubleReading(const host::Value& v);

std::string lowercaseString(std::string_view utf8);
std::string uppercaseString(std::string_view utf8);
// Every word's first letter in title case, all other letters in lower case.
std::string capitalizedString(std::string_view utf8);

enum class FormatKind { Integer, Floating };

// A script's format holding exactly one conversion of the given kind (flags, width and
// precision allowed, "%%" anywhere); nothing for any other format, so no argument that was
// not supplied is ever read. Output is locale-free.
std::optional<std::string> printfInt(std::string_view format, std::int32_t value);
std::optional<std::string> printfDouble(std::string_view format, double value);
// Whether the format would be accepted for the kind (the check alone, for fuzzing).
bool isAcceptedFormat(std::string_view format, FormatKind kind);

}  // namespace lumetto::text
