// Any format text given to the checked printf: either refused, or formatted with exactly
// the one argument supplied. The first byte picks the kind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view format(reinterpret_cast<const char*>(data + 1), size - 1);
  bool integer = data[0] & 1;
  auto kind = integer ? lumetto::text::FormatKind::Integer : lumetto::text::FormatKind::Floating;
  bool accepted = lumetto::text::isAcceptedFormat(format, kind);
  auto out = integer ? lumetto::text::printfInt(format, -123456789)
                     : lumetto::text::printfDouble(format, -1.25e300);
  if (accepted != out.has_value()) std::abort();
  return 0;
}
