// The text command family: each command reads its argument list here and answers through
// the operations of its own file.

#include "text/text_commands.h"

#include <unicode/utf8.h>

#include "host/quenby_app_delegate.h"
#include "text/date_command.h"
#include "text/json_reader.h"
#include "text/path_command.h"
#include "text/regex_commands.h"
#include "text/text_util.h"
#include "text/url_command.h"
#include "text/xml_reader.h"

namespace lumetto::text {

using host::CommandInput;
using host::List;
using host::Value;

namespace {

const List* argumentList(const CommandInput& in) {
  return in.parameter ? in.parameter->list() : nullptr;
}

// U8_NEXT moves i past each sequence and sets c negative for an ill-formed one. The empty text
// counts as valid.
bool isValidUTF8(const std::string& s) {
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// customIcons_ is built from images_, so images_ must stay declared before it in the class. The
// handlers registered here hold this object's address, or that of its icons, so it must outlive
// every call made through the command table.
TextCommands::TextCommands(host::QuenbyAppDelegate& delegate)
    : delegate_(delegate),
      downloader_([](const std::string& url) { return downloadDocument(url); }),
      images_(delegate.desktop().images(), delegate.desktop().workspace()),
      customIcons_{images_, delegate.desktop().fileIcons()} {
  auto& commands = delegate_.commands();
  commands.provide("Text", "Util",
                   [this](const CommandInput& in) { return handleAppleEvent_textUtil(in); });
  commands.provide("Text", "RE__",
                   [this](const CommandInput& in) { return handleAppleEvent_re(in); });
  commands.provide("Text", "Regx",
                   [this](const CommandInput& in) { return handleAppleEvent_regex(in); });
  commands.provide("Text", "URL_", handleAppleEvent_urlUtil);
  commands.provide("Text", "Path", [this](const CommandInput& in) {
    return handleAppleEvent_pathUtil(in, &customIcons_);
  });
  // The clock is read at each call, not once at registration.
  commands.provide("Date", "Util", [&delegate](const CommandInput& in) {
    return handleAppleEvent_dateUtil(in, delegate.desktop().clock().now());
  });
}

// --- "Text"/"Util" -------------------------------------------------------------------

std::optional<Value> TextCommands::handleAppleEvent_textUtil(const CommandInput& in) {
  const List* args = argumentList(in);
  // Too few items answer nothing at all, unlike a bad item, for which textUtil answers missing
  // value. The checked size is what lets textUtil read the first two items directly.
  if (!args || args->size() < 2) return std::nullopt;
  return textUtil(*args);
}

std::string TextCommands::documentText(const std::string& subject) {
  // A subject that begins with the web scheme (in lower case) names the document.
  if (subject.compare(0, 4, "http") != 0) return subject;
  // With no downloader set, a failed download, or a body that is not UTF-8, the parser is given
  // the empty text.
  auto body = downloader_ ? downloader_(subject) : std::nullopt;
  if (!body || !isValidUTF8(*body)) return {};
  return std::move(*body);
}

Value TextCommands::textUtil(const List& args) {
  auto name = textReading(args[0]);
  if (!name) return Value::missing();
  std::string op = host::lowercase(*name);
  // An absent third item and a missing value both become the empty text, which doubleReading takes
  // as 0: "printffloat" with "%.1f" alone gives "0.0".
  const Value third = args.size() > 2 && !args[2].isMissing() ? args[2] : Value("");
  auto subject = textReading(args[1]);
  if (!subject) return Value::missing();

  if (op == "lowercasestring") return lowercaseString(*subject);
  if (op == "uppercasestring") return uppercaseString(*subject);
  if (op == "capitalizedstring") return capitalizedString(*subject);
  if (op == "printfint") {
    // Here the subject is the format. It must hold exactly one integer conversion: "%03d" with 7
    // gives "007", while "%s" or a second conversion answers missing value.
    auto out = printfInt(*subject, host::integerValue(third));
    return out ? Value(std::move(*out)) : Value::missing();
  }
  if (op == "printffloat" || op == "printfdouble") {
    auto out = printfDouble(*subject, doubleReading(third));
    return out ? Value(std::move(*out)) : Value::missing();
  }
  if (op == "parsejson") {
    auto v = parseJSON(documentText(*subject));
    return v ? std::move(*v) : Value::missing();
  }
  if (op == "parsexml") {
    auto v = parseXML(documentText(*subject));
    return v ? std::move(*v) : Value::missing();
  }
  if (op == "apppath") {
    auto path = delegate_.desktop().workspace().fullPathForApplication(*subject);
    return path ? Value(std::move(*path)) : Value::missing();
  }
  // An unknown name ends here, but only after the subject was read, so an unreadable subject gives
  // the same answer.
  return Value::missing();
}

// --- "Text"/"RE__" and "Text"/"Regx" ------------------------------------------------

namespace {

// Both regex commands come through here and differ only in the order of items 1 and 2: subject
// then pattern, or the reverse when patternFirst is set. The name stays at 0 and the argument at
// 3.
std::optional<Value> regexCommand(const CommandInput& in, bool patternFirst) {
  const List* args = argumentList(in);
  if (!args || args->size() < 3) return std::nullopt;
  auto name = textReading((*args)[0]);
  auto subject = textReading((*args)[patternFirst ? 2 : 1]);
  auto pattern = textReading((*args)[patternFirst ? 1 : 2]);
  if (!name || !subject || !pattern) return Value::missing();
  // An absent argument becomes the empty text, which "capture" takes as group 1 and "replace" as
  // deleting the matches.
  Value argument = args->size() > 3 ? (*args)[3] : Value("");
  return regexOperation(host::lowercase(*name), *subject, *pattern, argument);
}

}  // namespace

std::optional<Value> TextCommands::handleAppleEvent_re(const CommandInput& in) {
  return regexCommand(in, false);
}

std::optional<Value> TextCommands::handleAppleEvent_regex(const CommandInput& in) {
  return regexCommand(in, true);
}

}  // namespace lumetto::text
