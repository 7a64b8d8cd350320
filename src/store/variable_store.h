// The variable store: named dictionaries of script values that survive handler calls and
// launches, kept in the user defaults under "Dict".
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "host/value.h"

namespace lumetto::store {

class VariableStore {
 public:
  // Puts a copy of each record stored under "Dict" into the store; other values are skipped.
  void restore(const host::Value* dict);
  // The whole store as one record, as it is written to the user defaults.
  host::Value snapshot() const;
  // Names beginning with tmp or temp (any letter case) and then "-", "_", " " or the end.
  static bool isTemporaryName(std::string_view name);
  void removeTemporaries();
  void clear() { scriptVarDic.clear(); }

  std::map<std::string, host::Record> scriptVarDic;
  host::Record scriptVarDefaultDic;
};

}  // namespace lumetto::store
