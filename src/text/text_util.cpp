// Case mapping, the checked printf formats and the shared readings.

#include "text/text_util.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include "host/conversion.h"

namespace lumetto::text {

std::optional<std::string> textReading(const host::Value& v) {
  if (const std::string* t = v.text()) return *t;
  if (!v.isNumber()) return std::nullopt;
  auto d = host::descriptorFromValue(v);
  if (!d) return std::nullopt;
  return d->coerceToText();
}

double doubleReading(const host::Value& v) {
  if (const host::Number* n = v.number()) return n->asDouble();
  const std::string* t = v.text();
  if (!t) return 0;
  const char* p = t->data();
  const char* end = p + t->size();
  while (p < end &&
         (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // from_chars takes no sign of its own; a second sign is no number.
  if (p < end && (*p == '+' || *p == '-')) return 0;
  double d = 0;
  auto r = std::from_chars(p, end, d);
  if (r.ec == std::errc::result_out_of_range) {
    d = HUGE_VAL;
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return negative ? -d : d;
}

// --- case mapping ---------------------------------------------------------------

namespace {

using CaseMap = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;
using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Title casing finds word starts with the root locale's word break rules.
std::string mapCase(std::string_view utf8, MapFn fn) {
  UErrorCode status = U_ZERO_ERROR;
  CaseMap map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out(utf8.size() + 16, '\0');
  status = U_ZERO_ERROR;
  int32_t n =
      fn(map.get(), out.data(), int32_t(out.size()), utf8.data(), int32_t(utf8.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(std::size_t(n), '\0');
    status = U_ZERO_ERROR;
    n = fn(map.get(), out.data(), int32_t(out.size()), utf8.data(), int32_t(utf8.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(std::size_t(n));
  return out;
}

int32_t toTitle(const UCaseMap* map, char* dest, int32_t cap, const char* src, int32_t len,
                UErrorCode* status) {
  // The title-casing call takes a mutable map (it may reset its iterator).
  return ucasemap_utf8ToTitle(const_cast<UCaseMap*>(map), dest, cap, src, len, status);
}

}  // namespace

std::string lowercaseString(std::string_view utf8) {
  return host::lowercase(utf8);
}
std::string uppercaseString(std::string_view utf8) {
  return mapCase(utf8, ucasemap_utf8ToUpper);
}
std::string capitalizedString(std::string_view utf8) {
  return mapCase(utf8, toTitle);
}

// --- printf formats ---------------------------------------------------------------

namespace {

// A width or precision beyond this is no format a person writes; it only asks for memory.
constexpr int kMaxField = 1024;

struct Conversion {
  std::size_t begin = 0;  // at the "%"
  std::size_t end = 0;    // one past the conversion character
  std::string spec;       // the conversion rebuilt without a length modifier
  char type = 0;
};

bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of digits as a field size; false when it is too large.
bool readField(std::string_view f, std::size_t& i, std::string& spec) {
  int value = 0;
  while (i < f.size() && isDigit(f[i])) {
    value = value * 10 + (f[i] - '0');
    if (value > kMaxField) return false;
    spec.push_back(f[i++]);
  }
  return true;
}

// The one conversion of the format, or nothing when there is not exactly one of the kind.
std::optional<Conversion> theConversion(std::string_view f, FormatKind kind) {
  std::optional<Conversion> found;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    Conversion c;
    c.begin = i++;
    if (i < f.size() && f[i] == '%') continue;
    if (found) return std::nullopt;  // a second conversion
    c.spec.push_back('%');
    while (i < f.size() && isFlag(f[i])) c.spec.push_back(f[i++]);
    if (!readField(f, i, c.spec)) return std::nullopt;
    if (i < f.size() && f[i] == '.') {
      c.spec.push_back(f[i++]);
      if (!readField(f, i, c.spec)) return std::nullopt;
    }
    // "l" and "ll" change nothing here: the value is formatted at its own width.
    if (i < f.size() && f[i] == 'l') ++i;
    if (kind == FormatKind::Integer && i < f.size() && f[i] == 'l') ++i;
    if (i >= f.size()) return std::nullopt;
    char t = f[i];
    bool fits = kind == FormatKind::Integer
                    ? (t == 'd' || t == 'i' || t == 'o' || t == 'u' || t == 'x' || t == 'X')
                    : (t == 'f' || t == 'F' || t == 'e' || t == 'E' || t == 'g' || t == 'G' ||
                       t == 'a' || t == 'A');
    if (!fits) return std::nullopt;  // "%s", "%n", "*", positional and every other kind
    c.spec.push_back(t);
    c.type = t;
    c.end = i + 1;
    found = c;
    i = c.end - 1;
  }
  return found;
}

// Literal text of the format with "%%" read as "%".
void appendLiteral(std::string& out, std::string_view f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    out.push_back(f[i]);
    if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '%') ++i;
  }
}

// snprintf in the C locale for this thread only: a desktop toolkit may have set another.
template <typename T>
std::optional<std::string> formatInCLocale(const std::string& spec, T value) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (cLocale == locale_t(0)) return std::nullopt;
  locale_t previous = uselocale(cLocale);
  char small[256];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  std::string out;
  if (n >= 0 && std::size_t(n) < sizeof small) {
    out.assign(small, std::size_t(n));
  } else if (n >= 0) {
    out.assign(std::size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(std::size_t(n));
  }
  uselocale(previous);
  if (n < 0) return std::nullopt;
  return out;
}

template <typename T>
std::optional<std::string> format(std::string_view f, FormatKind kind, T value) {
  auto c = theConversion(f, kind);
  if (!c) return std::nullopt;
  std::optional<std::string> converted;
  if (kind == FormatKind::Integer && c->type != 'd' && c->type != 'i') {
    converted = formatInCLocale(c->spec, static_cast<unsigned int>(value));
  } else {
    converted = formatInCLocale(c->spec, value);
  }
  if (!converted) return std::nullopt;
  std::string out;
  appendLiteral(out, f.substr(0, c->begin));
  out += *converted;
  appendLiteral(out, f.substr(c->end));
  return out;
}

}  // namespace

bool isAcceptedFormat(std::string_view format, FormatKind kind) {
  return theConversion(format, kind).has_value();
}

std::optional<std::string> printfInt(std::string_view f, std::int32_t value) {
  return format(f, FormatKind::Integer, int(value));
}

std::optional<std::string> printfDouble(std::string_view f, double value) {
  return format(f, FormatKind::Floating, value);
}

}  // namespace lumetto::text
