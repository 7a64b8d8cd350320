// Conversion through ICU, with the Japanese variants people type folded in.
#include "text/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

#include "host/value.h"

namespace lumetto::text {
namespace {

// The converters chosen carry the Windows forms of a few symbols; desktop input gives
// the JIS forms. Both encode to the same bytes, and bytes decode to the JIS forms.
struct Variant {
  // Both sides are single UTF-16 units, so swapping one for the other keeps the text's length.
  UChar jis, windows;
};
// encodeText replaces left with right before converting; decodeBytes replaces right with left
// afterwards and skips the em dash row.
constexpr Variant kVariants[] = {
    {0x301C, 0xFF5E},  // wave dash / fullwidth tilde
    {0x2212, 0xFF0D},  // minus sign / fullwidth hyphen-minus
    {0x2016, 0x2225},  // double vertical line / parallel to
    {0x00A2, 0xFFE0},  // cent sign
    {0x00A3, 0xFFE1},  // pound sign
    {0x00AC, 0xFFE2},  // not sign
    {0x2014, 0x2015},  // em dash / horizontal bar: decodes as the bar, which both accept
};

// JIS shares the EUC-JP converter because encodeText and decodeBytes get its raw bytes by shifting
// EUC-JP bytes by 0x80. UTF8 and Invalid give null and must be handled before this is used:
// ucnv_open takes a null name as a request for ICU's default converter.
const char* converterName(TextEncoding e) {
  switch (e) {
    case TextEncoding::ShiftJIS:
      return "ibm-943_P15A-2003";
    case TextEncoding::EUCJP:
    case TextEncoding::JIS:
      return "euc-jp-2007";
    case TextEncoding::UTF16:
      return "UTF-16LE";
    default:
      return nullptr;
  }
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openStopping(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU's default callbacks put a substitute in place of whatever cannot be converted. The stop
  // callbacks turn that into an error status, which the callers answer with nothing.
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return U_SUCCESS(status) ? std::move(c) : nullptr;
}

bool isValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = int32_t(s.size());
  // U8_NEXT moves i past one sequence and gives a negative c for an ill-formed or cut-off one.
  // Empty text is valid.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::string> fromUnicode(const icu::UnicodeString& text, const char* name) {
  Converter c = openStopping(name);
  if (!c) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The first call only measures: with no buffer, ICU returns the length needed and reports an
  // overflow, which is expected here. Empty text needs 0 bytes and reports no overflow.
  int32_t needed = ucnv_fromUChars(c.get(), nullptr, 0, text.getBuffer(), text.length(), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(std::size_t(needed), '\0');
  // ICU functions do nothing when handed a failing status, so the overflow must be cleared before
  // the real conversion.
  status = U_ZERO_ERROR;
  ucnv_fromUChars(c.get(), out.data(), needed, text.getBuffer(), text.length(), &status);
  // The buffer is filled exactly, with no room for a terminator. ICU reports that as a warning,
  // which U_FAILURE does not count.
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<icu::UnicodeString> toUnicode(std::string_view bytes, const char* name) {
  Converter c = openStopping(name);
  if (!c) return std::nullopt;
  icu::UnicodeString out;
  // Two units per byte plus two, so 10 bytes get room for 22 units and empty input still gets a
  // buffer. Running out of room would be an error status, not a cut text.
  const int32_t capacity = int32_t(bytes.size()) * 2 + 2;
  UChar* buffer = out.getBuffer(capacity);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      ucnv_toUChars(c.get(), buffer, capacity, bytes.data(), int32_t(bytes.size()), &status);
  // The string cannot be used between getBuffer and releaseBuffer, so the buffer is released on
  // failure too, with length 0.
  out.releaseBuffer(U_SUCCESS(status) ? length : 0);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// Unpaired surrogates cannot become UTF-8; they fail like any other bad byte.
std::optional<std::string> strictUTF8(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); ++i) {
    UChar u = text.charAt(i);
    // A lead followed by its trail is one character and both are skipped. A lone trail, or a lead
    // at the end or before something else, falls to the next branch. toUTF8String would turn such
    // a unit into U+FFFD without an error.
    if (U16_IS_LEAD(u) && i + 1 < text.length() && U16_IS_TRAIL(text.charAt(i + 1))) {
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      return std::nullopt;
    }
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

TextEncoding encodingNamed(std::string_view name) {
  std::string n = host::lowercase(name);
  if (n.empty() || n == "utf8" || n == "utf-8") return TextEncoding::UTF8;
  if (n == "utf16" || n == "utf-16" || n == "unicode") return TextEncoding::UTF16;
  if (n == "euc-jp" || n == "euc_jp" || n == "eucjp") return TextEncoding::EUCJP;
  if (n == "shiftjis" || n == "sjis" || n == "shift-jis" || n == "shift_jis")
    return TextEncoding::ShiftJIS;
  if (n == "jis") return TextEncoding::JIS;
  return TextEncoding::Invalid;
}

std::optional<std::string> encodeText(std::string_view utf8, TextEncoding encoding) {
  // Checked first because fromUTF8 replaces ill-formed bytes with U+FFFD instead of failing.
  if (encoding == TextEncoding::Invalid || !isValidUTF8(utf8)) return std::nullopt;
  if (encoding == TextEncoding::UTF8) return std::string(utf8);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  // UTF-16 can hold both forms of every variant, so it returns before the replacement below.
  if (encoding == TextEncoding::UTF16) {
    auto units = fromUnicode(text, converterName(encoding));
    if (!units) return std::nullopt;
    // The UTF-16LE converter writes no byte-order mark, so it is put in front here. Empty text
    // gives the two mark bytes alone.
    return std::string("\xFF\xFE", 2) + *units;
  }
  for (const auto& v : kVariants)
    text.findAndReplace(icu::UnicodeString(v.jis), icu::UnicodeString(v.windows));
  auto bytes = fromUnicode(text, converterName(encoding));
  if (!bytes || encoding != TextEncoding::JIS) return bytes;
  // Only the two-byte JIS X 0208 part of EUC-JP has a raw form.
  std::string raw;
  raw.reserve(bytes->size());
  // Each pair must lie in 0xA1..0xFE, which becomes 0x21..0x7E: 0xA4 0xA2 turns into 0x24 0x22.
  // ASCII and the EUC-JP prefixes 0x8E and 0x8F are below the range, so one such character fails
  // the whole text.
  for (std::size_t i = 0; i < bytes->size(); i += 2) {
    auto a = static_cast<unsigned char>((*bytes)[i]);
    if (a < 0xA1 || a > 0xFE || i + 1 >= bytes->size()) return std::nullopt;
    auto b = static_cast<unsigned char>((*bytes)[i + 1]);
    if (b < 0xA1 || b > 0xFE) return std::nullopt;
    raw.push_back(char(a - 0x80));
    raw.push_back(char(b - 0x80));
  }
  return raw;
}

std::optional<std::string> decodeBytes(std::string_view bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Invalid:
      return std::nullopt;
    case TextEncoding::UTF8:
      if (!isValidUTF8(bytes)) return std::nullopt;
      return std::string(bytes);
    case TextEncoding::UTF16: {
      const char* name = "UTF-16LE";
      // The mark only chooses the byte order and is taken off; the converters with a fixed order
      // would leave it in the text as U+FEFF.
      if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2)) {
        bytes.remove_prefix(2);
      } else if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFE\xFF", 2)) {
        bytes.remove_prefix(2);
        name = "UTF-16BE";
      }
      if (bytes.size() % 2) return std::nullopt;
      auto text = toUnicode(bytes, name);
      if (!text) return std::nullopt;
      return strictUTF8(*text);
    }
    default:
      break;
  }
  // Declared outside the branch because bytes becomes a view of it and is still read by toUnicode
  // below.
  std::string euc;
  if (encoding == TextEncoding::JIS) {
    if (bytes.size() % 2) return std::nullopt;
    euc.reserve(bytes.size());
    // The reverse of the shift in encodeText: 0x24 0x22 becomes 0xA4 0xA2 again.
    for (char ch : bytes) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x21 || c > 0x7E) return std::nullopt;
      euc.push_back(char(c + 0x80));
    }
    bytes = euc;
  }
  auto text = toUnicode(bytes, converterName(encoding));
  if (!text) return std::nullopt;
  for (const auto& v : kVariants) {
    // The horizontal bar stays as decoded, so an em dash that was encoded comes back as a bar.
    if (v.jis == 0x2014) continue;
    text->findAndReplace(icu::UnicodeString(v.windows), icu::UnicodeString(v.jis));
  }
  return strictUTF8(*text);
}

}  // namespace lumetto::text
