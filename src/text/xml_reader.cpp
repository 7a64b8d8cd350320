// The XML mapping over libxml2's SAX reader.

#include "text/xml_reader.h"

#include <climits>
#include <cstring>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumetto::text {
namespace {

using host::List;
using host::Record;
using host::Value;

bool isSpaceAt(std::string_view s, std::size_t i, std::size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    length = 1;
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  int32_t at = int32_t(i);
  UChar32 cp;
  U8_NEXT(s.data(), at, int32_t(s.size()), cp);
  length = std::size_t(at) - i;
  return cp >= 0 && u_isUWhiteSpace(cp);
}

// White space and line breaks off both ends, Unicode's as well as ASCII's.
std::string_view trimmed(std::string_view s) {
  std::size_t begin = 0, length = 0;
  while (begin < s.size() && isSpaceAt(s, begin, length)) begin += length;
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size(); i += length)
    if (!isSpaceAt(s, i, length)) end = i + length;
  return s.substr(begin, end - begin);
}

}  // namespace

std::string flattenXML(std::string_view document) {
  // Where the joined text stands: outside markup, in a tag (quotes included), in a comment
  // or CDATA section (which contribute nothing, so how they join does not matter).
  enum class Where { Text, Tag, Quote, Comment, CData };
  Where where = Where::Text;
  char quote = 0;
  std::string out;
  out.reserve(document.size());
  bool firstLine = true;
  std::size_t pos = 0;
  while (pos <= document.size()) {
    std::size_t lf = document.find('\n', pos);
    if (lf == std::string_view::npos) lf = document.size();
    std::string_view line = trimmed(document.substr(pos, lf - pos));
    if (!firstLine && where != Where::Text && where != Where::CData) out.push_back(' ');
    firstLine = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      out.push_back(c);
      std::string_view rest = line.substr(i);
      switch (where) {
        case Where::Text:
          if (rest.substr(0, 4) == "<!--") {
            where = Where::Comment;
            out.append(rest.substr(1, 3));
            i += 3;
          } else if (rest.substr(0, 9) == "<![CDATA[") {
            where = Where::CData;
            out.append(rest.substr(1, 8));
            i += 8;
          } else if (c == '<') {
            where = Where::Tag;
          }
          break;
        case Where::Tag:
          if (c == '"' || c == '\'') {
            where = Where::Quote;
            quote = c;
          } else if (c == '>') {
            where = Where::Text;
          }
          break;
        case Where::Quote:
          if (c == quote) where = Where::Tag;
          break;
        case Where::Comment:
          if (out.size() >= 3 && out.compare(out.size() - 3, 3, "-->") == 0) where = Where::Text;
          break;
        case Where::CData:
          if (out.size() >= 3 && out.compare(out.size() - 3, 3, "]]>") == 0) where = Where::Text;
          break;
      }
    }
    pos = lf + 1;
  }
  return out;
}

namespace {

struct Element {
  std::string name;
  Record entries;
  bool hasStructure = false;  // attributes or children
};

class Reader {
 public:
  std::vector<Element> stack;
  std::string text;
  Record top;

  void start(std::string name, Record attributes) {
    bool any = !attributes.empty();
    stack.push_back(Element{std::move(name), std::move(attributes), any});
  }

  void end() {
    Element e = std::move(stack.back());
    stack.pop_back();
    std::optional<Value> value;
    if (e.hasStructure) {
      if (!text.empty()) e.entries.set("text", Value(std::move(text)));
      value = Value(std::move(e.entries));
    } else if (!text.empty()) {
      value = Value(std::move(text));
    }
    text.clear();
    // An empty element is simply not added: its earlier namesakes stay where they are.
    if (!value) return;
    if (stack.empty()) {
      top.set(std::move(e.name), std::move(*value));
      return;
    }
    Element& parent = stack.back();
    parent.hasStructure = true;
    Value* existing = parent.entries.find(e.name);
    if (!existing) {
      parent.entries.set(std::move(e.name), std::move(*value));
    } else if (List* l = existing->list()) {
      l->push_back(std::move(*value));
    } else {
      *existing = Value(List{std::move(*existing), std::move(*value)});
    }
  }
};

std::string qualified(const xmlChar* prefix, const xmlChar* local) {
  std::string name;
  if (prefix) {
    name = reinterpret_cast<const char*>(prefix);
    name.push_back(':');
  }
  name += reinterpret_cast<const char*>(local);
  return name;
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
             int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int,
             const xmlChar** attributes) {
  auto* reader = static_cast<Reader*>(ctx);
  Record attrs;
  // Namespace declarations are attributes as the document writes them.
  for (int i = 0; i < nbNamespaces; ++i) {
    const xmlChar* p = namespaces[2 * i];
    const xmlChar* uri = namespaces[2 * i + 1];
    std::string key = p ? "@xmlns:" + std::string(reinterpret_cast<const char*>(p)) : "@xmlns";
    attrs.set(std::move(key), Value(uri ? reinterpret_cast<const char*>(uri) : ""));
  }
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar** a = attributes + 5 * i;
    std::string value(reinterpret_cast<const char*>(a[3]), std::size_t(a[4] - a[3]));
    attrs.set("@" + qualified(a[1], a[0]), Value(std::move(value)));
  }
  reader->start(qualified(prefix, localname), std::move(attrs));
}

void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  static_cast<Reader*>(ctx)->end();
}

void onCharacters(void* ctx, const xmlChar* ch, int len) {
  auto* reader = static_cast<Reader*>(ctx);
  reader->text.append(
      trimmed(std::string_view(reinterpret_cast<const char*>(ch), std::size_t(len))));
}

void ignoreBlock(void*, const xmlChar*, int) {}
void ignoreError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}
// Only the five predefined entities are known; declared ones are never expanded.
xmlEntityPtr predefinedOnly(void*, const xmlChar* name) {
  return xmlGetPredefinedEntity(name);
}

}  // namespace

std::optional<Value> parseXML(std::string_view document) {
  std::string flat = flattenXML(document);
  if (flat.size() > std::size_t(INT_MAX)) return std::nullopt;

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = onStart;
  sax.endElementNs = onEnd;
  sax.characters = onCharacters;
  sax.ignorableWhitespace = onCharacters;
  sax.cdataBlock = ignoreBlock;
  sax.getEntity = predefinedOnly;
  sax.warning = ignoreError;
  sax.error = ignoreError;
  sax.fatalError = ignoreError;
  sax.serror = ignoreStructuredError;

  Reader reader;
  // With its own user data the parser never falls back to its built-in entity table.
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &reader, nullptr, 0, nullptr);
  if (!ctxt) return std::nullopt;
  // Substitution is on so attribute values come decoded; the entity look-up above knows
  // only the predefined five, so nothing declared or external is ever expanded. The text
  // is UTF-8 whatever the document's declaration says.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC |
                              XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
  int rc = xmlParseChunk(ctxt, flat.data(), int(flat.size()), 1);
  bool ok = rc == 0 && ctxt->wellFormed && reader.stack.empty();
  // The parser keeps declared entities in a document of its own even in SAX mode.
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  if (!ok) return std::nullopt;
  return Value(std::move(reader.top));
}

}  // namespace lumetto::text
