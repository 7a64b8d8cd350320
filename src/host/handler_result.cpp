// The handler result interpreter.

#include "host/handler_result.h"

#include "host/conversion.h"

namespace lumetto::host {

static std::optional<std::size_t> indexOfKey(std::string_view key) {
  for (std::size_t i = 0; i < kResultKeys.size(); ++i)
    if (kResultKeys[i] == key) return i;
  return std::nullopt;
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
  apply(lowercaseKeyDictionary(*record));
}

void HandlerResultInterpreter::apply(const Record& record) {
  if (stop_ && stop_()) return;
  for (std::size_t i = 0; i < kResultKeys.size(); ++i) {
    std::string_view key = kResultKeys[i];
    const Value* value = record.find(key);
    if (key == "result") {
      if (resultEffect_) resultEffect_(value);
    } else if (value && effects_[i]) {
      effects_[i](*value, record);
    }
    if (stop_ && stop_()) return;
  }
}

}  // namespace lumetto::host
