// The variable store's persistence and the temporary-name rule.

#include "store/variable_store.h"

#include <memory>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace lumetto::store {

void VariableStore::restore(const host::Value* dict) {
  scriptVarDic.clear();
  if (!dict || !dict->isRecord()) return;
  for (const auto& [key, value] : dict->record()->entries()) {
    if (key.isCode || !value.isRecord()) continue;
    scriptVarDic[key.text] = *value.record();
  }
}

host::Value VariableStore::snapshot() const {
  host::Record r;
  r.reserve(scriptVarDic.size());
  for (const auto& [name, rec] : scriptVarDic) r.append(host::RecordKey::label(name), rec);
  return r;
}

bool VariableStore::isTemporaryName(std::string_view name) {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("^(?i)te?mp([-_ ]|$)"), pe, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

void VariableStore::removeTemporaries() {
  for (auto it = scriptVarDic.begin(); it != scriptVarDic.end();) {
    if (isTemporaryName(it->first)) it = scriptVarDic.erase(it);
    else ++it;
  }
}

}  // namespace lumetto::store
