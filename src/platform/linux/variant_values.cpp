// D-Bus values as script values.

#include "platform/linux/variant_values.h"

#include <algorithm>
#include <charconv>

#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

using host::List;
using host::Number;
using host::Record;
using host::Value;

// The repair comes before the cut because it can lengthen the text: one invalid byte becomes a
// three-byte replacement character. Cutting first could let the result pass maxBytes.
std::string validText(const char* bytes, std::size_t length, std::size_t maxBytes) {
  std::string out = validUtf8(std::string_view(bytes, length));
  if (out.size() > maxBytes) {
    // out[cut] is the first byte to be dropped; while it is a continuation byte, the cut lies
    // inside a character and moves back. "abc€" has 6 bytes, so a cap of 4 steps back to 3 and
    // leaves "abc".
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

namespace {

// Serves one tree: spent_ runs through the whole recursion, so many small branches use up the same
// budget as one large one.
class Converter {
 public:
  explicit Converter(const VariantLimits& limits) : limits_(limits) {}

  // The budget is checked before anything is read, the depth only for containers: a plain value
  // sitting exactly at maxDepth is still converted.
  Value convert(GVariant* v, std::size_t depth) {
    if (spent_ >= limits_.maxTotal) return Value::missing();
    ++spent_;
    if (g_variant_is_container(v)) {
      if (depth >= limits_.maxDepth) return Value::missing();
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) return child(v, 0, depth + 1);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_MAYBE))
        return g_variant_n_children(v) ? child(v, 0, depth + 1) : Value::missing();
      // A dictionary is also an array to GVariant, so it must be picked out before the general
      // list case.
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_DICTIONARY)) return record(v, depth + 1);
      return list(v, depth + 1);
    }
    return basic(v);
  }

 private:
  // The child comes with a reference of its own, which is dropped once it has been converted.
  Value child(GVariant* v, gsize i, std::size_t depth) {
    GVariant* c = g_variant_get_child_value(v, i);
    Value out = convert(c, depth);
    g_variant_unref(c);
    return out;
  }

  Value list(GVariant* v, std::size_t depth) {
    List out;
    gsize n = std::min<gsize>(g_variant_n_children(v), limits_.maxItems);
    out.reserve(n);
    // The budget can run out before n is reached, which leaves the list shorter rather than padded
    // with missing values.
    for (gsize i = 0; i < n && spent_ < limits_.maxTotal; ++i) out.push_back(child(v, i, depth));
    return out;
  }

  Value record(GVariant* v, std::size_t depth) {
    Record out;
    gsize n = std::min<gsize>(g_variant_n_children(v), limits_.maxItems);
    for (gsize i = 0; i < n && spent_ < limits_.maxTotal; ++i) {
      GVariant* entry = g_variant_get_child_value(v, i);
      GVariant* key = g_variant_get_child_value(entry, 0);
      GVariant* value = g_variant_get_child_value(entry, 1);
      out.set(keyText(key), convert(value, depth));
      g_variant_unref(value);
      g_variant_unref(key);
      g_variant_unref(entry);
    }
    return out;
  }

  std::string keyText(GVariant* key) {
    Value k = basic(key);
    if (const auto* t = k.text()) return *t;
    const Number* n = k.number();
    // Room enough for the longest 64-bit integer (20 characters) and the shortest exact form of a
    // double (at most 24).
    char buf[32];
    auto end = n && n->isReal() ? std::to_chars(buf, buf + sizeof buf, n->d).ptr
                                : std::to_chars(buf, buf + sizeof buf, n ? n->i : 0).ptr;
    return std::string(buf, end);
  }

  Value text(const char* s, gsize length) {
    std::string t = validText(s, length, limits_.maxTextBytes);
    // Charged after the cut, so spent_ may pass maxTotal here; the next convert then answers
    // missing.
    spent_ += t.size();
    return Value(std::move(t));
  }

  Value basic(GVariant* v) {
    switch (g_variant_classify(v)) {
      case G_VARIANT_CLASS_BOOLEAN:
        return Value::boolean(g_variant_get_boolean(v));
      case G_VARIANT_CLASS_BYTE:
        return Value(Number::byte(g_variant_get_byte(v)));
      case G_VARIANT_CLASS_INT16:
        return Value(Number::int16(g_variant_get_int16(v)));
      case G_VARIANT_CLASS_UINT16:
        // Widened, since 65535 does not fit a signed 16-bit number.
        return Value(Number::int32(g_variant_get_uint16(v)));
      case G_VARIANT_CLASS_INT32:
        return Value(Number::int32(g_variant_get_int32(v)));
      case G_VARIANT_CLASS_HANDLE:
        return Value(Number::int32(g_variant_get_handle(v)));
      case G_VARIANT_CLASS_UINT32:
        return Value(Number::uint32(g_variant_get_uint32(v)));
      case G_VARIANT_CLASS_INT64:
        return Value::integer(g_variant_get_int64(v));
      case G_VARIANT_CLASS_UINT64: {
        guint64 u = g_variant_get_uint64(v);
        // Beyond the signed range only a real can hold it (nearly).
        return u <= guint64(INT64_MAX) ? Value::integer(std::int64_t(u)) : Value::real(double(u));
      }
      case G_VARIANT_CLASS_DOUBLE:
        return Value::real(g_variant_get_double(v));
      case G_VARIANT_CLASS_STRING:
      case G_VARIANT_CLASS_OBJECT_PATH:
      case G_VARIANT_CLASS_SIGNATURE: {
        gsize length = 0;
        const gchar* s = g_variant_get_string(v, &length);
        return text(s, length);
      }
      default:
        return Value::missing();
    }
  }

  // Only a reference: the limits must outlive the converter, which valueFromVariant ensures by
  // using it within one expression.
  const VariantLimits& limits_;
  std::size_t spent_ = 0;
};

}  // namespace

Value valueFromVariant(GVariant* value, const VariantLimits& limits) {
  if (!value) return Value::missing();
  return Converter(limits).convert(value, 0);
}

}  // namespace lumetto::platform::linux_desktop
