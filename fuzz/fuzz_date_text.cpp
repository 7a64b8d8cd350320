// Any text read as a typed date: nothing, or a moment the wall clock can hold.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/date_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto now = lumetto::platform::WallTime(std::chrono::seconds(1781078120));
  lumetto::text::dateWithNaturalLanguageString(text, now);
  return 0;
}
