// Percent escapes of URL components: the bytes they stand for, and their text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetto::text {

// Every "%XX" replaced by its byte; nothing when an escape is malformed ("%", "%4", "%zz").
std::optional<std::string> percentDecodedBytes(std::string_view text);

// For names and values of queries: "+" is a space, escapes are read as UTF-8, and an
// escape that is malformed or not part of valid UTF-8 keeps its raw text.
std::string decodeQueryText(std::string_view text);

// Bytes as "%XX" with upper-case digits, except letters, digits and - _ . ! ~ * ' ( ).
std::string percentEncodedBytes(std::string_view bytes);

}  // namespace lumetto::text
