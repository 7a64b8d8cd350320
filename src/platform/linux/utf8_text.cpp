/*
 * Copies text that is already valid UTF-8 and has GLib repair anything else, freeing the string
 * GLib allocates for it.
 */
#include "platform/linux/utf8_text.h"

#include <glib.h>

namespace lumetto::platform::linux_desktop {

std::string validUtf8(std::string_view bytes) {
  if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

}  // namespace lumetto::platform::linux_desktop
