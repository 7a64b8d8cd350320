// Equality, hashing and ordering of script values as the store's operations see them:
// texts by their characters, numbers by value whatever their kind (a text never equals a
// number), lists item by item, records key by key, codes by their 32 bits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace lumetto::store {

bool scriptEquals(const host::Value& a, const host::Value& b);
bool scriptEquals(const host::Record& a, const host::Record& b);
// Equal values hash alike: 1, 1.0, true and the decimal 1 share a hash.
std::size_t scriptHash(const host::Value& v);
// -1, 0 or 1 by numeric value; NaN after every other number and equal to itself.
int compareNumbers(const host::Number& a, const host::Number& b);

enum class TextOrder {
  Plain,                     // "compare": by UTF-16 code unit, letter case significant
  CaseInsensitive,           // "caseInsensitiveCompare"
  LocalizedCaseInsensitive,  // "localizedCaseInsensitiveCompare": the user's collation
  LocalizedStandard,         // "localizedStandardCompare": also digits by their value
};

// The order an order text names, compared exactly; nothing for any other value.
std::optional<TextOrder> textOrderNamed(const host::Value& name);
int compareTexts(std::string_view a, std::string_view b, TextOrder order);
// One total order over every value: by kind first (null, numbers, texts, codes, lists,
// records), then within the kind, texts by `order`.
int compareValues(const host::Value& a, const host::Value& b, TextOrder order);
// Stable; localized orders compare collation keys made once per text.
void sortValues(host::Value* first, host::Value* last, TextOrder order);

// A text as it is, a number in decimal (2.5, 3, 1 for true), anything else its
// descriptive text. Dictionary names and keys given as other values take this form.
std::string textForm(const host::Value& v);

}  // namespace lumetto::store
