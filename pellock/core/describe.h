#pragma once

#include <glib.h>

#include <cstddef>
#include <string>

namespace pellock {

// Another process decides what a signal carries, so every dimension of the text is capped.
struct DescribeLimits {
  std::size_t max_depth = 32;           // nested containers, variants included
  std::size_t max_items = 1000;         // children shown per list or record
  std::size_t max_string_bytes = 4096;  // per text or byte string
  std::size_t max_total_bytes = 64 * 1024;
};

// Renders a value in the style of a property-list description: records in braces with sorted
// keys, lists (arrays and tuples) in parentheses, texts quoted unless made only of letters,
// digits, '.' and '_', numbers plain, booleans as 1 and 0, byte strings as <hex>.
std::string describe_variant(GVariant* value, const DescribeLimits& limits = {});

}  // namespace pellock
