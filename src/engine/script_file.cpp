// The state line: "--@lumetto-state 1 <source hash> <hex of the encoded state record>".

#include "engine/script_file.h"

#include <cstdint>

namespace lumetto::engine {

namespace {

// The trailing space belongs to the prefix, so what follows it in splitScriptFile starts directly
// with the hash.
constexpr std::string_view kPrefix = "--@lumetto-state 1 ";
constexpr char kHex[] = "0123456789abcdef";

// Writes the high half of each byte first: 0xAF becomes "af". The loop variable must be unsigned,
// because a negative char shifted right would index before kHex.
std::string toHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Takes lower-case digits only, as toHex writes them; -1 marks any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of toHex: "af" gives 10 * 16 + 15 = 175. An odd length or a foreign character
// refuses the whole text, so a damaged state line never yields part of a record.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::string sourceHash(std::string_view source) {
  // FNV-1a: only tells an edited source from the one the state was stored for.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : source) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  std::string out(16, '0');
  // Fills from the right, lowest four bits last in the text, so small values keep their leading
  // zeros and the length is 16 in each case.
  for (int i = 15; i >= 0; --i, h >>= 4) out[std::size_t(i)] = kHex[h & 15];
  return out;
}

ScriptFile splitScriptFile(std::string_view contents) {
  ScriptFile file;
  std::string_view body = contents;
  // Drops one line feed only. A blank line after the state line therefore becomes the last line,
  // and the whole contents count as source.
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::size_t nl = body.rfind('\n');
  std::size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
  std::string_view last = body.substr(lineStart);
  if (last.substr(0, kPrefix.size()) != kPrefix) {
    file.source = std::string(contents);
    return file;
  }
  // Keeps the line feed before the state line, since composeScriptFile hashes the source with it.
  // From here on an early return gives the source without its state line and without a state.
  file.source = std::string(contents.substr(0, lineStart));
  std::string_view rest = last.substr(kPrefix.size());
  std::size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return file;
  if (rest.substr(0, sp) != sourceHash(file.source)) return file;  // edited: use the defaults
  auto bytes = fromHex(rest.substr(sp + 1));
  if (!bytes) return file;
  file.state = host::decodeDescriptor(*bytes);
  return file;
}

std::string composeScriptFile(std::string_view source, const host::Descriptor& state) {
  std::string out(source);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  // The hash is taken after the line feed is added and before the state line is, which is exactly
  // the text splitScriptFile cuts off and hashes again.
  std::string hash = sourceHash(out);
  out += kPrefix;
  out += hash;
  out += ' ';
  out += toHex(host::encodeDescriptor(state));
  out += '\n';
  return out;
}

}  // namespace lumetto::engine
