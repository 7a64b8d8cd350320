// URL components for scripts: percent encoding in a named encoding, the five HTML
// escapes, and a URL taken apart into a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"
#include "text/encoding.h"

namespace lumetto::text {

// Letters, digits and - _ . ! ~ * ' ( ) stay; every run of other characters becomes the
// bytes of the encoding, each as "%XX". Nothing when the encoding cannot carry the text.
std::optional<std::string> encodeURIComponent(std::string_view text, TextEncoding encoding);
// "+" becomes a space, then each run of escapes is read in the encoding. Nothing when an
// escape is malformed or its bytes are no text in the encoding.
std::optional<std::string> decodeURIComponent(std::string_view text, TextEncoding encoding);

std::string htmlSpecialChars(std::string_view text);
std::string decodeHtmlSpecialChars(std::string_view text);

// The URL record (absoluteString ... queryRecord, URL), absent parts as missing value;
// nothing when the text is no valid URL.
std::optional<host::Record> parseURL(std::string_view text);

}  // namespace lumetto::text
