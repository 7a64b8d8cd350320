// Any bytes given to the XML reader, flattening included: an answer or nothing, never a
// crash, a hang or an entity expanded.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/value.h"
#include "text/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto v = lumetto::text::parseXML(doc);
  // Nothing is expanded, so the answer can never be much larger than the document.
  if (v && lumetto::host::describe(*v).size() > 16 * size + 64) std::abort();
  return 0;
}
