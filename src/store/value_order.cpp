// Equality, hashing and the orders of the store's operations.

#include "store/value_order.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "store/decimal.h"

namespace lumetto::store {

using host::Value;

namespace {

// Decides when two script values are equal, how they hash and which comes first. Equality and
// ordering check the kinds first, which is what lets the later code read the second value as the
// kind of the first; lists and records are then walked recursively. Numbers of different kinds
// meet as decimals, and texts go through one of four comparisons, two of which share ICU collators
// made on first use. sortValues relies on compareValues, except that two texts in a localized
// order are compared by keys prepared beforehand. Hashing has to change together with equality,
// since equal values must hash alike.
int sign(int c) {
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
template <class T>
int threeWay(const T& a, const T& b) {
  // Uses only "<", so a NaN would look equal to every number; compareNumbers deals with NaN before
  // it calls this.
  return a < b ? -1 : b < a ? 1 : 0;
}

// --- texts -------------------------------------------------------------------

// One code point at `i` (an invalid byte stands for itself).
char32_t decodeAt(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte tell how many bytes follow; -1 marks a byte that cannot start
  // a character.
  int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  if (extra <= 0) return c;
  // Keeps the payload bits of the first byte. For C3 A9 one byte follows: C3 & 1F gives 3, and (3
  // << 6) | 29 gives E9, all in hex.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + std::size_t(k) >= s.size()) return c;
    unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((cc & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return cp;
}

// Code points ranked as their UTF-16 code units order them: U+E000..U+FFFF after the
// supplementary planes, whose surrogates come first.
std::uint32_t utf16Rank(char32_t cp) {
  // U+FFFD becomes 0x11FFFD and so ranks after U+1F600, whose first UTF-16 unit is D83D.
  return cp >= 0xE000 && cp <= 0xFFFF ? std::uint32_t(cp) + 0x110000 : std::uint32_t(cp);
}

int comparePlain(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // Finds the first differing byte, then steps back to the start of its character, which is at the
  // same place in both texts because all earlier bytes agree. C3 A9 and C3 A8 differ at byte 1;
  // from byte 0 they decode to E9 and E8, so the first text is the greater.
  std::size_t i =
      std::size_t(std::mismatch(a.begin(), a.begin() + long(n), b.begin()).first - a.begin());
  // One text is the beginning of the other, so the shorter comes first and equal lengths mean
  // equal texts.
  if (i == n) return threeWay(a.size(), b.size());
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  int c = threeWay(utf16Rank(decodeAt(a, i)), utf16Rank(decodeAt(b, i)));
  // Different bytes can decode to the same number: a lone invalid byte E9 and the pair C3 A9 both
  // give E9. The raw bytes then decide, so that only identical texts compare as 0.
  return c ? c : sign(a.compare(b));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int compareCaseInsensitive(std::string_view a, std::string_view b) {
  // Plain ASCII needs no conversion to UTF-16. Folding to lower case, not upper, settles where the
  // characters between "Z" and "a" go: "_" (5F) comes before "a" (61) and so before "A" too.
  if (isAscii(a) && isAscii(b)) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = lower(a[i]), y = lower(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return threeWay(a.size(), b.size());
  }
  icu::UnicodeString ua =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), int32_t(a.size())));
  icu::UnicodeString ub =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), int32_t(b.size())));
  // Full case folding can change the length of a text: "straße" and "STRASSE" compare as 0.
  return sign(ua.caseCompare(ub, U_FOLD_CASE_DEFAULT));
}

// The user's collation, letter case ignored; `numeric` also orders runs of digits by value.
UCollator* collator(bool numeric) {
  struct Closer {
    void operator()(UCollator* c) const { ucol_close(c); }
  };
  auto make = [](bool digitsByValue) {
    UErrorCode status = U_ZERO_ERROR;
    // Without a chosen locale (C, POSIX) ICU's POSIX collation is plain ASCII order; the
    // root collation is what a user without preferences expects.
    std::string locale = uloc_getDefault();
    if (locale.rfind("en_US_POSIX", 0) == 0 || locale == "c" || locale == "C") locale.clear();
    UCollator* c = ucol_open(locale.c_str(), &status);
    // A locale that ICU cannot open falls back to the root collation. If that fails too the result
    // is null, which callers have to check.
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      c = ucol_open("", &status);
    }
    if (!c) return std::unique_ptr<UCollator, Closer>();
    // Secondary strength looks at letters and accents but not at case: "a" equals "A" and differs
    // from "á".
    ucol_setStrength(c, UCOL_SECONDARY);
    if (digitsByValue) ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    return std::unique_ptr<UCollator, Closer>(c);
  };
  // Both are made once, on the first call, so a later change of the default locale has no effect.
  // These statics own the collators; a caller must not close the pointer it gets.
  static const auto plain = make(false);
  static const auto digits = make(true);
  return numeric ? digits.get() : plain.get();
}

int compareCollated(std::string_view a, std::string_view b, bool numeric) {
  UCollator* c = collator(numeric);
  if (!c) return compareCaseInsensitive(a, b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r =
      ucol_strcollUTF8(c, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
  if (U_FAILURE(status)) return compareCaseInsensitive(a, b);
  int out = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  // The file browser's order never calls two different names equal.
  if (out == 0 && numeric) out = comparePlain(a, b);
  return out;
}

std::string sortKey(std::string_view text, bool numeric) {
  UCollator* c = collator(numeric);
  if (!c) return std::string(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // Starts with four bytes for each UTF-16 unit plus 16, so 56 bytes for ten units. When that is
  // too small, ICU returns the size it needs and the second call fills a buffer of that size.
  std::string key(std::size_t(u.length()) * 4 + 16, '\0');
  int32_t n = ucol_getSortKey(c, u.getBuffer(), u.length(), reinterpret_cast<uint8_t*>(key.data()),
                              int32_t(key.size()));
  if (n > int32_t(key.size())) {
    key.assign(std::size_t(n), '\0');
    n = ucol_getSortKey(c, u.getBuffer(), u.length(), reinterpret_cast<uint8_t*>(key.data()),
                        int32_t(key.size()));
  }
  key.resize(n > 0 ? std::size_t(n - 1) : 0);  // without the terminating zero
  return key;
}

// --- numbers -----------------------------------------------------------------

bool isNaN(const host::Number& n) {
  return n.kind != host::NumberKind::Decimal && n.isReal() && std::isnan(n.d);
}

// Strips trailing zeros so that a value has one mantissa and one exponent: 1200 becomes 12 and 2.
// The hash goes through Decimal so that an integer and an equal decimal can meet in the same one.
std::size_t integerHash(std::int64_t v) {
  bool negative = v < 0;
  // Negates in unsigned arithmetic, because the smallest 64-bit integer has no positive
  // counterpart in int64_t.
  std::uint64_t m = negative ? ~std::uint64_t(v) + 1 : std::uint64_t(v);
  int e = 0;
  while (m && m % 10 == 0) {
    m /= 10;
    ++e;
  }
  return Decimal::hashOf(m, m ? e : 0, negative && m);
}

std::size_t numberHash(const host::Number& n) {
  if (!n.isReal()) return integerHash(n.i);
  if (n.kind != host::NumberKind::Decimal) {
    // compareNumbers calls any two NaNs equal, whatever their bits, so they need one common hash.
    if (std::isnan(n.d)) return 0x7FF8DEADull;
    // Whole doubles below 2^53 convert exactly and take the integer path: 3.0 hashes like 3, and
    // -0.0 like 0.
    if (std::trunc(n.d) == n.d && std::fabs(n.d) < 9007199254740992.0)
      return integerHash(std::int64_t(n.d));
  }
  if (auto d = Decimal::fromNumber(n)) return d->hash();
  double x = n.d;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return std::hash<std::uint64_t>()(bits);
}

int kindRank(const Value& v) {
  if (v.isNull()) return 0;
  if (v.isNumber()) return 1;
  if (v.isText()) return 2;
  if (v.isCode()) return 3;
  if (v.isList()) return 4;
  return 5;
}

int compareKeys(const host::RecordKey& a, const host::RecordKey& b) {
  if (a.isCode != b.isCode) return a.isCode ? 1 : -1;
  return a.isCode ? threeWay(a.code, b.code) : comparePlain(a.text, b.text);
}

// The pointers lead into the record's own entries, so they hold only while the record stays
// unchanged.
std::vector<const host::Record::Entry*> sortedEntries(const host::Record& r) {
  std::vector<const host::Record::Entry*> out;
  out.reserve(r.size());
  for (const auto& e : r.entries()) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const auto* x, const auto* y) { return compareKeys(x->first, y->first) < 0; });
  return out;
}

struct KeyHash {
  std::size_t operator()(const host::RecordKey& k) const {
    return k.isCode ? std::hash<std::uint32_t>()(k.code) ^ 0x5bd1e995
                    : std::hash<std::string>()(k.text);
  }
};

}  // namespace

int compareNumbers(const host::Number& a, const host::Number& b) {
  // Integers are compared in 64 bits, without a detour through a double that could round them.
  if (!a.isReal() && !b.isReal()) return threeWay(a.i, b.i);
  bool an = isNaN(a), bn = isNaN(b);
  if (an || bn) return an && bn ? 0 : an ? 1 : -1;
  if (a.kind != host::NumberKind::Decimal && b.kind != host::NumberKind::Decimal && a.isReal() &&
      b.isReal())
    return threeWay(a.d, b.d);
  // A mixed pair meets as decimals. As doubles, 9007199254740993 would round to 9007199254740992
  // and the two would look equal. Doubles are the last resort, for numbers without a decimal form.
  auto da = Decimal::fromNumber(a), db = Decimal::fromNumber(b);
  if (da && db) return da->compare(*db);
  return threeWay(a.asDouble(), b.asDouble());
}

bool scriptEquals(const Value& a, const Value& b) {
  if (kindRank(a) != kindRank(b)) return false;
  if (const auto* t = a.text()) return *t == *b.text();
  if (const auto* n = a.number()) return compareNumbers(*n, *b.number()) == 0;
  if (const auto* c = a.codeValue()) return c->code == b.codeValue()->code;
  if (a.isNull()) return true;
  if (const auto* l = a.list()) {
    const host::List& m = *b.list();
    if (l->size() != m.size()) return false;
    for (std::size_t i = 0; i < l->size(); ++i)
      if (!scriptEquals((*l)[i], m[i])) return false;
    return true;
  }
  return scriptEquals(*a.record(), *b.record());
}

bool scriptEquals(const host::Record& r, const host::Record& s) {
  if (r.size() != s.size()) return false;
  // The sizes agree, so finding each key of r in s is enough as long as keys do not repeat; the
  // order of entries plays no part. Above eight entries s is first put into a hash index, which
  // points into s and copies no values.
  if (r.size() <= 8) {
    for (const auto& [k, v] : r.entries()) {
      const Value* other = s.find(k);
      if (!other || !scriptEquals(v, *other)) return false;
    }
    return true;
  }
  std::unordered_map<host::RecordKey, const Value*, KeyHash> index;
  index.reserve(s.size());
  for (const auto& [k, v] : s.entries()) index.emplace(k, &v);
  for (const auto& [k, v] : r.entries()) {
    auto it = index.find(k);
    if (it == index.end() || !scriptEquals(v, *it->second)) return false;
  }
  return true;
}

std::size_t scriptHash(const Value& v) {
  if (const auto* t = v.text()) return std::hash<std::string>()(*t);
  if (const auto* n = v.number()) return numberHash(*n);
  if (const auto* c = v.codeValue()) return std::hash<std::uint32_t>()(c->code) * 31 + 7;
  if (v.isNull()) return 0x6E756C6Cull;
  if (const auto* l = v.list()) {
    std::size_t h = 0x9E3779B9ull + l->size();
    // Multiplying after each item makes the position count, so [1, 2] and [2, 1] normally hash
    // apart.
    for (const Value& item : *l) h = (h ^ scriptHash(item)) * 0x100000001B3ull;
    return h;
  }
  // Entries in any order: their hashes are summed.
  std::size_t h = 0xC0FFEEull;
  for (const auto& [k, val] : v.record()->entries())
    h += (KeyHash()(k) * 0x9E3779B97F4A7C15ull) ^ scriptHash(val);
  return h;
}

std::optional<TextOrder> textOrderNamed(const Value& name) {
  const std::string* t = name.text();
  if (!t) return std::nullopt;
  if (*t == "compare") return TextOrder::Plain;
  if (*t == "caseInsensitiveCompare") return TextOrder::CaseInsensitive;
  if (*t == "localizedCaseInsensitiveCompare") return TextOrder::LocalizedCaseInsensitive;
  if (*t == "localizedStandardCompare") return TextOrder::LocalizedStandard;
  return std::nullopt;
}

int compareTexts(std::string_view a, std::string_view b, TextOrder order) {
  switch (order) {
    case TextOrder::Plain:
      return comparePlain(a, b);
    case TextOrder::CaseInsensitive:
      return compareCaseInsensitive(a, b);
    case TextOrder::LocalizedCaseInsensitive:
      return compareCollated(a, b, false);
    case TextOrder::LocalizedStandard:
      return compareCollated(a, b, true);
  }
  return comparePlain(a, b);
}

int compareValues(const Value& a, const Value& b, TextOrder order) {
  int ra = kindRank(a), rb = kindRank(b);
  if (ra != rb) return threeWay(ra, rb);
  if (const auto* t = a.text()) return compareTexts(*t, *b.text(), order);
  if (const auto* n = a.number()) return compareNumbers(*n, *b.number());
  if (const auto* c = a.codeValue()) return threeWay(c->code, b.codeValue()->code);
  if (a.isNull()) return 0;
  if (const auto* l = a.list()) {
    const host::List& m = *b.list();
    // The first differing item decides: [1, 2] comes before [1, 3]. If one list runs out first it
    // is the smaller, so [1] comes before [1, 0].
    for (std::size_t i = 0; i < l->size() && i < m.size(); ++i)
      if (int c = compareValues((*l)[i], m[i], order)) return c;
    return threeWay(l->size(), m.size());
  }
  const host::Record& r = *a.record();
  const host::Record& s = *b.record();
  // Fewer entries come first, then the keys decide in sorted order, and the values count only when
  // all keys agree: {a: 2} comes before {b: 1}.
  if (r.size() != s.size()) return threeWay(r.size(), s.size());
  auto x = sortedEntries(r), y = sortedEntries(s);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (int c = compareKeys(x[i]->first, y[i]->first)) return c;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (int c = compareValues(x[i]->second, y[i]->second, order)) return c;
  return 0;
}

void sortValues(Value* first, Value* last, TextOrder order) {
  std::size_t n = std::size_t(last - first);
  if (n < 2) return;
  // Positions are sorted instead of values: for c, a, b the index ends as 1, 2, 0. The values must
  // stay in place until the sort is done, because the comparison reads them through `first`.
  std::vector<std::size_t> index(n);
  std::iota(index.begin(), index.end(), std::size_t(0));
  bool localized =
      order == TextOrder::LocalizedCaseInsensitive || order == TextOrder::LocalizedStandard;
  std::vector<std::string> keys;
  // One collation key for each position. Values that are not texts keep an unused entry, since the
  // comparison reads keys only when both sides are texts.
  if (localized) {
    bool numeric = order == TextOrder::LocalizedStandard;
    keys.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      if (const std::string* t = first[i].text()) keys[i] = sortKey(*t, numeric);
  }
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
    const Value& x = first[a];
    const Value& y = first[b];
    if (localized && x.isText() && y.isText()) {
      int c = sign(keys[a].compare(keys[b]));
      // The same tie-break as in compareCollated: names that differ only in letter case still get
      // a fixed order.
      if (c == 0 && order == TextOrder::LocalizedStandard) c = comparePlain(*x.text(), *y.text());
      return c < 0;
    }
    return compareValues(x, y, order) < 0;
  });
  std::vector<Value> sorted;
  sorted.reserve(n);
  // The index holds each position once, so no value is moved out twice.
  for (std::size_t i : index) sorted.push_back(std::move(first[i]));
  std::move(sorted.begin(), sorted.end(), first);
}

std::string textForm(const Value& v) {
  return host::describe(v);
}

}  // namespace lumetto::store
