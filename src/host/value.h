// Script values: what travels between the applet's script and the runtime, once read
// from a descriptor. Value semantics; every reading yields a fresh tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumetto::host {

// A four-character code packed big-endian, so "msng" compares as its 32 bits.
using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&s)[5]) {
  return (FourCC(std::uint8_t(s[0])) << 24) | (FourCC(std::uint8_t(s[1])) << 16) |
         (FourCC(std::uint8_t(s[2])) << 8) | FourCC(std::uint8_t(s[3]));
}
FourCC fourCCFromText(std::string_view s);  // shorter texts are padded with spaces
std::string fourCCText(FourCC code);

constexpr FourCC kMissingValue = fourCC("msng");

class Value;
using List = std::vector<Value>;

// The storage kind decides how a number goes back to the script.
enum class NumberKind : std::uint8_t {
  Boolean,
  Byte,
  Int16,
  Int32,
  UInt32,
  Int64,
  Float32,
  Float64,
  // The 38-digit decimal of the number operations; reaches the script as a 64-bit real.
  Decimal,
};

struct Number {
  NumberKind kind = NumberKind::Int32;
  // Integers keep all 64 bits; reals keep their double. Only one is meaningful.
  std::int64_t i = 0;
  double d = 0;
  // A decimal keeps its exact digits here: the mantissa's low 64 bits in `i`, its high
  // bits in `decimalHigh`; `d` holds the nearest double. See store/decimal.h.
  std::uint64_t decimalHigh = 0;
  std::int16_t decimalExponent = 0;
  bool decimalNegative = false;

  static Number boolean(bool b) { return {NumberKind::Boolean, b ? 1 : 0, b ? 1.0 : 0.0}; }
  static Number byte(std::int64_t v) { return {NumberKind::Byte, v, double(v)}; }
  static Number int16(std::int64_t v) { return {NumberKind::Int16, v, double(v)}; }
  static Number int32(std::int64_t v) { return {NumberKind::Int32, v, double(v)}; }
  static Number uint32(std::int64_t v) { return {NumberKind::UInt32, v, double(v)}; }
  static Number int64(std::int64_t v) { return {NumberKind::Int64, v, double(v)}; }
  static Number float32(double v) { return {NumberKind::Float32, 0, v}; }
  static Number float64(double v) { return {NumberKind::Float64, 0, v}; }

  bool isReal() const {
    return kind == NumberKind::Float32 || kind == NumberKind::Float64 ||
           kind == NumberKind::Decimal;
  }
  double asDouble() const { return isReal() ? d : double(i); }
  bool operator==(const Number& o) const;
};

struct Code {
  FourCC code = kMissingValue;
  bool operator==(const Code&) const = default;
};

struct Null {
  bool operator==(const Null&) const = default;
};

// A record key is a label the author chose (text) or a predefined term (code).
struct RecordKey {
  bool isCode = false;
  std::string text;
  FourCC code = 0;

  static RecordKey label(std::string t) { return {false, std::move(t), 0}; }
  static RecordKey term(FourCC c) { return {true, {}, c}; }
  bool operator==(const RecordKey&) const = default;
};

// Entries keep the order in which they were set; a key is set at most once.
class Record {
 public:
  using Entry = std::pair<RecordKey, Value>;

  Record() = default;

  const Value* find(std::string_view textKey) const;
  const Value* find(const RecordKey& key) const;
  Value* find(std::string_view textKey);
  bool contains(std::string_view textKey) const { return find(textKey) != nullptr; }
  void set(RecordKey key, Value v);
  void set(std::string textKey, Value v);
  // Caller guarantees the key is new (readers that already deduplicated).
  void append(RecordKey key, Value v);
  bool erase(std::string_view textKey);

  // Defined after Value: an entry needs the complete type.
  std::size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const;
  std::vector<Entry>& entries();
  void reserve(std::size_t n);

  // True when the keys are not all of one kind: such a record cannot reach the script.
  bool hasMixedKeys() const;
  bool operator==(const Record& o) const;

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  using Storage = std::variant<Null, std::string, Number, Code, List, Record>;

  Value() = default;
  Value(Null) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int v) : v_(Number::int32(v)) {}
  Value(double v) : v_(Number::float64(v)) {}
  Value(bool) = delete;  // say Value::boolean(b) or Value(Number::byte(b)): the kind matters
  Value(Number n) : v_(n) {}
  Value(Code c) : v_(c) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Record r) : v_(std::move(r)) {}

  static Value missing() { return Code{kMissingValue}; }
  static Value integer(std::int64_t v) {
    return Number(v >= INT32_MIN && v <= INT32_MAX ? Number::int32(v) : Number::int64(v));
  }
  static Value real(double v) { return Number::float64(v); }
  static Value boolean(bool b) { return Number::boolean(b); }
  static Value code(FourCC c) { return Code{c}; }

  bool isNull() const { return std::holds_alternative<Null>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isNumber() const { return std::holds_alternative<Number>(v_); }
  bool isCode() const { return std::holds_alternative<Code>(v_); }
  bool isList() const { return std::holds_alternative<List>(v_); }
  bool isRecord() const { return std::holds_alternative<Record>(v_); }
  bool isMissing() const { return isCode() && std::get<Code>(v_).code == kMissingValue; }

  const std::string* text() const { return std::get_if<std::string>(&v_); }
  const Number* number() const { return std::get_if<Number>(&v_); }
  const Code* codeValue() const { return std::get_if<Code>(&v_); }
  const List* list() const { return std::get_if<List>(&v_); }
  const Record* record() const { return std::get_if<Record>(&v_); }
  std::string* text() { return std::get_if<std::string>(&v_); }
  List* list() { return std::get_if<List>(&v_); }
  Record* record() { return std::get_if<Record>(&v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

inline std::size_t Record::size() const {
  return entries_.size();
}
inline bool Record::empty() const {
  return entries_.empty();
}
inline const std::vector<Record::Entry>& Record::entries() const {
  return entries_;
}
inline std::vector<Record::Entry>& Record::entries() {
  return entries_;
}
inline void Record::reserve(std::size_t n) {
  entries_.reserve(n);
}

// The readings every command and result key uses.
std::int32_t integerValue(const Value& v);
float realValue(const Value& v);
bool flagValue(const Value& v);
// Saturating conversion: the 32-bit limits for overflow, 0 for NaN.
std::int32_t saturateToInt32(double d);
std::int64_t saturateToInt64(double d);

// One character as UTF-8; a lone surrogate or a value beyond Unicode becomes U+FFFD.
std::string utf8Character(char32_t c);

// Lower-casing in the root locale, as the system compares names.
std::string lowercase(std::string_view utf8);
Value lowercaseKeyDictionary(const Value& record);
Record lowercaseKeyDictionary(const Record& record);
// The same for a record the caller gives up: its values are moved, not copied.
Record lowercaseKeyDictionary(Record&& record);
List lowercaseStringArray(const List& list);

// The two process-wide placeholders put in place of an absent value.
void setAddObjectOrNullObject(Value placeholder);
void setSetObjectNullValue(Value placeholder);
void addObjectOrNull(List& list, const Value* value);
void setObjectOrNull(Record& record, std::string key, const Value* value);

// A readable rendering, as the debug log and descriptive texts show values.
std::string describe(const Value& v);

}  // namespace lumetto::host
