// URL components.
#include "text/url_component.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "text/query_components.h"
#include "text/url_percent.h"

namespace lumetto::text {
namespace {

// Encodes and decodes URI components in a chosen text encoding, swaps five HTML characters with
// their escapes, and splits a URL into a record. Encoding and decoding gather neighbouring
// characters or escapes into runs, so that a character of several bytes reaches the converter
// whole. parseURL first checks the whole text, then cuts pieces off in a fixed order: scheme,
// fragment, query, authority, parameter string, path. Each cut works on what the last one left, so
// the order decides which part a delimiter belongs to.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    // A plain char may be signed, and a byte such as 0xE9 would then give a negative index into
    // kHex; as unsigned it gives 14 and 9, written "%E9".
    auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// One pass from left to right into a new string, so text just put in is not searched again and "&"
// can become "&amp;" without looping. `from` must not be empty, or `i` would never advance.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out += to;
    i = j + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters a URL may hold as written; anything else must come escaped.
bool isValidURLText(std::string_view s) {
  if (s.empty()) return false;
  bool fragment = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos) return false;
    if (c == '#') {
      // A second "#" is refused, so parseURL can take everything after the first one as the
      // fragment.
      if (fragment) return false;
      fragment = true;
    }
    if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end fails, "%41" passes. After this
      // check decodedPart can fail only over what the bytes mean, not over the form of an escape.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    }
  }
  return true;
}

// Escapes decoded as UTF-8 ("+" stays), for the parts of a parsed URL.
std::optional<std::string> decodedPart(std::string_view s) {
  auto bytes = percentDecodedBytes(s);
  if (!bytes) return std::nullopt;
  return decodeBytes(*bytes, TextEncoding::UTF8);
}

// Neighbouring escapes are decoded as one run because a character may spread over several:
// "%C3%A9" is one letter in UTF-8, while neither byte is text alone. Characters outside escapes
// are copied as they are, without passing through the encoding.
std::optional<std::string> decodeEscapes(std::string_view text, TextEncoding encoding) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && text[i] == '%') i += 3;
    // The loop above steps by three without looking at the digits and may pass the end. For "%4",
    // `i` goes from 0 to 3, the minimum cuts the run to 2 characters, and percentDecodedBytes
    // rejects it.
    auto bytes = percentDecodedBytes(text.substr(start, std::min(i, text.size()) - start));
    if (!bytes) return std::nullopt;
    auto decoded = decodeBytes(*bytes, encoding);
    if (!decoded) return std::nullopt;
    out += *decoded;
  }
  return out;
}

// The path's last component and its components, as the path operations of URLs see them.
std::vector<std::string> urlPathComponents(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  // A leading slash is a component of its own, while other slashes only separate: "/a//b" gives
  // "/", "a" and "b". A path that is not empty therefore gives at least one component.
  if (path[0] == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.emplace_back(path.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> encodeURIComponent(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::Invalid) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3);
  std::size_t i = 0;
  while (i < text.size()) {
    if (isUnreserved(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && !isUnreserved(static_cast<unsigned char>(text[i]))) ++i;
    auto bytes = encodeText(text.substr(start, i - start), encoding);
    if (!bytes) return std::nullopt;
    appendEscaped(out, *bytes);
  }
  return out;
}

std::optional<std::string> decodeURIComponent(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::Invalid) return std::nullopt;
  // Plus signs are replaced before the escapes are decoded, so a plus written as "%2B" survives as
  // a plus.
  std::string plain(text);
  for (char& c : plain)
    if (c == '+') c = ' ';
  return decodeEscapes(plain, encoding);
}

std::string htmlSpecialChars(std::string_view text) {
  std::string s(text);
  // The ampersand goes first. Done later, it would hit the ampersands of the other escapes and
  // turn "<" into "&amp;lt;".
  replaceAll(s, "&", "&amp;");
  replaceAll(s, "\"", "&quot;");
  replaceAll(s, "'", "&#039;");
  replaceAll(s, "<", "&lt;");
  replaceAll(s, ">", "&gt;");
  return s;
}

std::string decodeHtmlSpecialChars(std::string_view text) {
  std::string s(text);
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&#039;", "'");
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  // The ampersand goes last, so "&amp;lt;" becomes "&lt;" and is not decoded a second time into
  // "<".
  replaceAll(s, "&amp;", "&");
  return s;
}

std::optional<host::Record> parseURL(std::string_view url) {
  if (!isValidURLText(url)) return std::nullopt;
  std::optional<std::string> scheme, fragment, query, host, user, password, parameter;
  std::optional<std::int64_t> port;
  std::string_view rest = url;

  // Text before the first colon counts as a scheme only if it starts with a letter and holds
  // nothing but letters, digits, "+", "-" and ".". So "a/b:c" has no scheme, whereas
  // "localhost:80" has the scheme "localhost" and the path "80".
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((url[0] >= 'A' && url[0] <= 'Z') || (url[0] >= 'a' && url[0] <= 'z')) &&
      url.substr(0, colon).find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-.") ==
          std::string_view::npos) {
    scheme = std::string(url.substr(0, colon));
    rest = url.substr(colon + 1);
  }
  const std::string resourceSpecifier(rest);
  // The fragment is cut before the query is looked for, so a "?" after the "#" stays in the
  // fragment: "a#b?c" has no query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Only a leading "//" introduces user, host and port; "mailto:a@b" keeps "a@b" as its path.
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" ends the user information, while the first colon inside it starts the password,
    // so a password may itself hold colons.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::size_t c = info.find(':');
      std::string_view u = info.substr(0, c);
      // If the escapes do not decode to text, the part is kept as written instead of failing the
      // whole URL.
      user = decodedPart(u).value_or(std::string(u));
      if (c != std::string_view::npos) {
        std::string_view p = info.substr(c + 1);
        password = decodedPart(p).value_or(std::string(p));
      }
    }
    std::string_view hostPart = authority, portPart;
    bool hasPort = false;
    // Brackets enclose a host that contains colons, so the port is looked for only after the
    // closing one: "[::1]:8080" gives the host "::1" and the port 8080.
    if (!authority.empty() && authority[0] == '[') {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostPart = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        portPart = after.substr(1);
        hasPort = true;
      }
    } else if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
      hostPart = authority.substr(0, c);
      portPart = authority.substr(c + 1);
      hasPort = true;
    }
    if (hostPart.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    // A colon with nothing after it is accepted and leaves the port absent.
    if (hasPort && !portPart.empty()) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), n);
      if (ec != std::errc() || end != portPart.data() + portPart.size() || n > 65535)
        return std::nullopt;
      port = n;
    }
    if (!hostPart.empty()) host = std::string(hostPart);
  }

  // The parameter string belongs to the last segment only.
  std::string_view rawPath = rest;
  // Searching from the last slash leaves earlier semicolons in the path: "/a;x/b;y" gives the path
  // "/a;x/b" and the parameter string "y".
  std::size_t lastSlash = rawPath.rfind('/');
  std::size_t semicolon = rawPath.find(';', lastSlash == std::string_view::npos ? 0 : lastSlash);
  if (semicolon != std::string_view::npos) {
    parameter = std::string(rawPath.substr(semicolon + 1));
    rawPath = rawPath.substr(0, semicolon);
  }
  // Decoded only after the cuts, so an escaped ";" or "?" stays in the path. One trailing slash is
  // then dropped, but the path "/" is kept.
  std::optional<std::string> path = decodedPart(rawPath);
  if (path && path->size() > 1 && path->back() == '/') path->pop_back();

  host::Record r;
  auto text = [](const std::optional<std::string>& s) {
    return s ? std::optional<host::Value>(host::Value(*s)) : std::nullopt;
  };
  auto set = [&r](const char* key, const std::optional<host::Value>& v) {
    host::setObjectOrNull(r, key, v ? &*v : nullptr);
  };
  const std::string whole(url);
  std::optional<std::string> last, extension;
  std::optional<host::Value> components;
  if (path && !path->empty()) {
    auto parts = urlPathComponents(*path);
    host::List list;
    for (auto& p : parts) list.emplace_back(p);
    components = host::Value(std::move(list));
    last = parts.back();
    std::size_t dot = last->rfind('.');
    // The extension is empty without a dot and when the only dot starts or the last dot ends the
    // name: ".rc" and "a." have none, "a.tar.gz" has "gz".
    extension = dot == std::string::npos || dot == 0 || dot + 1 == last->size()
                    ? std::string()
                    : last->substr(dot + 1);
  } else if (path) {
    // An empty path gives empty texts here but no component list; a path that could not be decoded
    // leaves all three absent.
    last = extension = std::string();
  }
  set("absoluteString", host::Value(whole));
  set("absoluteURL", host::Value(whole));
  set("baseURL", std::nullopt);
  set("fragment", text(fragment));
  set("host", text(host));
  set("lastPathComponent", text(last));
  set("parameterString", text(parameter));
  set("password", text(password));
  set("path", text(path));
  set("pathComponents", components);
  set("pathExtension", text(extension));
  set("port", port ? std::optional<host::Value>(host::Value::integer(*port)) : std::nullopt);
  set("query", text(query));
  set("relativePath", text(path));
  set("relativeString", host::Value(whole));
  set("resourceSpecifier", host::Value(resourceSpecifier));
  set("scheme", text(scheme));
  set("user", text(user));
  set("queryRecord",
      query ? std::optional<host::Value>(host::Value(queryComponents(*query))) : std::nullopt);
  set("URL", host::Value(whole));
  return r;
}

}  // namespace lumetto::text
