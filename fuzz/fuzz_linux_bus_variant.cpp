// Any serialised value a bus peer may send (a signal's arguments, a property): read into a
// script value within the limits, every text valid UTF-8.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/variant_values.h"

using namespace lumetto;

static void checkTexts(const host::Value& v) {
  if (const std::string* t = v.text()) {
    if (!g_utf8_validate(t->data(), gssize(t->size()), nullptr)) std::abort();
  } else if (const host::List* l = v.list()) {
    for (const auto& item : *l) checkTexts(item);
  } else if (const host::Record* r = v.record()) {
    for (const auto& [key, value] : r->entries()) {
      if (!g_utf8_validate(key.text.data(), gssize(key.text.size()), nullptr)) std::abort();
      checkTexts(value);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes are a serialised variant ("v"): its own type travels inside, as on the bus.
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* value =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARIANT, bytes, FALSE));
  g_bytes_unref(bytes);
  checkTexts(platform::linux_desktop::valueFromVariant(value));
  g_variant_unref(value);
  return 0;
}
