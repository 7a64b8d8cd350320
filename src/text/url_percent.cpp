// Percent escapes of URL components.
#include "text/url_percent.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace lumetto::text {
namespace {

// Turns percent escapes into bytes and bytes into escapes. There are two ways of decoding:
// percentDecodedBytes is strict, gives up at the first malformed escape and leaves the meaning of
// the bytes to its caller, while decodeQueryText always gives a result and keeps what it cannot
// decode as written. The latter collects each run of escapes first, so that UTF-8 sequences spread
// over several escapes are recognised.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape at `i`, or -1 when there is none.
int escapeAt(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || text[i] != '%') return -1;
  int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A run of escaped bytes: each valid UTF-8 sequence becomes its text, each other byte
// keeps its escape as written.
void appendDecodedRun(std::string& out, const std::vector<std::uint8_t>& bytes,
                      std::string_view raw) {
  const auto* s = bytes.data();
  const int32_t length = int32_t(bytes.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Byte k came from the three characters of `raw` at 3k, so `raw` must be exactly the run
      // behind `bytes`. With "%41%FF%42" the output is "A%FFB".
      for (int32_t k = start; k < i; ++k) out.append(raw.substr(std::size_t(k) * 3, 3));
    } else {
      out.append(reinterpret_cast<const char*>(s + start), std::size_t(i - start));
    }
  }
}

}  // namespace

std::optional<std::string> percentDecodedBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int b = escapeAt(text, i);
    if (b < 0) return std::nullopt;
    out.push_back(char(b));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return out;
}

std::string decodeQueryText(std::string_view text) {
  std::string plain(text);
  for (char& c : plain)
    if (c == '+') c = ' ';
  std::string_view view(plain);
  std::string out;
  out.reserve(view.size());
  std::size_t i = 0;
  while (i < view.size()) {
    // A percent sign without two hex digits is copied alone as an ordinary character, and reading
    // goes on right after it.
    if (escapeAt(view, i) < 0) {
      out.push_back(view[i++]);
      continue;
    }
    std::size_t start = i;
    std::vector<std::uint8_t> bytes;
    // Ends at the first position without a valid escape, leaving `i` just past the run, so the raw
    // slice below holds three characters for each byte.
    for (int b; (b = escapeAt(view, i)) >= 0; i += 3) bytes.push_back(std::uint8_t(b));
    appendDecodedRun(out, bytes, view.substr(start, i - start));
  }
  return out;
}

std::string percentEncodedBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-':
      case '_':
      case '.':
      case '!':
      case '~':
      case '*':
      case '\'':
      case '(':
      case ')':
        keep = true;
    }
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace lumetto::text
