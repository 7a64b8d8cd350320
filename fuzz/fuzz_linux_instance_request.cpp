// Any bytes another launch sends the running applet: refused, or a request whose items are
// valid UTF-8, within the bounds, that encodes back to a message read the same way.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/single_instance.h"

using namespace lumetto::platform::linux_desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = decodeInstanceRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  if (request->items.size() > kMaxInstanceMessageItems) std::abort();
  for (const auto& item : request->items)
    if (!g_utf8_validate(item.data(), gssize(item.size()), nullptr)) std::abort();
  // Replaced bytes can make the message longer than a message may be; else it reads back.
  std::string encoded = encodeInstanceRequest(*request);
  if (encoded.size() > kMaxInstanceMessageBytes) return 0;
  auto again = decodeInstanceRequest(encoded);
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
