// The decimal number of the number operations: up to 38 significant digits times a power
// of ten from -128 to 127. Arithmetic is exact, then rounded once to 38 digits, half away
// from zero, so sums of values such as 0.1 stay exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace lumetto::store {

class Decimal {
 public:
  static constexpr int kMaxDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;
  using Mantissa = unsigned __int128;

  Decimal() = default;  // zero

  static Decimal fromInteger(std::int64_t v);
  // The shortest decimal text that reads back as the same double (0.1 is 0.1); nothing
  // for NaN, the infinities and reals outside the range.
  static std::optional<Decimal> fromDouble(double d);
  // "-12.5", "3e-7", "0.1E+2": rounded to 38 digits; nothing when malformed or out of range.
  static std::optional<Decimal> fromText(std::string_view text);
  // Every number kind: integers exactly, reals by fromDouble, decimals as they are.
  static std::optional<Decimal> fromNumber(const host::Number& n);

  // A number of kind Decimal carrying these digits and the nearest double.
  host::Number toNumber() const;
  // Plain notation, never an exponent: "0.1", "-250", "0.000003".
  std::string toText() const;
  double toDouble() const;

  bool isZero() const { return mantissa_ == 0; }
  bool isNegative() const { return negative_; }
  Mantissa mantissa() const { return mantissa_; }
  int exponent() const { return exponent_; }

  // Nothing when the result lies outside the range, and for division by zero.
  static std::optional<Decimal> add(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> subtract(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> multiply(const Decimal& a, const Decimal& b);
  static std::optional<Decimal> divide(const Decimal& a, const Decimal& b);

  // -1, 0 or 1 by value.
  int compare(const Decimal& o) const;
  // Every value has one form (trailing zeros dropped), so equal values compare equal here.
  bool operator==(const Decimal&) const = default;
  std::size_t hash() const { return hashOf(mantissa_, exponent_, negative_); }
  // The hash of the value with these parts, for callers that form them without a Decimal.
  static std::size_t hashOf(Mantissa m, int exponent, bool negative);

 private:
  friend class DecimalBuilder;
  Mantissa mantissa_ = 0;
  std::int16_t exponent_ = 0;
  bool negative_ = false;
};

}  // namespace lumetto::store
