// The two conversions between descriptors and script values, by the descriptor tables.

#include "host/conversion.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace lumetto::host {

namespace {

// Translates nested descriptors into script values and back by recursive descent. Reading starts
// from the descriptor's type and passes lists and records to their own readers; forming starts
// from the kind of value and fills descriptors in place. Both directions count the nesting depth
// and give up beyond 200, and a part that cannot be converted normally makes the whole conversion
// fail. The exported functions at the end start these walks at depth 0.
bool isTextType(FourCC t) {
  using namespace desc;
  return t == kText || t == kUTF16 || t == kUTF8 || t == kPlainText || t == kCString ||
         t == kPString || t == kIntlText;
}

std::optional<Value> readValue(const Descriptor& d, int depth);

// A non-list becomes a list of one item. This cannot recurse endlessly, since readValue comes back
// here only for a real list.
std::optional<List> readList(const Descriptor& d, int depth) {
  if (depth > 200) return std::nullopt;
  if (!d.isList()) {
    auto single = readValue(d, depth + 1);
    if (!single) return std::nullopt;
    return List{std::move(*single)};
  }
  List out;
  out.reserve(d.items().size());
  for (const Descriptor& item : d.items()) {
    auto v = readValue(item, depth + 1);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

std::optional<Record> readRecord(const Descriptor& d, int depth) {
  if (depth > 200) return std::nullopt;
  if (!d.isRecord()) {
    // An empty list may stand for an empty record, and so may a non-list such as a text or null;
    // only a list with items is refused.
    if (d.isList() && !d.items().empty()) return std::nullopt;
    return Record{};
  }
  // Labelled entries travel as one flat list of alternating labels and values: "a", 1, "b", 2
  // reads as a = 1, b = 2. When this field is present, the record's other fields are not read.
  if (const Descriptor* usrf = d.field(desc::kUserFields)) {
    // Declared outside the condition because items may refer into it for the rest of the block.
    Descriptor single;
    if (!usrf->isList()) single = usrf->coerceToList();
    const auto& items = usrf->isList() ? usrf->items() : single.items();
    // An odd count leaves a label without a value. A field that was not a list has just become one
    // item, so it ends here too.
    if (items.size() % 2 != 0) return std::nullopt;
    Record out;
    out.reserve(items.size() / 2);
    for (std::size_t i = 0; i < items.size(); i += 2) {
      auto label = items[i].coerceToText();
      if (!label) return std::nullopt;
      auto value = readValue(items[i + 1], depth + 1);
      // Unlike a bad label, an unreadable value gives an empty record, dropping the pairs read so
      // far, and the surrounding conversion carries on.
      if (!value) return Record{};
      out.set(RecordKey::label(std::move(*label)), std::move(*value));
    }
    return out;
  }
  Record out;
  out.reserve(d.fields().size());
  for (const auto& [key, field] : d.fields()) {
    auto value = readValue(field, depth + 1);
    if (!value) return std::nullopt;
    out.set(RecordKey::term(key), std::move(*value));
  }
  return out;
}

std::optional<Value> readValue(const Descriptor& d, int depth) {
  using namespace desc;
  FourCC t = d.type();
  if (isTextType(t)) return Value(d.bytes());
  // The three boolean types become the byte numbers 1 and 0, so scripts see numbers here.
  if (t == kBoolean) return Value(Number::byte(d.intValue() ? 1 : 0));
  if (t == kTrue) return Value(Number::byte(1));
  if (t == kFalse) return Value(Number::byte(0));
  if (t == kShort) return Value(Number::int16(d.intValue()));
  if (t == kLong) return Value(Number::int32(d.intValue()));
  if (t == kMagnitude) return Value(Number::uint32(d.intValue()));
  if (t == kComp) return Value(Number::int64(d.intValue()));
  if (t == kSingle) return Value(Number::float32(d.realValue()));
  if (t == kDouble) return Value(Number::float64(d.realValue()));
  if (t == kList) {
    auto l = readList(d, depth);
    if (!l) return std::nullopt;
    return Value(std::move(*l));
  }
  if (t == kRecord) {
    auto r = readRecord(d, depth);
    if (!r) return std::nullopt;
    return Value(std::move(*r));
  }
  if (t == kNull) return Value(Null{});
  if (t == kType || t == kEnum || t == kKeyword || t == kSign) return Value(Code{d.codeValue()});
  // Of the types left, only a file URL has a text form; unknown types end as nothing.
  auto text = d.coerceToText();
  if (!text) return std::nullopt;
  return Value(std::move(*text));
}

// Brings a number into lo..hi before it is narrowed: for the 16-bit range 70000 gives 32767, and
// the real -3.7 loses its fraction and gives -3. NaN is caught first because it would pass both
// comparisons and reach a cast that is undefined for it.
std::int64_t clampInt(const Number& n, std::int64_t lo, std::int64_t hi) {
  if (n.isReal()) {
    double d = n.d;
    if (std::isnan(d)) return 0;
    if (d <= double(lo)) return lo;
    if (d >= double(hi)) return hi;
    return std::int64_t(d);
  }
  return n.i < lo ? lo : n.i > hi ? hi : n.i;
}

Descriptor formNumber(const Number& n) {
  using namespace desc;
  switch (n.kind) {
    case NumberKind::Boolean:
      return Descriptor::boolean(n.i != 0);
    // No one-byte integer is formed; such numbers travel as 16-bit ones.
    case NumberKind::Byte:
    case NumberKind::Int16:
      return Descriptor::integer(kShort, clampInt(n, INT16_MIN, INT16_MAX));
    case NumberKind::Int32:
      return Descriptor::integer(kLong, clampInt(n, INT32_MIN, INT32_MAX));
    case NumberKind::UInt32:
      return Descriptor::integer(kMagnitude, clampInt(n, 0, UINT32_MAX));
    case NumberKind::Int64:
      // 64-bit integers travel exactly, never through a double.
      return Descriptor::integer(kComp, n.i);
    case NumberKind::Float32:
      return Descriptor::real(kSingle, n.d);
    case NumberKind::Float64:
    case NumberKind::Decimal:
      return Descriptor::real(kDouble, n.d);
  }
  return Descriptor::real(kDouble, n.asDouble());
}

// Forming from a value the caller gives up moves its texts instead of copying them: the
// handler arguments are formed once per call and thrown away.
template <bool Move>
using Source = std::conditional_t<Move, Value&, const Value&>;

// Lets one body serve both variants: with Move the text is handed over as an rvalue, otherwise as
// a const reference that forces a copy. decltype(auto) keeps that reference kind in the return
// type.
template <bool Move, class T>
decltype(auto) take(T& x) {
  if constexpr (Move)
    return std::move(x);
  else
    return static_cast<const T&>(x);
}

template <bool Move>
using RecordSource = std::conditional_t<Move, Record&, const Record&>;

// Each descriptor is formed in its place in its parent's list; on failure `out` is left half
// formed and the caller gives up the whole value.
template <bool Move>
bool formRecord(RecordSource<Move> r, Descriptor& out, int depth);

// The kinds are tested one by one and the last branch takes the value as a record without
// checking, so a new kind of value needs its own test before it.
template <bool Move>
bool formValue(Source<Move> v, Descriptor& out, int depth) {
  if (depth > 200) return false;
  if (auto* t = v.text()) {
    out = Descriptor::text(take<Move>(*t));
  } else if (const Number* n = v.number()) {
    out = formNumber(*n);
  } else if (const Code* c = v.codeValue()) {
    out = Descriptor::code(desc::kType, c->code);
  } else if (v.isNull()) {
    out = Descriptor::null();
  } else if (auto* l = v.list()) {
    out = Descriptor::list();
    std::vector<Descriptor>& items = out.items();
    // Sized up front, so items do not move while they are being filled.
    items.resize(l->size());
    for (std::size_t i = 0; i < l->size(); ++i)
      if (!formValue<Move>((*l)[i], items[i], depth + 1)) return false;
  } else {
    return formRecord<Move>(*v.record(), out, depth);
  }
  return true;
}

template <bool Move>
bool formRecord(RecordSource<Move> r, Descriptor& out, int depth) {
  // A record is formed either with code keys or with text labels, and the first entry decides
  // which below; that is sound only because mixed keys are refused here.
  if (r.hasMixedKeys()) return false;
  out = Descriptor::record();
  if (r.empty()) return true;
  auto& entries = r.entries();
  if (entries.front().first.isCode) {
    auto& fields = out.fields();
    fields.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      fields[i].first = entries[i].first.code;
      if (!formValue<Move>(entries[i].second, fields[i].second, depth + 1)) return false;
    }
    return true;
  }
  out.fields().emplace_back(desc::kUserFields, Descriptor::list());
  std::vector<Descriptor>& usrf = out.fields().back().second.items();
  // Mirrors the layout readRecord expects: label i goes to slot 2i and its value to 2i + 1, so two
  // entries fill four slots.
  usrf.resize(entries.size() * 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    usrf[2 * i] = Descriptor::text(take<Move>(entries[i].first.text));
    if (!formValue<Move>(entries[i].second, usrf[2 * i + 1], depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<Value> valueFromDescriptor(const Descriptor& d) {
  return readValue(d, 0);
}
std::optional<List> listFromDescriptor(const Descriptor& d) {
  return readList(d, 0);
}
std::optional<Record> recordFromDescriptor(const Descriptor& d) {
  return readRecord(d, 0);
}
std::optional<std::string> textFromDescriptor(const Descriptor& d) {
  return d.coerceToText();
}
// A half-formed descriptor stays local and is discarded on failure.
std::optional<Descriptor> descriptorFromValue(const Value& v) {
  Descriptor out;
  if (!formValue<false>(v, out, 0)) return std::nullopt;
  return out;
}
// The value is consumed even when this fails, as texts formed before the failing part have already
// been moved out.
std::optional<Descriptor> descriptorFromValue(Value&& v) {
  Descriptor out;
  if (!formValue<true>(v, out, 0)) return std::nullopt;
  return out;
}
std::optional<Descriptor> descriptorFromValue(const Record& r) {
  Descriptor out;
  if (!formRecord<false>(r, out, 0)) return std::nullopt;
  return out;
}

}  // namespace lumetto::host
