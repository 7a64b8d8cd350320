// The handler result interpreter.

#include "host/handler_result.h"

#include <unordered_map>

#include "host/conversion.h"

namespace lumetto::host {

static std::optional<std::size_t> indexOfKey(std::string_view key) {
  for (std::size_t i = 0; i < kResultKeys.size(); ++i)
    if (kResultKeys[i] == key) return i;
  return std::nullopt;
}

// Every record is read against the whole table: one look-up per entry of the record rather
// than a search of the record per key.
static const std::unordered_map<std::string_view, std::size_t>& keyIndex() {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < kResultKeys.size(); ++i) m.emplace(kResultKeys[i], i);
    return m;
  }();
  return index;
}

bool HandlerResultInterpreter::setEffect(std::string_view key, Effect effect) {
  auto i = indexOfKey(key);
  if (!i) return false;
  effects_[*i] = std::move(effect);
  return true;
}

bool HandlerResultInterpreter::hasEffect(std::string_view key) const {
  auto i = indexOfKey(key);
  return i && effects_[*i];
}

void HandlerResultInterpreter::handleAppleScriptResult(const std::optional<Descriptor>& result) {
  if (!result) return;
  auto record = recordFromDescriptor(*result);
  if (!record) return;
  apply(lowercaseKeyDictionary(std::move(*record)));
}

void HandlerResultInterpreter::apply(const Record& record) {
  if (stop_ && stop_()) return;
  static const std::size_t resultKey = *indexOfKey("result");
  std::array<const Value*, kResultKeyCount> values{};
  for (const auto& [key, value] : record.entries()) {
    if (key.isCode) continue;
    auto it = keyIndex().find(key.text);
    // The first entry of a key counts, as a search of the record would find it.
    if (it != keyIndex().end() && !values[it->second]) values[it->second] = &value;
  }
  for (std::size_t i = 0; i < kResultKeys.size(); ++i) {
    const Value* value = values[i];
    if (i == resultKey) {
      if (resultEffect_) resultEffect_(value);
    } else if (value && effects_[i]) {
      effects_[i](*value, record);
    } else {
      continue;  // nothing ran, so nothing can have ended the applet
    }
    if (stop_ && stop_()) return;
  }
}

}  // namespace lumetto::host
