// D-Bus values as script values: what a signal's arguments become when a notification
// carries them to the script.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>

#include "host/value.h"

namespace lumetto::platform::linux_desktop {

// Another process decides what a signal carries, so every dimension is capped; what lies
// beyond a cap is left out (a container too deep becomes missing value).
struct VariantLimits {
  std::size_t maxDepth = 32;             // nested containers, variants included
  std::size_t maxItems = 1000;           // children kept per list or record
  std::size_t maxTextBytes = 64 * 1024;  // per text
  std::size_t maxTotal = 100000;         // values and text bytes of the whole tree, together
};

// Booleans and integers keep their kind, doubles are reals, strings, object paths and
// signatures are texts (invalid UTF-8 replaced), dictionaries are records (keys as texts),
// other arrays and tuples are lists, a variant is its content, an empty maybe is missing.
host::Value valueFromVariant(GVariant* value, const VariantLimits& limits = {});

// Valid UTF-8, cut to at most `maxBytes` without splitting a character.
std::string validText(const char* bytes, std::size_t length, std::size_t maxBytes);

}  // namespace lumetto::platform::linux_desktop
