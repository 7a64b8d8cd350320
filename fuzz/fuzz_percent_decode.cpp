// Any text decoded as a URL component in each encoding: missing or valid UTF-8, and what
// is encoded decodes back to the same text. The first byte picks the encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/encoding.h"
#include "text/url_component.h"

using namespace lumetto::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr TextEncoding kEncodings[] = {TextEncoding::UTF8, TextEncoding::UTF16,
                                                TextEncoding::EUCJP, TextEncoding::ShiftJIS,
                                                TextEncoding::JIS};
  TextEncoding encoding = kEncodings[data[0] % 5];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Script texts arrive as UTF-8; the escapes are what may hold anything.
  if (!decodeBytes(input, TextEncoding::UTF8)) return 0;
  if (auto decoded = decodeURIComponent(input, encoding)) {
    if (!decodeBytes(*decoded, TextEncoding::UTF8)) std::abort();
  }
  if (auto encoded = encodeURIComponent(input, encoding)) {
    auto back = decodeURIComponent(*encoded, encoding);
    if (!back) std::abort();
    // The Japanese encodings fold a few look-alike symbols; UTF-8 and UTF-16 do not.
    bool exact = encoding == TextEncoding::UTF8 || encoding == TextEncoding::UTF16;
    if (exact && input.find('+') == std::string::npos && *back != input) std::abort();
  }
  return 0;
}
