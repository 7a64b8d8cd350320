// Applet bundles and their information property list.

#include "host/applet_bundle.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "host/atomic_file.h"

namespace lumetto::host {

namespace {

// Reads an applet bundle's property list into a record and answers from it the bundle's
// identifier, version and URL schemes; the name comes from the path. readPropertyList parses the
// XML with libxml2, and readNode turns the tree into values recursively, where one unreadable node
// fails the whole reading. AppletBundle reads the list once, in its constructor; if that fails,
// info_ stays empty and the getters use a fallback or return nothing.
std::string nodeText(xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  // libxml2 returns an allocated copy that the caller must free, after s has taken its text.
  xmlFree(c);
  return s;
}

std::optional<Value> readNode(xmlNode* n, int depth) {
  // Limits the recursion, so deeply nested input fails instead of exhausting the stack.
  if (depth > 100) return std::nullopt;
  std::string name = reinterpret_cast<const char*>(n->name);
  // Dates and data stay as the text in the file; neither is decoded.
  if (name == "string" || name == "date" || name == "data") return Value(nodeText(n));
  if (name == "integer") {
    std::string t = nodeText(n);
    long long v = 0;
    // Accepts no leading space or plus sign and stops at the first character that is not a digit:
    // "12x" gives 12, " 12" fails.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc()) return std::nullopt;
    return Value::integer(v);
  }
  if (name == "real") {
    std::string t = nodeText(n);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc()) return std::nullopt;
    return Value::real(v);
  }
  if (name == "true" || name == "false") return Value(Number::boolean(name == "true"));
  if (name == "array") {
    List l;
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      auto v = readNode(c, depth + 1);
      if (!v) return std::nullopt;
      l.push_back(std::move(*v));
    }
    return Value(std::move(l));
  }
  if (name == "dict") {
    Record r;
    // Holds a key until its value arrives. A value without a key fails the reading, as do two keys
    // in a row, since `key` is no value type; a last key without a value is dropped.
    std::optional<std::string> key;
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (!key) {
        if (std::string(reinterpret_cast<const char*>(c->name)) != "key") return std::nullopt;
        key = nodeText(c);
        continue;
      }
      auto v = readNode(c, depth + 1);
      if (!v) return std::nullopt;
      r.set(std::move(*key), std::move(*v));
      key.reset();
    }
    return Value(std::move(r));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> readPropertyList(const std::string& xml) {
  // libxml2 takes the size as an int, so a longer text could not be passed whole.
  if (xml.size() > INT_MAX) return std::nullopt;
  // No network, no entity expansion, no external DTD: the file is data only.
  xmlDoc* doc = xmlReadMemory(xml.data(), int(xml.size()), "Info.plist", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<Value> out;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root && std::string(reinterpret_cast<const char*>(root->name)) == "plist") {
    for (xmlNode* c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) {
        // Only the first element below the root is read; text nodes before it are skipped.
        out = readNode(c, 0);
        break;
      }
  }
  xmlFreeDoc(doc);
  return out;
}

std::string fileURLForPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Works byte by byte, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The unsigned type
  // keeps c >> 4 within the digit table.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

AppletBundle::AppletBundle(std::string path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  // Normalised by text alone, so symbolic links stay unresolved. Trailing slashes go next, because
  // name() takes what follows the last one: "/Apps/My.app/" gives "My".
  path_ = ec ? path : abs.lexically_normal().string();
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (auto xml = readWholeFile(path_ + "/Contents/Info.plist")) {
    if (auto v = readPropertyList(*xml); v && v->isRecord()) info_ = std::move(*v->record());
  }
}

std::string AppletBundle::name() const {
  std::string file = path_.substr(path_.rfind('/') + 1);
  // A file called just ".app" keeps its name, so the result is not empty.
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".app") == 0)
    file.resize(file.size() - 4);
  return file;
}

std::string AppletBundle::identifier() const {
  // An empty identifier counts as missing and gives way to one built from the name.
  if (const Value* v = info_.find("CFBundleIdentifier"); v && v->isText() && !v->text()->empty())
    return *v->text();
  return "lumetto.applet." + name();
}

std::optional<std::string> AppletBundle::version() const {
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"})
    if (const Value* v = info_.find(key); v && v->isText()) return *v->text();
  return std::nullopt;
}

// Entries of the wrong shape are skipped one by one, so the remaining schemes are still returned,
// in file order and with duplicates.
std::vector<std::string> AppletBundle::urlSchemes() const {
  std::vector<std::string> out;
  const Value* types = info_.find("CFBundleURLTypes");
  if (!types || !types->isList()) return out;
  for (const Value& t : *types->list()) {
    if (!t.isRecord()) continue;
    const Value* schemes = t.record()->find("CFBundleURLSchemes");
    if (!schemes || !schemes->isList()) continue;
    for (const Value& s : *schemes->list())
      if (s.isText()) out.push_back(*s.text());
  }
  return out;
}

}  // namespace lumetto::host
