// The user-defaults form of script values.

#include "host/value_json.h"

#include <cmath>

#include "store/decimal.h"

namespace lumetto::host {

using nlohmann::json;

namespace {

// Converts script values to JSON and back by two mirrored recursive walks that carry a depth
// count. Writing runs from valueToJson into toJson, which hands numbers to numberToJson; reading
// runs from valueFromJson into fromJson, which hands a one-key object with a tag for its key to
// taggedFromJson. The tags on both sides must stay the same, or values already written stop
// loading. One nested part that cannot be read makes the whole read answer nullopt.
const char* kindName(NumberKind k) {
  switch (k) {
    case NumberKind::Boolean:
      return "@bool";
    case NumberKind::Byte:
      return "@byte";
    case NumberKind::Int16:
      return "@int16";
    case NumberKind::Int32:
      return "@int32";
    case NumberKind::UInt32:
      return "@uint32";
    case NumberKind::Int64:
      return "@int64";
    case NumberKind::Float32:
      return "@float32";
    case NumberKind::Float64:
      return "@float64";
    case NumberKind::Decimal:
      return "@decimal";
  }
  return "@float64";
}

json numberToJson(const Number& n) {
  // Only these two kinds go out bare; the others need a tag so that fromJson can tell them apart.
  // An Int32 7 becomes 7, an Int64 7 becomes {"@int64": "7"}.
  if (n.kind == NumberKind::Int32) return json(n.i);
  if (n.kind == NumberKind::Float64 && std::isfinite(n.d)) return json(n.d);
  json o = json::object();
  if (n.kind == NumberKind::Decimal) {
    // Its exact digits, as text: a JSON number would pass through a double.
    if (auto dec = store::Decimal::fromNumber(n)) o["@decimal"] = dec->toText();
  } else if (n.kind == NumberKind::Boolean) {
    o["@bool"] = n.i != 0;
  } else if (n.isReal()) {
    // JSON has no literal for NaN or the infinities, so they are written as words that
    // realFromJson knows. A Float64 that is not finite arrives here too and becomes, for example,
    // {"@float64": "-inf"}.
    if (std::isfinite(n.d))
      o[kindName(n.kind)] = n.d;
    else
      o[kindName(n.kind)] = std::isnan(n.d) ? "nan" : n.d > 0 ? "inf" : "-inf";
  } else {
    // Integers as text: JSON readers elsewhere may hold numbers in doubles.
    o[kindName(n.kind)] = std::to_string(n.i);
  }
  return o;
}

json toJson(const Value& v, int depth) {
  if (depth > 200) return nullptr;
  if (const std::string* t = v.text()) return json(*t);
  if (const Number* n = v.number()) return numberToJson(*n);
  if (const Code* c = v.codeValue()) return json{{"@code", fourCCText(c->code)}};
  if (v.isNull()) return json{{"@null", true}};
  if (const List* l = v.list()) {
    json a = json::array();
    for (const Value& item : *l) a.push_back(toJson(item, depth + 1));
    return a;
  }
  // A record by elimination, as the other kinds have returned above. A new kind of value needs its
  // own branch before this dereference.
  const Record& r = *v.record();
  if (r.empty()) return json{{"@record", json::object()}};
  json o = json::object();
  for (const auto& [k, val] : r.entries()) {
    // The extra "@" keeps a label from being read as a tag: the label "@null" is written "@@null",
    // while a code key abcd becomes "@code:abcd".
    std::string key = k.isCode ? "@code:" + fourCCText(k.code)
                               : (!k.text.empty() && k.text[0] == '@' ? "@" + k.text : k.text);
    o[key] = toJson(val, depth + 1);
  }
  return o;
}

// Takes what numberToJson writes for reals: a JSON number or one of the three words. Other text,
// even "1.5", is refused.
std::optional<double> realFromJson(const json& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "nan") return NAN;
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
  }
  return std::nullopt;
}

std::optional<std::int64_t> intFromJson(const json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (!j.is_string()) return std::nullopt;
  const auto& s = j.get_ref<const std::string&>();
  try {
    // stoll stops quietly at the first character it cannot use, so the count is compared with the
    // length: "12x" uses 2 of 3 and is refused. Text without digits or out of range throws and
    // ends as nullopt too.
    std::size_t used = 0;
    long long v = std::stoll(s, &used);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Value> fromJson(const json& j, int depth);

// A known tag with the wrong kind of body and an unknown tag both give nullopt; neither is taken
// for an ordinary record with that label.
std::optional<Value> taggedFromJson(const std::string& tag, const json& body, int depth) {
  if (tag == "@code" && body.is_string() && body.get_ref<const std::string&>().size() == 4)
    return Value(Code{fourCCFromText(body.get_ref<const std::string&>())});
  if (tag == "@null") return Value(Null{});
  if (tag == "@record" && body.is_object() && body.empty()) return Value(Record{});
  if (tag == "@bool" && body.is_boolean()) return Value(Number::boolean(body.get<bool>()));
  if (tag == "@decimal") {
    // A JSON number is refused because its digits may already have been rounded to a double.
    if (!body.is_string()) return std::nullopt;
    auto dec = store::Decimal::fromText(body.get_ref<const std::string&>());
    if (!dec) return std::nullopt;
    return Value(dec->toNumber());
  }
  if (tag == "@float32" || tag == "@float64") {
    auto d = realFromJson(body);
    if (!d) return std::nullopt;
    return Value(tag == "@float32" ? Number::float32(*d) : Number::float64(*d));
  }
  // Only integer tags are left to accept. A tag whose body failed its test above also comes
  // through here and still ends in nullopt: {"@code": "12345"} parses as an integer, but no tag
  // below matches.
  auto i = intFromJson(body);
  if (!i) return std::nullopt;
  if (tag == "@byte") return Value(Number::byte(*i));
  if (tag == "@int16") return Value(Number::int16(*i));
  if (tag == "@int32") return Value(Number::int32(*i));
  if (tag == "@uint32") return Value(Number::uint32(*i));
  if (tag == "@int64") return Value(Number::int64(*i));
  (void)depth;
  return std::nullopt;
}

std::optional<Value> fromJson(const json& j, int depth) {
  // Bounds the recursion at the same depth as toJson, but here going past it fails the whole read.
  if (depth > 200) return std::nullopt;
  switch (j.type()) {
    case json::value_t::string:
      return Value(j.get<std::string>());
    // The parser types 5 as unsigned and -5 as integer, so both share this branch.
    // 9223372036854775808 is one above INT64_MAX and becomes a Float64, since it does not fit the
    // signed read below.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Plain integers were 32-bit; anything wider was written tagged.
      if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return Value(Number::float64(j.get<double>()));
      return Value::integer(j.get<std::int64_t>());
    }
    case json::value_t::number_float:
      return Value(Number::float64(j.get<double>()));
    case json::value_t::boolean:
      return Value(Number::boolean(j.get<bool>()));
    case json::value_t::null:
      return Value(Null{});
    case json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& item : j) {
        auto v = fromJson(item, depth + 1);
        if (!v) return std::nullopt;
        l.push_back(std::move(*v));
      }
      return Value(std::move(l));
    }
    case json::value_t::object: {
      // Only a one-key object can be a tagged value. The key "@" alone, an escaped "@@x" and a
      // code key "@code:abcd" are left out, so records with one such entry reach the loop below.
      if (j.size() == 1) {
        auto first = j.begin();
        const std::string& key = first.key();
        const json& body = first.value();
        if (key.size() > 1 && key[0] == '@' && key[1] != '@' && key.rfind("@code:", 0) != 0)
          return taggedFromJson(key, body, depth);
      }
      Record r;
      r.reserve(j.size());
      for (const auto& [key, body] : j.items()) {
        auto v = fromJson(body, depth + 1);
        if (!v) return std::nullopt;
        // Ten characters are the six of "@code:" and the four of the code. A key with another
        // length stays a label as written.
        if (key.rfind("@code:", 0) == 0 && key.size() == 10)
          r.append(RecordKey::term(fourCCFromText(key.substr(6))), std::move(*v));
        else if (key.size() > 1 && key[0] == '@' && key[1] == '@')
          r.append(RecordKey::label(key.substr(1)), std::move(*v));
        else
          r.append(RecordKey::label(key), std::move(*v));
      }
      return Value(std::move(r));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

json valueToJson(const Value& v) {
  return toJson(v, 0);
}
std::optional<Value> valueFromJson(const json& j) {
  return fromJson(j, 0);
}

}  // namespace lumetto::host
