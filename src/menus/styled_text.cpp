// HTML into styled text with libxml2's HTML reader: no network, no scripts, no external
// entities; the tags people use in a menu title set bold, italic, underline, colour and
// size, and line breaks.

#include "menus/styled_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace lumetto::menus {

namespace {

// Walks the tree libxml2 builds from HTML and writes it out as runs of styled text. Reader::walk
// hands each element a copy of its parent's Style, changed by the tag and then by its style
// attribute, so a change ends with its element. Text goes through Reader::text, which folds white
// space, and Reader::append, which joins neighbours of equal style. Spaces and block breaks are
// only noted when met and written when visible text follows, so the three pending flags must stay
// in step. finish trims the end and has to run after the walk.
struct Style {
  bool bold = false, italic = false, underline = false;
  std::string color;
  std::optional<double> fontSize;
};

// Lowers ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n\f", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n\f", s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // Written as !(d > 0) rather than d <= 0 so that NaN, which from_chars can read, is refused
  // along with zero and negatives. Sizes above 1000 are refused too.
  if (r.ec != std::errc() || !(d > 0) || d > 1000) return std::nullopt;
  return d;
}

// The clamp keeps both table indexes within 0 to 15: 300 becomes 255 and gives "ff", while 16
// gives "10".
std::string hex2(int v) {
  static const char* digits = "0123456789abcdef";
  v = std::clamp(v, 0, 255);
  return {digits[v / 16], digits[v % 16]};
}

// Returns "#rrggbb" in lower case, or an empty string for anything it can't read, which callers
// take as "keep the colour there was". "#abc" doubles each digit to "#aabbcc", and "rgb(255, 0,
// 16)" gives "#ff0010".
std::string parseColor(std::string_view raw) {
  std::string c = lower(trim(raw));
  static const std::pair<const char*, const char*> named[] = {
      {"black", "#000000"}, {"white", "#ffffff"},  {"red", "#ff0000"},     {"green", "#008000"},
      {"blue", "#0000ff"},  {"yellow", "#ffff00"}, {"orange", "#ffa500"},  {"gray", "#808080"},
      {"grey", "#808080"},  {"purple", "#800080"}, {"silver", "#c0c0c0"},  {"maroon", "#800000"},
      {"navy", "#000080"},  {"teal", "#008080"},   {"olive", "#808000"},   {"lime", "#00ff00"},
      {"aqua", "#00ffff"},  {"cyan", "#00ffff"},   {"fuchsia", "#ff00ff"}, {"magenta", "#ff00ff"},
      {"pink", "#ffc0cb"},  {"brown", "#a52a2a"}};
  for (auto [name, value] : named)
    if (c == name) return value;
  auto isHex = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return std::isxdigit((unsigned char)ch); });
  };
  if (c.size() == 7 && c[0] == '#' && isHex(std::string_view(c).substr(1))) return c;
  if (c.size() == 4 && c[0] == '#' && isHex(std::string_view(c).substr(1)))
    return std::string{'#', c[1], c[1], c[2], c[2], c[3], c[3]};
  if (c.rfind("rgb(", 0) == 0 && c.back() == ')') {
    std::string_view inner(c.data() + 4, c.size() - 5);
    int parts[3];
    for (int i = 0; i < 3; ++i) {
      auto comma = inner.find(',');
      std::string_view p = trim(inner.substr(0, comma));
      auto r = std::from_chars(p.data(), p.data() + p.size(), parts[i]);
      if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return {};
      // A comma must follow the first two parts and must not follow the third, so "rgb(1,2)" and
      // "rgb(1,2,3,4)" are both refused.
      if ((i < 2) != (comma != std::string_view::npos)) return {};
      inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    }
    return "#" + hex2(parts[0]) + hex2(parts[1]) + hex2(parts[2]);
  }
  return {};
}

// Keywords map to fixed sizes; otherwise a trailing "px" or "pt" is dropped and the number kept as
// it is, with no conversion between the two: "14px" and "14pt" both give 14.
std::optional<double> parseFontSize(std::string_view raw) {
  std::string s = lower(trim(raw));
  static const std::pair<const char*, double> named[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13},   {"medium", 16},
      {"large", 18},   {"x-large", 24}, {"xx-large", 32}};
  for (auto [name, size] : named)
    if (s == name) return size;
  for (std::string_view unit : {"px", "pt"})
    if (s.size() > unit.size() && s.compare(s.size() - unit.size(), unit.size(), unit) == 0)
      return number(std::string_view(s).substr(0, s.size() - unit.size()));
  return number(s);
}

// The old <font size="1".."7">, relative sizes counted from 3.
std::optional<double> legacyFontSize(std::string_view raw) {
  static const double sizes[] = {10, 13, 16, 18, 24, 32, 48};
  std::string s(trim(raw));
  int base = 0, n = 0;
  std::string_view digits = s;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    base = 3;
    digits.remove_prefix(1);
  }
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  // A nonzero base marks a relative size. "+2" gives 3 + 2 = 5, which is sizes[4], or 24; "-1"
  // gives 2, or 13. A plain "9" is held to 7 and gives 48. An absent attribute arrives as empty
  // text and has already returned nullopt above.
  int index = base ? base + (s[0] == '-' ? -n : n) : n;
  return sizes[std::clamp(index, 1, 7) - 1];
}

// Applies declarations in order, so a later one wins over an earlier one. Pieces without a colon
// and properties not named here are passed over. An unreadable colour or size leaves the style as
// it was.
void applyCss(std::string_view css, Style& style) {
  while (!css.empty()) {
    auto semi = css.find(';');
    std::string_view decl = css.substr(0, semi);
    css = semi == std::string_view::npos ? std::string_view{} : css.substr(semi + 1);
    auto colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(trim(decl.substr(0, colon)));
    std::string value = lower(trim(decl.substr(colon + 1)));
    if (name == "color") {
      if (auto c = parseColor(value); !c.empty()) style.color = c;
    } else if (name == "font-weight") {
      int w = 0;
      std::from_chars(value.data(), value.data() + value.size(), w);
      // Assigned, not ORed, so "font-weight: normal" inside a <b> turns bold off again; italic and
      // underline below work the same way. w stays 0 when the value is a word, which leaves the
      // decision to the two keywords.
      style.bold = value == "bold" || value == "bolder" || w >= 600;
    } else if (name == "font-style") {
      style.italic = value == "italic" || value == "oblique";
    } else if (name == "text-decoration" || name == "text-decoration-line") {
      style.underline = value.find("underline") != std::string::npos;
    } else if (name == "font-size") {
      if (auto s = parseFontSize(value)) style.fontSize = s;
    }
  }
}

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  // xmlGetProp returns a string the caller owns, so it is copied first and then released with
  // xmlFree. An absent attribute and an empty one look the same to callers.
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

bool isBlock(std::string_view tag) {
  static const char* blocks[] = {"p",  "div", "h1", "h2",    "h3",         "h4",  "h5", "h6", "li",
                                 "ul", "ol",  "tr", "table", "blockquote", "pre", "dt", "dd"};
  return std::any_of(std::begin(blocks), std::end(blocks), [&](const char* b) { return tag == b; });
}

class Reader {
 public:
  StyledText result;

  // Goes along siblings in a loop and down into children by recursion; a null node ends it at
  // once, so an empty element or document needs no test. Comments and other node kinds are passed
  // over.
  void walk(xmlNode* node, const Style& style, bool pre) {
    for (xmlNode* n = node; n; n = n->next) {
      if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        if (n->content) text(reinterpret_cast<const char*>(n->content), style, pre);
        continue;
      }
      if (n->type != XML_ELEMENT_NODE) continue;
      std::string tag = lower(reinterpret_cast<const char*>(n->name));
      if (tag == "script" || tag == "style" || tag == "head" || tag == "title" ||
          tag == "noscript" || tag == "template")
        continue;
      if (tag == "br") {
        lineBreak(style);
        continue;
      }
      Style inner = style;
      if (tag == "b" || tag == "strong" ||
          (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6'))
        inner.bold = true;
      if (tag == "i" || tag == "em" || tag == "cite" || tag == "var" || tag == "dfn")
        inner.italic = true;
      if (tag == "u" || tag == "ins") inner.underline = true;
      if (tag == "font") {
        if (auto c = parseColor(attribute(n, "color")); !c.empty()) inner.color = c;
        if (auto s = legacyFontSize(attribute(n, "size"))) inner.fontSize = s;
      }
      // Comes after the tag's own effect, so the style attribute has the last word: a <b> with
      // "font-weight:400" is not bold.
      if (std::string css = attribute(n, "style"); !css.empty()) applyCss(css, inner);
      bool block = isBlock(tag);
      // An edge is marked on both sides, so text before, inside and after the block lands on
      // separate lines. Touching edges give one break, not two: "<p>a</p><p>b</p>" becomes "a\nb".
      if (block) blockEdge(style);
      walk(n->children, inner, pre || tag == "pre");
      if (block) blockEdge(style);
    }
  }

  // Works backwards: when a run is trimmed to nothing it is dropped, and the run before it, now
  // the last, is trimmed in turn.
  void finish() {
    // A title ends with its last visible character.
    while (!result.runs.empty()) {
      auto& t = result.runs.back().text;
      while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) t.pop_back();
      if (!t.empty()) break;
      result.runs.pop_back();
    }
  }

 private:
  bool atLineStart_ = true;
  // A space seen but not yet written. It survives from one text node to the next, so in "a
  // <b>b</b>" the space is written with the bold "b".
  bool pendingSpace_ = false;
  bool pendingBlockBreak_ = false;

  void append(std::string_view s, const Style& style) {
    if (s.empty()) return;
    StyledRun run{std::string(s),  style.bold,  style.italic,
                  style.underline, style.color, style.fontSize};
    // Extending the last run when all five style fields agree keeps neighbours distinct:
    // "<b>a</b><strong>b</strong>" makes one bold run "ab".
    if (!result.runs.empty()) {
      StyledRun& last = result.runs.back();
      if (last.bold == run.bold && last.italic == run.italic && last.underline == run.underline &&
          last.color == run.color && last.fontSize == run.fontSize) {
        last.text += run.text;
        return;
      }
    }
    result.runs.push_back(std::move(run));
  }

  // Writes the break owed by an earlier block edge, just ahead of the content that needs it. A
  // break owed at the very end is never written, as no content follows.
  void flushBreaks(const Style& style) {
    if (pendingBlockBreak_ && !result.runs.empty()) append("\n", style);
    pendingBlockBreak_ = false;
  }

  void text(std::string_view s, const Style& style, bool pre) {
    if (pre) {
      // Preformatted text skips the folding but still has to pay an owed break first, or it would
      // join the line above.
      flushBreaks(style);
      append(s, style);
      atLineStart_ = !s.empty() && s.back() == '\n';
      pendingSpace_ = false;
      return;
    }
    std::string out;
    for (char c : s) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        pendingSpace_ = true;
        continue;
      }
      // Only the first visible character can owe a break, and out is still empty then, so the
      // break reaches the result before the text does.
      if (out.empty()) flushBreaks(style);
      if (pendingSpace_ && !atLineStart_ && !(out.empty() && endsWithBreak())) out += ' ';
      pendingSpace_ = false;
      atLineStart_ = false;
      out += c;
    }
    append(out, style);
  }

  // Looks only at text already in the result, which is why text() asks only while its own buffer
  // is empty.
  bool endsWithBreak() const {
    return result.runs.empty() || result.runs.back().text.empty() ||
           result.runs.back().text.back() == '\n';
  }

  void lineBreak(const Style& style) {
    // The owed block break comes first and then the tag's own: "<p>a</p><br>b" gives "a\n\nb".
    flushBreaks(style);
    append("\n", style);
    atLineStart_ = true;
    pendingSpace_ = false;
  }

  void blockEdge(const Style&) {
    // An edge at a line start owes nothing, which is what makes nested or adjoining blocks share
    // one break. Any pending space is dropped because it would stand at the end of a line.
    if (!atLineStart_) pendingBlockBreak_ = true;
    atLineStart_ = true;
    pendingSpace_ = false;
  }
};

}  // namespace

std::string StyledText::plainText() const {
  std::string out;
  // Line breaks are already characters inside the runs, so joining the texts is enough.
  for (const auto& r : runs) out += r.text;
  return out;
}

StyledText styledTextFromHTML(const std::string& html, const std::string& baseURL) {
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  // The length parameter is an int, so longer input is cut at INT32_MAX. Recovery mode still
  // builds a tree from broken markup; if there is no document at all, the result is empty text.
  htmlDocPtr doc = htmlReadMemory(html.data(), int(std::min<std::size_t>(html.size(), INT32_MAX)),
                                  baseURL.empty() ? nullptr : baseURL.c_str(), "UTF-8", options);
  Reader reader;
  if (doc) {
    reader.walk(xmlDocGetRootElement(doc), Style{}, false);
    // The tree can go as soon as the walk is over, since the runs hold copies of its text.
    xmlFreeDoc(doc);
  }
  reader.finish();
  return std::move(reader.result);
}

}  // namespace lumetto::menus
