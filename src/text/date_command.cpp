// The date command: a text read as a date answers whole seconds; a time record answers
// the seconds, with fractions, until the next moment its date rule gives.
#include "text/date_command.h"

#include "events/date_rule.h"
#include "text/date_text.h"

namespace lumetto::text {

using host::List;
using host::Value;

std::optional<Value> handleAppleEvent_dateUtil(const host::CommandInput& in,
                                               platform::WallTime now) {
  const List* args = in.parameter ? in.parameter->list() : nullptr;
  if (!args || args->size() < 2) return std::nullopt;
  return dateUtil(*args, now);
}

Value dateUtil(const List& args, platform::WallTime now) {
  const std::string* name = args[0].text();
  if (!name || host::lowercase(*name) != "secondsuntildate") return Value::missing();
  const Value& date = args[1];
  if (const std::string* text = date.text()) {
    auto when = dateWithNaturalLanguageString(*text, now);
    if (!when) return Value::missing();
    double seconds = std::chrono::duration<double>(*when - now).count();
    return Value::integer(host::saturateToInt32(seconds));
  }
  if (const host::Record* record = date.record()) {
    auto when = events::nextDateFromDictionary(host::lowercaseKeyDictionary(*record), now);
    return Value::real(std::chrono::duration<double>(when - now).count());
  }
  return Value::missing();
}

}  // namespace lumetto::text
