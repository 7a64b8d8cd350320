// Decimal arithmetic on digit strings: exact first, then one rounding. The operands have
// at most 38 digits, so the exact intermediates stay a few hundred digits at most.

#include "store/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace lumetto::store {

namespace {

// Decimal digits, most significant first, no sign.
using Digits = std::vector<std::uint8_t>;

// Zero ends up as an empty vector, as it does in digitsOf. Callers lean on this: compareMagnitude
// goes by length, and build takes an empty vector for zero.
void stripLeadingZeros(Digits& d) {
  auto first = std::find_if(d.begin(), d.end(), [](std::uint8_t x) { return x != 0; });
  d.erase(d.begin(), first);
}

Digits digitsOf(Decimal::Mantissa m) {
  Digits d;
  while (m) {
    d.push_back(std::uint8_t(m % 10));
    m /= 10;
  }
  std::reverse(d.begin(), d.end());
  return d;
}

// Length decides before any digit is read, so the answer holds only for operands without leading
// zeros: 9 is less than 1, 0.
int compareMagnitude(const Digits& a, const Digits& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Digits addMagnitude(const Digits& a, const Digits& b) {
  Digits out(std::max(a.size(), b.size()) + 1, 0);
  int carry = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    int x = carry;
    if (k < a.size()) x += a[a.size() - 1 - k];
    if (k < b.size()) x += b[b.size() - 1 - k];
    out[out.size() - 1 - k] = std::uint8_t(x % 10);
    carry = x / 10;
  }
  stripLeadingZeros(out);
  return out;
}

// a - b for a >= b.
Digits subtractMagnitude(const Digits& a, const Digits& b) {
  Digits out(a);
  int borrow = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    int x = int(out[out.size() - 1 - k]) - borrow - (k < b.size() ? b[b.size() - 1 - k] : 0);
    borrow = x < 0;
    out[out.size() - 1 - k] = std::uint8_t(x < 0 ? x + 10 : x);
  }
  stripLeadingZeros(out);
  return out;
}

// Digit i of a and digit j of b, counted from the top, meet in column i + j + 1; column 0 receives
// nothing but a carry. Carries wait for the second pass: 12 times 12 collects 0, 1, 4, 4. With 38
// digits a side a column stays within 38 * 81 = 3078.
Digits multiplyMagnitude(const Digits& a, const Digits& b) {
  std::vector<unsigned> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += unsigned(a[i]) * b[j];
  Digits out(acc.size(), 0);
  unsigned carry = 0;
  for (std::size_t k = acc.size(); k-- > 0;) {
    unsigned x = acc[k] + carry;
    out[k] = std::uint8_t(x % 10);
    carry = x / 10;
  }
  stripLeadingZeros(out);
  return out;
}

}  // namespace

// Rounds exact digits into a decimal; the one place where precision and range are applied.
class DecimalBuilder {
 public:
  // The order of the steps matters: rounding can create trailing zeros, and dropping those can
  // push the exponent past its maximum, which is handled last.
  static std::optional<Decimal> build(Digits d, long exponent, bool negative) {
    stripLeadingZeros(d);
    if (d.empty()) return Decimal();
    long drop = std::max<long>(0, long(d.size()) - Decimal::kMaxDigits);
    // Digits below the smallest exponent go too, rounded like the others.
    drop = std::max<long>(drop, Decimal::kMinExponent - exponent);
    if (drop > 0) {
      // drop can exceed the number of digits when the value is far below the smallest exponent;
      // the first dropped digit then counts as 0. For 5e-129 drop equals the length, so the 5
      // itself decides and the result is 1e-128, while 4e-129 gives nothing.
      std::uint8_t firstDropped = drop <= long(d.size()) ? d[d.size() - drop] : 0;
      std::size_t keep = drop < long(d.size()) ? d.size() - std::size_t(drop) : 0;
      d.erase(d.begin() + long(keep), d.end());
      exponent += drop;
      if (firstDropped >= 5) {
        // Nines turn to 0 until a digit can take the carry: 1, 9, 9 becomes 2, 0, 0. If none can,
        // or no digit was kept, k reaches 0 and a new leading 1 goes in.
        std::size_t k = d.size();
        while (k > 0 && d[k - 1] == 9) d[--k] = 0;
        if (k == 0)
          d.insert(d.begin(), 1);
        else
          ++d[k - 1];
        if (long(d.size()) > Decimal::kMaxDigits) {  // 999... became 1000...
          d.pop_back();
          ++exponent;
        }
      }
      stripLeadingZeros(d);
      if (d.empty()) return std::nullopt;  // too small to keep any digit
    }
    // 1500 with exponent 0 becomes 15 with exponent 2. Equality by fields and the hash depend on
    // this.
    while (!d.empty() && d.back() == 0) {
      d.pop_back();
      ++exponent;
    }
    if (exponent > Decimal::kMaxExponent) {
      // An exponent that is too high is traded for zeros: 1e130 is stored as 1000 with exponent
      // 127. 5e164 just fits with 38 digits; 5e165 would need 39 and gives nothing.
      long pad = exponent - Decimal::kMaxExponent;
      if (long(d.size()) + pad > Decimal::kMaxDigits) return std::nullopt;
      d.insert(d.end(), std::size_t(pad), 0);
      exponent = Decimal::kMaxExponent;
    }
    Decimal out;
    for (std::uint8_t x : d) out.mantissa_ = out.mantissa_ * 10 + x;
    out.exponent_ = std::int16_t(exponent);
    out.negative_ = negative;
    return out;
  }

  // Takes the parts without build's rounding or zero dropping, so operator== and hash agree with
  // other decimals only when the parts already have build's form.
  static Decimal fromParts(Decimal::Mantissa m, int exponent, bool negative) {
    Decimal out;
    out.mantissa_ = m;
    out.exponent_ = std::int16_t(exponent);
    out.negative_ = negative && m != 0;
    return out;
  }
};

Decimal Decimal::fromInteger(std::int64_t v) {
  // Negating in unsigned arithmetic also covers the smallest int64, whose magnitude has no signed
  // form. A 64-bit integer is well within 38 digits, so build returns a value and the dereference
  // below holds.
  std::uint64_t magnitude = v < 0 ? ~std::uint64_t(v) + 1 : std::uint64_t(v);
  return *DecimalBuilder::build(digitsOf(magnitude), 0, v < 0);
}

std::optional<Decimal> Decimal::fromDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  if (d == 0) return Decimal();
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  auto out = fromText(std::string_view(buf, std::size_t(r.ptr - buf)));
  // Only exact: a real below the range would otherwise round to a different value.
  if (out && out->toDouble() != d) return std::nullopt;
  return out;
}

std::optional<Decimal> Decimal::fromText(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  Digits digits;
  long exponent = 0;
  bool any = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (!digits.empty() || c != '0') digits.push_back(std::uint8_t(c - '0'));
      if (point) --exponent;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    long e = 0;
    bool expDigits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      expDigits = true;
      // Further digits are read but no longer counted, so e cannot overflow: 1e9999999999 is taken
      // as 1e999999, which build still refuses.
      if (e < 100000) e = e * 10 + (s[i] - '0');
    }
    if (!expDigits) return std::nullopt;
    exponent += expNegative ? -e : e;
  }
  if (i != s.size()) return std::nullopt;
  // Leading zeros after the point were skipped but still counted in the exponent.
  return DecimalBuilder::build(std::move(digits), exponent, negative);
}

std::optional<Decimal> Decimal::fromNumber(const host::Number& n) {
  if (n.kind == host::NumberKind::Decimal) {
    // The low half travels in a signed field; without the unsigned cast a set top bit would be
    // extended over the high half.
    Mantissa m = (Mantissa(n.decimalHigh) << 64) | Mantissa(std::uint64_t(n.i));
    return DecimalBuilder::fromParts(m, n.decimalExponent, n.decimalNegative);
  }
  if (!n.isReal()) return fromInteger(n.i);
  return fromDouble(n.d);
}

host::Number Decimal::toNumber() const {
  host::Number n;
  n.kind = host::NumberKind::Decimal;
  n.i = std::int64_t(std::uint64_t(mantissa_));
  n.decimalHigh = std::uint64_t(mantissa_ >> 64);
  n.decimalExponent = exponent_;
  n.decimalNegative = negative_;
  n.d = toDouble();
  return n;
}

std::string Decimal::toText() const {
  std::string digits;
  for (std::uint8_t d : digitsOf(mantissa_)) digits += char('0' + d);
  if (digits.empty()) return "0";
  std::string out = negative_ ? "-" : "";
  if (exponent_ >= 0) return out + digits + std::string(std::size_t(exponent_), '0');
  // The count of digits before the point. 15 with exponent -1 gives 1 and "1.5"; 3 with exponent
  // -6 gives -5, so five zeros follow "0.".
  long point = long(digits.size()) + exponent_;
  if (point > 0)
    return out + digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
  return out + "0." + std::string(std::size_t(-point), '0') + digits;
}

double Decimal::toDouble() const {
  if (mantissa_ == 0) return 0;
  std::string text;
  for (std::uint8_t d : digitsOf(mantissa_)) text += char('0' + d);
  // Reading digits and exponent as one text rounds once; converting the mantissa and then scaling
  // it by a power of ten could round twice.
  text += 'e' + std::to_string(exponent_);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);  // correctly rounded
  return negative_ ? -d : d;
}

std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) {
  // Appending zeros brings both operands to the smaller exponent without loss: 1.5 + 0.25 becomes
  // 150 + 25 at exponent -2.
  int e = std::min(a.exponent_, b.exponent_);
  Digits da = digitsOf(a.mantissa_), db = digitsOf(b.mantissa_);
  da.insert(da.end(), std::size_t(a.exponent_ - e), 0);
  db.insert(db.end(), std::size_t(b.exponent_ - e), 0);
  if (a.negative_ == b.negative_)
    return DecimalBuilder::build(addMagnitude(da, db), e, a.negative_);
  int c = compareMagnitude(da, db);
  if (c == 0) return Decimal();
  return c > 0 ? DecimalBuilder::build(subtractMagnitude(da, db), e, a.negative_)
               : DecimalBuilder::build(subtractMagnitude(db, da), e, b.negative_);
}

std::optional<Decimal> Decimal::subtract(const Decimal& a, const Decimal& b) {
  Decimal negated = b;
  negated.negative_ = !b.negative_ && !b.isZero();
  return add(a, negated);
}

std::optional<Decimal> Decimal::multiply(const Decimal& a, const Decimal& b) {
  if (a.isZero() || b.isZero()) return Decimal();
  return DecimalBuilder::build(multiplyMagnitude(digitsOf(a.mantissa_), digitsOf(b.mantissa_)),
                               long(a.exponent_) + b.exponent_, a.negative_ != b.negative_);
}

std::optional<Decimal> Decimal::divide(const Decimal& a, const Decimal& b) {
  if (b.isZero()) return std::nullopt;
  if (a.isZero()) return Decimal();
  Digits dividend = digitsOf(a.mantissa_), divisor = digitsOf(b.mantissa_);
  // Enough quotient digits for 38 kept and the first dropped one, which alone decides a
  // rounding half away from zero.
  long extra = long(kMaxDigits) + 1 - long(dividend.size()) + long(divisor.size());
  // For 1 / 3 extra is 39: the quotient is a 0 and 39 threes, of which build keeps 38 with
  // exponent -38.
  dividend.insert(dividend.end(), std::size_t(extra), 0);
  Digits quotient, remainder;
  for (std::uint8_t digit : dividend) {
    remainder.push_back(digit);
    // After an exact step the remainder is empty, and a 0 pushed onto it would mislead
    // compareMagnitude. The remainder is below the divisor before each new digit, so q stays at 9
    // or less.
    stripLeadingZeros(remainder);
    std::uint8_t q = 0;
    while (compareMagnitude(remainder, divisor) >= 0) {
      remainder = subtractMagnitude(remainder, divisor);
      ++q;
    }
    quotient.push_back(q);
  }
  return DecimalBuilder::build(std::move(quotient), long(a.exponent_) - b.exponent_ - extra,
                               a.negative_ != b.negative_);
}

int Decimal::compare(const Decimal& o) const {
  if (isZero() && o.isZero()) return 0;
  bool neg = negative_ && !isZero(), oneg = o.negative_ && !o.isZero();
  if (isZero()) return oneg ? 1 : -1;
  if (o.isZero()) return neg ? -1 : 1;
  if (neg != oneg) return neg ? -1 : 1;
  int sign = neg ? -1 : 1;
  auto digitCount = [](Mantissa m) {
    int n = 0;
    for (; m; m /= 10) ++n;
    return n;
  };
  int da = digitCount(mantissa_), db = digitCount(o.mantissa_);
  // Digit count plus exponent places the leading digit, so unequal sums settle the order at once.
  // 1.5 and 1.25 both give 1; 15 is then scaled to 150 and compared with 125. Scaling stops at the
  // longer length, so 38 digits are not exceeded.
  int adjusted = da + exponent_, oadjusted = db + o.exponent_;
  if (adjusted != oadjusted) return adjusted < oadjusted ? -sign : sign;
  Mantissa ma = mantissa_, mb = o.mantissa_;
  for (int k = da; k < db; ++k) ma *= 10;
  for (int k = db; k < da; ++k) mb *= 10;
  if (ma == mb) return 0;
  return ma < mb ? -sign : sign;
}

std::size_t Decimal::hashOf(Mantissa m, int exponent, bool negative) {
  std::uint64_t lo = std::uint64_t(m), hi = std::uint64_t(m >> 64);
  std::uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x632BE59BD9B4E019ull);
  // The cast holds a negative exponent to 16 bits, and the shift leaves bit 0 for the sign.
  h ^= (std::uint64_t(std::uint16_t(exponent)) << 1 | (negative ? 1 : 0)) * 0xC2B2AE3D27D4EB4Full;
  return std::size_t(h ^ (h >> 29));
}

}  // namespace lumetto::store
