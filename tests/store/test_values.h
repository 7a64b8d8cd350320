// Short spellings of script values for the store's tables of cases.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include "host/value.h"
#include "store/decimal.h"

namespace lumetto::host {
// Builds script values from plain C++ literals, so that a table row stays short, and prints them
// in test failures as describe() words them. PrintTo sits in the namespace of Value because
// GoogleTest finds it there by argument-dependent lookup.
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace lumetto::host

namespace lumetto::store::testing {

using host::List;
using host::Record;
using host::Value;

inline Value n(long long v) {
  return Value::integer(v);
}
inline Value r(double v) {
  return Value::real(v);
}
// The text must be a valid decimal, as the parse result is dereferenced directly.
inline Value dec(const char* text) {
  return Value(Decimal::fromText(text)->toNumber());
}
inline Value L(std::initializer_list<Value> items) {
  return Value(List(items));
}
inline Value R(std::initializer_list<std::pair<const char*, Value>> entries) {
  Record rec;
  for (const auto& [k, v] : entries) rec.set(std::string(k), v);
  return Value(std::move(rec));
}
inline const Value kMissing = Value::missing();

}  // namespace lumetto::store::testing
