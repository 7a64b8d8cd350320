/*
 * Renders a GVariant tree as indented text, capping depth, children per collection, bytes per
 * string and total size. describe_variant makes one Describer per call; its value() strips
 * wrappers, then hands the rest to bytes, record, list or scalar, and list and record call value()
 * again for their children. All of them append to the shared out_, whose length decides when to
 * stop. Two counters travel down: level sets the indent, while depth also counts variant and maybe
 * wrappers.
 */
#include "core/describe.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/notification.h"

namespace pellock {

namespace {

constexpr char kEllipsis[] = "...";

// Owns one reference to a GVariant, or none when v is null. Moving leaves null behind, so the
// reference is dropped once; std::stable_sort in record() relies on these moves.
struct VariantRef {
  GVariant* v;
  explicit VariantRef(GVariant* value) : v(value) {}
  VariantRef(VariantRef&& o) noexcept : v(o.v) { o.v = nullptr; }
  // Swapping hands the old reference to the temporary, which drops it at the end of the statement.
  // In value() the child is therefore fetched before the wrapper that keeps v alive is released.
  VariantRef& operator=(VariantRef&& o) noexcept {
    std::swap(v, o.v);
    return *this;
  }
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

bool is_bare(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '_') return false;
  }
  return true;
}

class Describer {
 public:
  explicit Describer(const DescribeLimits& limits) : limits_(limits) {}

  std::string take() { return std::move(out_); }

  void value(GVariant* v, std::size_t level, std::size_t depth) {
    // Unwrap variants in a loop: a long chain of them must cost neither stack nor indent.
    VariantRef held(nullptr);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT) ||
           g_variant_is_of_type(v, G_VARIANT_TYPE_MAYBE)) {
      if (++depth > limits_.max_depth) {
        out_ += kEllipsis;
        return;
      }
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_MAYBE)) {
        if (g_variant_n_children(v) == 0) {
          out_ += "<null>";
          return;
        }
      }
      held = VariantRef(g_variant_get_child_value(v, 0));
      v = held.v;
    }

    if (g_variant_is_container(v)) {
      // With max_depth 1 a top-level list is shown, since 0 + 1 is not above 1, but a list inside
      // it arrives with depth 1 and becomes "...".
      if (depth + 1 > limits_.max_depth) {
        out_ += kEllipsis;
        return;
      }
      // A byte string is an array too, so this test has to come before list(), which would print
      // each byte as a number on its own line.
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        bytes(v);
      } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_DICTIONARY)) {
        record(v, level, depth + 1);
      } else {
        list(v, level, depth + 1);
      }
      return;
    }
    scalar(v);
  }

 private:
  void indent(std::size_t level) { out_.append(level * 4, ' '); }

  bool out_of_room() {
    // Tested before each child, so the text can pass the cap by the last scalar, the cut marks and
    // the closing brackets. The flag also keeps enclosing collections from adding their "more"
    // line.
    if (out_.size() >= limits_.max_total_bytes) exhausted_ = true;
    return exhausted_;
  }

  // Each child of a collection is preceded by the child's indent, and a nested collection
  // indents its own opening again: that doubled indent is how these descriptions look.
  void list(GVariant* v, std::size_t level, std::size_t depth) {
    indent(level);
    out_ += "(\n";
    const std::size_t n = g_variant_n_children(v);
    const std::size_t shown = std::min(n, limits_.max_items);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) out_ += ",\n";
      indent(level + 1);
      if (out_of_room()) {
        out_ += kEllipsis;
        break;
      }
      VariantRef child(g_variant_get_child_value(v, i));
      value(child.v, level + 1, depth);
    }
    if (shown < n && !exhausted_) {
      out_ += ",\n";
      indent(level + 1);
      out_ += "... (" + std::to_string(n - shown) + " more)";
    }
    if (n > 0) out_ += "\n";
    indent(level);
    out_ += ")";
  }

  void record(GVariant* v, std::size_t level, std::size_t depth) {
    const std::size_t n = g_variant_n_children(v);
    // The first max_items entries in stored order are taken and then sorted, so in a larger
    // dictionary the keys shown are not necessarily the smallest. Equal keys keep their stored
    // order.
    const std::size_t taken = std::min(n, limits_.max_items);
    std::vector<std::pair<VariantRef, VariantRef>> entries;
    entries.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
      VariantRef entry(g_variant_get_child_value(v, i));
      entries.emplace_back(VariantRef(g_variant_get_child_value(entry.v, 0)),
                           VariantRef(g_variant_get_child_value(entry.v, 1)));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return g_variant_compare(a.first.v, b.first.v) < 0;
    });

    indent(level);
    out_ += "{\n";
    for (auto& [key, val] : entries) {
      indent(level + 1);
      if (out_of_room()) {
        out_ += kEllipsis;
        out_ += "\n";
        break;
      }
      scalar(key.v);
      out_ += " = ";
      value(val.v, level + 1, depth);
      out_ += ";\n";
    }
    if (taken < n && !exhausted_) {
      indent(level + 1);
      out_ += "... (" + std::to_string(n - taken) + " more)\n";
    }
    indent(level);
    out_ += "}";
  }

  void bytes(GVariant* v) {
    gsize n = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(v, &n, 1));
    // Each byte takes two digits, so the default 4096 allows 2048 bytes. The bytes 1 to 5 print as
    // <01020304 05>.
    const std::size_t shown = std::min<std::size_t>(n, limits_.max_string_bytes / 2);
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '<';
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0 && i % 4 == 0) out_ += ' ';
      out_ += kHex[data[i] >> 4];
      out_ += kHex[data[i] & 0xF];
    }
    out_ += '>';
    if (shown < n) out_ += "... (" + std::to_string(n - shown) + " more bytes)";
  }

  void text(const char* s) {
    std::string str(s);
    const std::size_t full = str.size();
    // Cutting comes before quoting, so no escape is split and the count is in original bytes: 5000
    // ASCII letters give 4096 and "... (904 more bytes)". Escapes can make the output longer than
    // the limit.
    const bool cut = truncate_utf8(str, limits_.max_string_bytes);
    if (is_bare(str)) {
      out_ += str;
    } else {
      out_ += '"';
      for (unsigned char c : str) {
        switch (c) {
          case '"':
            out_ += "\\\"";
            break;
          case '\\':
            out_ += "\\\\";
            break;
          case '\n':
            out_ += "\\n";
            break;
          case '\t':
            out_ += "\\t";
            break;
          case '\r':
            out_ += "\\r";
            break;
          default:
            if (c < 0x20 || c == 0x7F) {
              char buf[8];
              // Control bytes become six characters, such as \U001b for 27; bytes from 0x80 up
              // take the plain copy below, which keeps UTF-8 sequences whole.
              std::snprintf(buf, sizeof buf, "\\U%04x", c);
              out_ += buf;
            } else {
              out_ += static_cast<char>(c);
            }
        }
      }
      out_ += '"';
    }
    if (cut) out_ += "... (" + std::to_string(full - str.size()) + " more bytes)";
  }

  // std::to_chars ignores the locale and gives doubles their shortest form that reads back the
  // same; 32 bytes hold any 64-bit integer or double.
  template <typename T>
  void number(T n) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, ec == std::errc() ? end : buf);
  }

  void scalar(GVariant* v) {
    switch (g_variant_classify(v)) {
      case G_VARIANT_CLASS_BOOLEAN:
        out_ += g_variant_get_boolean(v) ? "1" : "0";
        break;
      case G_VARIANT_CLASS_BYTE:
        number(g_variant_get_byte(v));
        break;
      case G_VARIANT_CLASS_INT16:
        number(g_variant_get_int16(v));
        break;
      case G_VARIANT_CLASS_UINT16:
        number(g_variant_get_uint16(v));
        break;
      case G_VARIANT_CLASS_INT32:
        number(g_variant_get_int32(v));
        break;
      case G_VARIANT_CLASS_UINT32:
        number(g_variant_get_uint32(v));
        break;
      case G_VARIANT_CLASS_INT64:
        number(g_variant_get_int64(v));
        break;
      case G_VARIANT_CLASS_UINT64:
        number(g_variant_get_uint64(v));
        break;
      case G_VARIANT_CLASS_HANDLE:
        number(g_variant_get_handle(v));
        break;
      case G_VARIANT_CLASS_DOUBLE: {
        const double d = g_variant_get_double(v);
        // Only NaN differs from itself. Spelling it here gives one form whatever its sign bit.
        if (d != d) {
          out_ += "nan";
        } else {
          number(d);
        }
        break;
      }
      case G_VARIANT_CLASS_STRING:
      case G_VARIANT_CLASS_OBJECT_PATH:
      case G_VARIANT_CLASS_SIGNATURE:
        text(g_variant_get_string(v, nullptr));
        break;
      default:
        out_ += "?";
        break;
    }
  }

  const DescribeLimits& limits_;
  std::string out_;
  bool exhausted_ = false;
};

}  // namespace

std::string describe_variant(GVariant* value, const DescribeLimits& limits) {
  if (!value) return "(null)";
  Describer d(limits);
  d.value(value, 0, 0);
  return d.take();
}

}  // namespace pellock
