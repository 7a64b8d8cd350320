// Any bytes given to the JSON reader: an answer or nothing, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumetto::text::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
