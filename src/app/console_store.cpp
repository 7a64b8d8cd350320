// Console command for the variable store.

#include "app/console_store.h"

#include "host/value_json.h"
#include "store/variable_store.h"

namespace lumetto::app {

using nlohmann::json;

namespace {

// Prints the variable store's current and default tables side by side as JSON, each dictionary
// turned into a record first, with an optional name that narrows both tables alike.
json tableJson(const store::VariableStore::Table& table, const std::string* only) {
  // Starts as an object so that an empty table, or a name that is not in it, prints as {} and not
  // as null.
  json out = json::object();
  for (const auto& [name, dictionary] : table) {
    if (only && name != *only) continue;
    out[name] = host::valueToJson(host::Value(dictionary.toRecord()));
  }
  return out;
}

}  // namespace

void addStoreConsole(Console& console, platform::sim::SimDesktop&,
                     host::QuenbyAppDelegate& delegate) {
  console.addCommand("store",
                     "store [NAME]: the variable store and its defaults, or one dictionary of each",
                     [&console, &delegate](const std::vector<std::string>& args) {
                       // Points into args, so it is valid only during this call; null selects
                       // every dictionary. Arguments after the first are ignored.
                       const std::string* only = args.empty() ? nullptr : &args[0];
                       const auto& s = delegate.variableStore();
                       console.emit({{"store", tableJson(s.scriptVarDic, only)},
                                     {"defaults", tableJson(s.scriptVarDefaultDic, only)}});
                     });
}

}  // namespace lumetto::app
