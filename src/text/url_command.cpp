// The URL and encoding command: argument forms and answers.
#include "text/url_command.h"

#include "text/encoding.h"
#include "text/text_util.h"
#include "text/url_component.h"

namespace lumetto::text {

using host::List;
using host::Value;

// Answers one command made of a sub-command name, a subject text and an optional encoding name.
// The handler gives no value at all unless the parameter is a list of two or more items. urlUtil
// then picks the operation by name, and a missing value stands for an unknown name, an unreadable
// argument or an operation that yields nothing. The encoding matters to the two URI component
// operations alone.
std::optional<Value> handleAppleEvent_urlUtil(const host::CommandInput& in) {
  const List* args = in.parameter ? in.parameter->list() : nullptr;
  if (!args || args->size() < 2) return std::nullopt;
  return urlUtil(*args);
}

// Needs at least two items, since the first two are read here without a size test;
// handleAppleEvent_urlUtil makes that test before calling.
Value urlUtil(const List& args) {
  auto name = textReading(args[0]);
  auto subject = textReading(args[1]);
  if (!name || !subject) return Value::missing();
  const std::string op = host::lowercase(*name);
  std::string encodingName;
  if (args.size() > 2 && !args[2].isMissing()) {
    auto t = textReading(args[2]);
    encodingName = t ? *t : std::string("?");  // a list or record names no encoding
  }
  const TextEncoding encoding = encodingNamed(encodingName);
  auto textOrMissing = [](std::optional<std::string> s) {
    return s ? Value(std::move(*s)) : Value::missing();
  };

  if (op == "encodeuricomponent") return textOrMissing(encodeURIComponent(*subject, encoding));
  if (op == "decodeuricomponent") return textOrMissing(decodeURIComponent(*subject, encoding));
  if (op == "parseurl") {
    auto record = parseURL(*subject);
    return record ? Value(std::move(*record)) : Value::missing();
  }
  if (op == "htmlspecialchars") return Value(htmlSpecialChars(*subject));
  if (op == "decodehtmlspecialchars") return Value(decodeHtmlSpecialChars(*subject));
  return Value::missing();
}

}  // namespace lumetto::text
