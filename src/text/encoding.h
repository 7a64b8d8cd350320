// The text encodings scripts name for URL components, and conversion that stops at the
// first character or byte an encoding cannot carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetto::text {

enum class TextEncoding { UTF8, UTF16, EUCJP, ShiftJIS, JIS, Invalid };

// Names are compared in lower case; the empty name is UTF-8; unknown names are Invalid.
TextEncoding encodingNamed(std::string_view name);

// UTF-8 text to the encoding's bytes. UTF-16 is a byte-order mark and little-endian
// units; JIS is raw JIS X 0208 (two bytes 0x21..0x7E per character, nothing else).
std::optional<std::string> encodeText(std::string_view utf8, TextEncoding encoding);
// The encoding's bytes to UTF-8 text. UTF-16 follows its byte-order mark and is
// little-endian without one.
std::optional<std::string> decodeBytes(std::string_view bytes, TextEncoding encoding);

}  // namespace lumetto::text
