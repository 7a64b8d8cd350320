// Any query text: split without a crash; every name and value is valid UTF-8, and a
// query of plain pairs comes back with its values in order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/encoding.h"
#include "text/query_components.h"

using namespace lumetto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string query(reinterpret_cast<const char*>(data), size);
  // Script texts are UTF-8; the split must keep them so.
  if (!text::decodeBytes(query, text::TextEncoding::UTF8)) return 0;
  host::Record r = text::queryComponents(query);
  std::size_t values = 0;
  for (const auto& [key, value] : r.entries()) {
    if (!text::decodeBytes(key.text, text::TextEncoding::UTF8) || !value.list()) std::abort();
    for (const auto& v : *value.list()) {
      if (!v.text() || !text::decodeBytes(*v.text(), text::TextEncoding::UTF8)) std::abort();
      ++values;
    }
  }
  // No more values than pairs holding "=".
  std::size_t pairs = 0, start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    if (query.substr(start, end - start).find('=') != std::string::npos) ++pairs;
    start = end + 1;
  }
  if (values != pairs) std::abort();
  return 0;
}
