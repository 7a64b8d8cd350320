// The record operation engine.

#include "store/record_engine.h"

#include <string>
#include <unordered_set>

#include "store/value_order.h"

namespace lumetto::store {

using host::List;
using host::Record;
using host::Value;

namespace {

// Applies one named dictionary operation to a record in place and gives a result only where the
// operation has one. The name is lower-cased once and tested against the known operations in turn;
// an unknown name changes nothing and gives nothing. Lookups and removals use the text form of
// their key argument, while code keys go back to the script as code values.
Value keyValue(const host::RecordKey& k) {
  return k.isCode ? Value::code(k.code) : Value(k.text);
}

// The first entry speaks for all of them, which holds as long as a record does not mix code and
// text keys.
bool hasCodeKeys(const Record& r) {
  return !r.empty() && r.entries().front().first.isCode;
}

List sortedUnlessUnnamed(List items, const Value& orderName) {
  if (auto order = textOrderNamed(orderName))
    sortValues(items.data(), items.data() + items.size(), *order);
  return items;
}

}  // namespace

std::optional<Value> handleNSMutableDictionary(Record& record, std::string_view name,
                                               const Value& v1, const Value& v2) {
  std::string op = host::lowercase(name);
  if (op == "objectforkey") {
    if (const Value* v = record.find(textForm(v1))) return *v;
    return std::nullopt;
  }
  if (op == "allkeysforobject") {
    List keys;
    for (const auto& [k, v] : record.entries())
      if (scriptEquals(v, v1)) keys.push_back(keyValue(k));
    return Value(std::move(keys));
  }
  if (op == "setobjectforkey") {
    // The value is the first argument and the key the second.
    if (!hasCodeKeys(record)) record.set(textForm(v2), v1);
    return std::nullopt;
  }
  if (op == "removeobjectforkey") {
    record.erase(textForm(v1));
    return std::nullopt;
  }
  if (op == "count") return Value::integer((long long)record.size());
  if (op == "setdict" || op == "setdictionary") {
    if (const Record* r = v1.record(); r && !r->hasMixedKeys()) record = *r;
    return std::nullopt;
  }
  if (op == "removeallobjects") {
    record = Record();
    return std::nullopt;
  }
  if (op == "removeobjectsforkeys") {
    const List* keys = v1.list();
    if (!keys) return std::nullopt;
    // Collecting the text forms first lets one pass over the record do the removal. The entries
    // kept stay in their order, and code keys are kept whatever the list holds.
    std::unordered_set<std::string> gone;
    for (const Value& k : *keys) gone.insert(textForm(k));
    Record kept;
    kept.reserve(record.size());
    for (auto& [k, v] : record.entries())
      if (k.isCode || !gone.count(k.text)) kept.append(std::move(k), std::move(v));
    record = std::move(kept);
    return std::nullopt;
  }
  if (op == "allkeys" || op == "allvalues") {
    List items;
    items.reserve(record.size());
    for (const auto& [k, v] : record.entries()) items.push_back(op == "allkeys" ? keyValue(k) : v);
    return Value(sortedUnlessUnnamed(std::move(items), v1));
  }
  if (op == "isequaltodictionary" || op == "isequaltorecord") {
    const Record* other = v1.record();
    return Value::integer(other && scriptEquals(record, *other) ? 1 : 0);
  }
  return std::nullopt;
}

}  // namespace lumetto::store
