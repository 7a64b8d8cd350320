// URLs, opened files, services and the URLs of the runtime's own schemes.

#include "events/inbound_requests.h"

#include <cctype>

#include "host/descriptor.h"
#include "text/query_components.h"

namespace lumetto::events {

using host::List;
using host::Record;
using host::Value;

namespace {

// Case matters here; handleURL passes the lower-cased URL to make its scheme tests independent of
// case.
bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Empty parts are kept and there is at least one part: "a:" gives "a" and "", while "a" gives just
// "a". Callers rely on the count to tell whether a separator occurred exactly once.
std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The first value listed under `key` in a query record, when it is a text.
const std::string* firstValue(const Record& query, std::string_view key) {
  // Returns null for a missing key, an empty list or a first value that is not text. The pointer
  // leads into the query record and is valid only as long as that record is unchanged.
  const Value* v = query.find(key);
  if (!v || !v->isList() || v->list()->empty()) return nullptr;
  return v->list()->front().text();
}

// The default applies only when there is no text value; a flag present with empty text reads as
// false.
bool flagOr(const Record& query, std::string_view key, bool absent) {
  const std::string* v = firstValue(query, key);
  return v ? textTruthValue(*v) : absent;
}

}  // namespace

// Only the first character after the skipped ones decides: " -01" is true because of the 1, "000"
// runs out and is false, and "no" is false.
bool textTruthValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

InboundRequests::InboundRequests(platform::Desktop& desktop, host::ScriptRunner& runner,
                                 host::HandlerResultInterpreter& results,
                                 host::CommandChannel& commands)
    : desktop_(desktop), runner_(runner), commands_(commands) {
  // Applied in this order, so replacetext wins when both come.
  auto setReplacement = [this](const Value& v, const Record&) {
    // A value that is not text leaves the earlier replacement in place.
    if (const std::string* t = v.text()) serviceReplaceString = *t;
  };
  results.setEffect("replacestring", setReplacement);
  results.setEffect("replacetext", setReplacement);
  // Get-URL events arrive here whether they come in over the command channel from elsewhere or
  // from openURL.
  commands.provide("GURL", "GURL",
                   [this](const host::CommandInput& in) { return handleAppleEvent_getURL(in); });
}

InboundRequests::~InboundRequests() {
  // Clears the platform's handler only if this object installed itself, so an instance that never
  // became the provider doesn't unhook another one.
  if (providing_) desktop_.inboundRequests().setHandler(nullptr);
}

void InboundRequests::becomeServicesProvider() {
  desktop_.inboundRequests().setHandler(this);
  providing_ = true;
}

// Packs the URL as the event's direct object and dispatches it, so it ends in
// handleAppleEvent_getURL like any other get-URL event. The reply isn't read.
void InboundRequests::openURL(const std::string& url) {
  host::AppleEvent event;
  event.eventClass = host::fourCC("GURL");
  event.eventID = host::fourCC("GURL");
  event.setParam(host::desc::kDirectObject, host::Descriptor::text(url));
  host::AppleEvent reply;
  commands_.dispatch(event, reply);
}

std::optional<Value> InboundRequests::handleAppleEvent_getURL(const host::CommandInput& input) {
  if (input.parameter && input.parameter->isText())
    runner_.doAppleScriptWithFunction("doOpenURL", List{*input.parameter});
  // Set even when the parameter is missing or not text and no handler was called.
  runner_.runServiceCount = true;
  return std::nullopt;
}

void InboundRequests::doService(platform::Pasteboard& pasteboard) {
  // The order sets the priority: file names win over text, and text over a URL. Plain doService is
  // called only for a pasteboard that offers no type. One that offers only other types calls no
  // handler, yet the steps after the chain still run.
  if (auto files = pasteboard.fileNames()) {
    List paths;
    for (auto& f : *files) paths.emplace_back(std::move(f));
    runner_.doAppleScriptWithFunction("doFileService", List{Value(host::correctPath(paths))});
  } else if (auto text = pasteboard.plainText()) {
    runner_.doAppleScriptWithFunction("doTextService", List{Value(std::move(*text))});
  } else if (auto url = pasteboard.url()) {
    runner_.doAppleScriptWithFunction("doOpenURL", List{Value(std::move(*url))});
  } else if (!pasteboard.offersAnyType()) {
    runner_.doAppleScriptWithFunction("doService");
  }
  runner_.runServiceCount = true;
  // The replacement stays: a later service whose handler sets none puts it back again.
  if (serviceReplaceString) putString(*serviceReplaceString, pasteboard);
}

void InboundRequests::application_openFiles(const std::vector<std::string>& paths) {
  List list;
  for (const auto& p : paths) list.emplace_back(p);
  // The paths go over together as a single argument, so the handler is called once however many
  // files were opened.
  runner_.doAppleScriptWithFunction("doOpenFile", List{Value(host::correctPath(list))});
  runner_.runServiceCount = true;
}

void InboundRequests::putString(const std::string& text, platform::Pasteboard& pasteboard) {
  pasteboard.putString(text);
}

bool InboundRequests::handleURL(const std::string& url, const SearchFor& searchFor) {
  // Used for the scheme tests only; scripts receive the URL with its original letter case.
  const std::string lower = host::lowercase(url);

  if (startsWith(lower, "file:")) {
    // When this call reports failure, the URL is left to the web view.
    if (!runner_.doAppleScriptWithEvent("fileurl", List{Value(url)})) return false;
    // A script without the handler has the event disabled now: the page loads the file.
    return runner_.disableEventDic.count("fileurl") == 0;
  }

  if (startsWith(lower, "rawlmto:")) {
    runner_.doAppleScriptWithFunction("doRawURL", List{Value(url)});
    return true;
  }

  if (startsWith(lower, "findtext:")) {
    // The URL must hold exactly one colon and one question mark. Otherwise nothing is searched,
    // but the result is still true, so the web view doesn't try to load it.
    auto parts = split(url, ':');
    if (parts.size() != 2) return true;
    auto pieces = split(parts[1], '?');
    if (pieces.size() != 2) return true;
    Record query = text::queryComponents(pieces[1]);
    desktop_.systemLog().log("queryComponents = " + host::describe(Value(query)));
    const std::string* word = firstValue(query, "word");
    // Flags left out count as true: "findtext:?word=Foo&wrap=0" searches for Foo forwards, with
    // case, without wrapping. Text before the question mark is not used.
    if (word && !word->empty() && searchFor)
      searchFor(*word, flagOr(query, "direction", true), flagOr(query, "caseSensitive", true),
                flagOr(query, "wrap", true));
    return true;
  }

  if (startsWith(lower, "lumetto:") || startsWith(lower, "lmto:")) {
    auto parts = split(url, ':');
    if (parts.size() != 2) return true;
    auto pieces = split(parts[1], '?');
    // Without exactly one "?" there is no query, but the handler still gets its record.
    Record query = pieces.size() == 2 ? text::queryComponents(pieces[1]) : Record{};
    query.set("rawURL", Value(url));
    // The part between the colon and the question mark completes the handler's name:
    // "lumetto:save?x=1" calls "doURLsave".
    runner_.doAppleScriptWithFunction("doURL" + pieces[0], List{Value(std::move(query))});
    return true;
  }

  // Any other scheme stays with the web view.
  return false;
}

}  // namespace lumetto::events
