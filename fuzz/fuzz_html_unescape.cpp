// Any text through the HTML escapes: escaping then unescaping gives the text back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/url_component.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string escaped = lumetto::text::htmlSpecialChars(text);
  if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
  if (lumetto::text::decodeHtmlSpecialChars(escaped) != text) std::abort();
  lumetto::text::decodeHtmlSpecialChars(text);
  return 0;
}
