// Script values: records, readings, lower-casing and the absent-value placeholders.

#include "host/value.h"

#include "store/decimal.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace lumetto::host {

// Implements the value tree passed between script and runtime: four-character codes, number and
// record comparison, lenient conversions, lower-casing, placeholders and a text rendering.
// Conversions do not fail; input that cannot be read gives 0, and integers beyond the range stop
// at its limits. Records are searched linearly, which keeps their entries in insertion order.
// Lower-casing of keys and the rendering both recurse through nested values, and the two
// placeholders are the only state shared across calls.
FourCC fourCCFromText(std::string_view s) {
  FourCC c = 0;
  for (int i = 0; i < 4; ++i) {
    // Shorter text is padded and longer text is cut after four bytes: "ab" gives 0x61622020.
    unsigned char ch = i < int(s.size()) ? static_cast<unsigned char>(s[i]) : ' ';
    c = (c << 8) | ch;
  }
  return c;
}

std::string fourCCText(FourCC code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

bool Number::operator==(const Number& o) const {
  // Kinds must match, so an Int32 1 and a Float64 1 are unequal although their values agree.
  if (kind != o.kind) return false;
  // The double in d is only the nearest value to a decimal, so the comparison uses the exact
  // digits instead.
  if (kind == NumberKind::Decimal)
    return i == o.i && decimalHigh == o.decimalHigh && decimalExponent == o.decimalExponent &&
           decimalNegative == o.decimalNegative;
  return isReal() ? d == o.d : i == o.i;
}

// --- Record ---------------------------------------------------------------

const Value* Record::find(std::string_view textKey) const {
  // Code keys are skipped, so a label never matches a predefined term.
  for (const auto& [k, v] : entries_)
    if (!k.isCode && k.text == textKey) return &v;
  return nullptr;
}

Value* Record::find(std::string_view textKey) {
  for (auto& [k, v] : entries_)
    if (!k.isCode && k.text == textKey) return &v;
  return nullptr;
}

const Value* Record::find(const RecordKey& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

void Record::set(RecordKey key, Value v) {
  for (auto& [k, old] : entries_)
    if (k == key) {
      // A replaced value keeps the place of the old one, so setting a key again does not reorder
      // the record.
      old = std::move(v);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(v));
}

void Record::set(std::string textKey, Value v) {
  set(RecordKey::label(std::move(textKey)), std::move(v));
}

void Record::append(RecordKey key, Value v) {
  entries_.emplace_back(std::move(key), std::move(v));
}

bool Record::erase(std::string_view textKey) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return !e.first.isCode && e.first.text == textKey;
  });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool Record::hasMixedKeys() const {
  bool text = false, code = false;
  for (const auto& e : entries_) (e.first.isCode ? code : text) = true;
  return text && code;
}

// Order does not matter: {a:1, b:2} equals {b:2, a:1}. With equal sizes and unique keys, checking
// one direction is enough.
bool Record::operator==(const Record& o) const {
  if (entries_.size() != o.entries_.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* other = o.find(k);
    if (!other || !(*other == v)) return false;
  }
  return true;
}

// --- readings --------------------------------------------------------------

std::int32_t saturateToInt32(double d) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for NaN and for
  // values out of range.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(d);  // truncates toward zero
}

std::int64_t saturateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // This constant rounds to 2^63 as a double, one more than INT64_MAX, so ">=" is needed to keep
  // 2^63 itself from the cast.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

static std::string_view skipSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\f' || s[i] == '\v'))
    ++i;
  return s.substr(i);
}

// Reads leading digits after optional space and sign, and ignores the rest: " -12abc" gives -12,
// while "abc" gives 0.
static std::int32_t integerOfText(std::string_view s) {
  s = skipSpace(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::int64_t acc = 0;
  bool any = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    any = true;
    acc = acc * 10 + (c - '0');
    // Stopping here keeps a long run of digits from overflowing acc. The limit is 2147483648
    // rather than INT32_MAX because "-2147483648" is still a valid result.
    if (acc > std::int64_t(INT32_MAX) + 1) break;  // already past either limit
  }
  if (!any) return 0;
  if (negative) return acc > std::int64_t(INT32_MAX) + 1 ? INT32_MIN : std::int32_t(-acc);
  return acc > INT32_MAX ? INT32_MAX : std::int32_t(acc);
}

static double realOfText(std::string_view s) {
  s = skipSpace(s);
  // std::from_chars accepts a leading minus but neither a plus sign nor leading space, so both are
  // removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched then; the sign tells which infinity.
    return (!s.empty() && s[0] == '-') ? -HUGE_VAL : HUGE_VAL;
  }
  return r.ec == std::errc() ? d : 0;
}

std::int32_t integerValue(const Value& v) {
  if (const Number* n = v.number()) {
    // Reals, decimals included, are read through their double and lose the fraction: 2.9 gives 2
    // and -2.9 gives -2.
    if (n->isReal()) return saturateToInt32(n->d);
    if (n->i > INT32_MAX) return INT32_MAX;
    if (n->i < INT32_MIN) return INT32_MIN;
    return std::int32_t(n->i);
  }
  if (const std::string* t = v.text()) return integerOfText(*t);
  return 0;
}

// The result has float precision, so the integer 16777217 comes back as 16777216.
float realValue(const Value& v) {
  if (const Number* n = v.number()) return float(n->asDouble());
  if (const std::string* t = v.text()) return float(realOfText(*t));
  return 0;
}

// Goes through the integer reading, so 0.5 counts as false, and so does the text "true", which has
// no digits.
bool flagValue(const Value& v) {
  return integerValue(v) != 0;
}

std::string utf8Character(char32_t c) {
  // U8_APPEND_UNSAFE does not check its input, so invalid code points must be replaced before it.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, UChar32(c));
  return std::string(buf, std::size_t(n));
}

// --- lower-casing ------------------------------------------------------------

std::string lowercase(std::string_view utf8) {
  // Pure ASCII needs no case map from ICU, and a byte-wise change gives the same result.
  bool ascii =
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so "I" becomes "i" whatever language the system
  // uses.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           ucasemap_close);
  if (U_FAILURE(status)) return std::string(utf8);
  // Lower-casing can lengthen text: "İ" grows from two bytes to three. Seventeen of them take 34
  // bytes and need 51, one more than the 50 reserved here, so the second pass runs.
  std::string out(utf8.size() + 16, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), utf8.data(),
                                   int32_t(utf8.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(std::size_t(n), '\0');
    // ICU functions return at once when status already holds an error, so it must be reset before
    // the retry. The first call has put the full length needed into n.
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), utf8.data(),
                             int32_t(utf8.size()), &status);
  }
  // On failure the text comes back unchanged, so callers cannot tell this from text that was
  // already in lower case.
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(std::size_t(n));
  return out;
}

Record lowercaseKeyDictionary(const Record& record) {
  Record out;
  out.reserve(record.size());
  for (const auto& [k, v] : record.entries()) {
    RecordKey key = k.isCode ? k : RecordKey::label(lowercase(k.text));
    // Only records that are direct values of a record are descended into. Records inside a list
    // keep their keys as they are.
    Value value = v.isRecord() ? Value(lowercaseKeyDictionary(*v.record())) : v;
    // Of two labels that differ only in letter case, the later one wins.
    out.set(std::move(key), std::move(value));
  }
  return out;
}

// Leaves the source with moved-from entries, so the caller must not read it afterwards.
Record lowercaseKeyDictionary(Record&& record) {
  Record out;
  out.reserve(record.size());
  for (auto& [k, v] : record.entries()) {
    RecordKey key = k.isCode ? std::move(k) : RecordKey::label(lowercase(k.text));
    if (Record* inner = v.record()) v = Value(lowercaseKeyDictionary(std::move(*inner)));
    out.set(std::move(key), std::move(v));
  }
  return out;
}

Value lowercaseKeyDictionary(const Value& record) {
  if (const Record* r = record.record()) return lowercaseKeyDictionary(*r);
  return record;
}

// Only texts directly in the list change; nested lists and records are copied as they are.
List lowercaseStringArray(const List& list) {
  List out;
  out.reserve(list.size());
  for (const Value& v : list) out.push_back(v.isText() ? Value(lowercase(*v.text())) : v);
  return out;
}

// --- placeholders ------------------------------------------------------------

static Value& listPlaceholder() {
  static Value v = Null{};
  return v;
}
static Value& recordPlaceholder() {
  static Value v = Null{};
  return v;
}

void setAddObjectOrNullObject(Value placeholder) {
  listPlaceholder() = std::move(placeholder);
}
void setSetObjectNullValue(Value placeholder) {
  recordPlaceholder() = std::move(placeholder);
}

// A null pointer stands for an absent value. Adding the placeholder instead of skipping keeps
// later items at their expected positions, and a later change of placeholder does not touch lists
// already filled.
void addObjectOrNull(List& list, const Value* value) {
  list.push_back(value ? *value : listPlaceholder());
}

void setObjectOrNull(Record& record, std::string key, const Value* value) {
  record.set(std::move(key), value ? *value : recordPlaceholder());
}

// --- description -------------------------------------------------------------

static void appendNumber(std::string& out, const Number& n) {
  char buf[64];
  std::to_chars_result r;
  if (n.kind == NumberKind::Decimal) {
    if (auto dec = store::Decimal::fromNumber(n)) out += dec->toText();
    return;
  }
  if (n.isReal()) {
    // std::to_chars gives the shortest text that reads back as the same double, so a real 1.0
    // appears as "1", just like an integer. It writes no terminating zero, hence the append up to
    // r.ptr.
    r = std::to_chars(buf, buf + sizeof buf, n.d);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, n.i);
  }
  out.append(buf, r.ptr);
}

static void describeInto(std::string& out, const Value& v, int depth) {
  // Bounds the recursion: values nested deeper than 64 levels are shown as "...".
  if (depth > 64) {
    out += "...";
    return;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"';
          for (char c : x) {
            // Quotes and backslashes are escaped so that the end of a text stays visible inside a
            // list or record.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
          }
          out += '"';
        } else if constexpr (std::is_same_v<T, Number>) {
          appendNumber(out, x);
        } else if constexpr (std::is_same_v<T, Code>) {
          out +=
              x.code == kMissingValue ? "missing value" : "\u00ab" + fourCCText(x.code) + "\u00bb";
        } else if constexpr (std::is_same_v<T, List>) {
          out += '{';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ", ";
            describeInto(out, x[i], depth + 1);
          }
          out += '}';
        } else {
          out += '{';
          bool first = true;
          for (const auto& [k, val] : x.entries()) {
            if (!first) out += ", ";
            first = false;
            out += k.isCode ? "\u00ab" + fourCCText(k.code) + "\u00bb" : k.text;
            out += ':';
            describeInto(out, val, depth + 1);
          }
          out += '}';
        }
      },
      v.storage());
}

std::string describe(const Value& v) {
  // A text on its own is returned bare, while one inside a list is quoted: "a" gives a, but a list
  // holding it gives {"a"}.
  if (const std::string* t = v.text()) return *t;
  std::string out;
  describeInto(out, v, 0);
  return out;
}

}  // namespace lumetto::host
