// The commands of class "Dict" over the variable store, and the two of class "Hndl" that
// run the list and record engines on a copy of what the script passes in. Each reads its
// direct parameter as a list of items; with the wrong number of items it does nothing and
// gives no answer.
#pragma once

#include <optional>
#include <string_view>

#include "host/command_channel.h"
#include "host/value.h"
#include "store/variable_store.h"

namespace lumetto::store {

// "Dict"/"List" once its arguments are read: the named operation on the stored list
// (created empty when missing). Nothing when the stored value is not a list, missing value
// when the operation gives no result.
std::optional<host::Value> storedListOperation(VariableStore& store, std::string_view name,
                                               std::string_view key, std::string_view operation,
                                               const host::Value& v1, const host::Value& v2,
                                               const host::Value& v3);

class VariableStoreCommands {
 public:
  // Provides every command of the two classes on `commands`.
  VariableStoreCommands(VariableStore& store, host::CommandChannel& commands);

  using Answer = std::optional<host::Value>;
  Answer handleAppleEvent_dictInit();
  Answer handleAppleEvent_dictSetValue(const host::List& items);
  Answer handleAppleEvent_dictSetDefault(const host::List& items);
  Answer handleAppleEvent_dictGetValue(const host::List& items);
  Answer handleAppleEvent_dictGetList(const host::List& items);
  Answer handleAppleEvent_dictToggle(const host::List& items);
  Answer handleAppleEvent_dictDelete(const host::List& items);
  Answer handleAppleEvent_dictDeleteAll(const host::List& items);
  Answer handleAppleEvent_dictAllKeys(const host::List& items);
  Answer handleAppleEvent_dictAllValues(const host::List& items);
  Answer handleAppleEvent_dictList(const host::List& items);
  Answer handleAppleEvent_dictDict(const host::List& items);
  Answer handleAppleEvent_dictNumber(const host::List& items);
  Answer handleAppleEvent_dictText(const host::List& items);
  Answer handleAppleEvent_handleList(const host::List& items);
  Answer handleAppleEvent_handleDict(const host::List& items);

 private:
  VariableStore& store_;
};

}  // namespace lumetto::store
