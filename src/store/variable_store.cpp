// The variable store's tables, its lookup, its persistence and the temporary-name rule.

#include "store/variable_store.h"

#include "text/regex_cache.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace lumetto::store {

// Keeps the store's dictionaries and turns them into records and back. A Dictionary holds its
// entries in a list, in the order the keys were first set, beside a hash index whose keys are
// views of the texts in that list, so the two must change together. A lookup tries the store's own
// table and then the default table; only the own table is restored, saved and rid of temporary
// names. Records are written without the spent front items of lists: a, b, c with head 1 gives b,
// c.
host::Value Slot::copy() const {
  if (head == 0) return value;
  const host::List& items = *value.list();
  return host::List(items.begin() + long(head), items.end());
}

// --- Dictionary --------------------------------------------------------------

Slot* Dictionary::find(std::string_view key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->slot;
}

const Slot* Dictionary::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->slot;
}

Slot& Dictionary::set(std::string_view key, host::Value v) {
  // A key that exists keeps its place in the order.
  if (Slot* slot = find(key)) {
    slot->assign(std::move(v));
    return *slot;
  }
  nodes_.push_back(Node{std::string(key), Slot{std::move(v), 0}});
  auto last = std::prev(nodes_.end());
  // The view must be of the node's own key, since the caller's text may not last. List nodes do
  // not move, so views and returned references hold until the key is erased.
  index_.emplace(std::string_view(last->key), last);
  return last->slot;
}

bool Dictionary::erase(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  auto node = it->second;
  // The index entry goes first, because its key is a view of text that the node owns.
  index_.erase(it);
  nodes_.erase(node);
  return true;
}

void Dictionary::clear() {
  index_.clear();
  nodes_.clear();
}

void Dictionary::forEach(const std::function<void(const std::string&, const Slot&)>& f) const {
  for (const Node& n : nodes_) f(n.key, n.slot);
}

host::Record Dictionary::toRecord() const {
  host::Record r;
  r.reserve(nodes_.size());
  for (const Node& n : nodes_) r.append(host::RecordKey::label(n.key), n.slot.copy());
  return r;
}

Dictionary Dictionary::fromRecord(host::Record record) {
  Dictionary d;
  for (auto& [key, value] : record.entries())
    d.set(key.isCode ? host::describe(host::Value::code(key.code)) : key.text, std::move(value));
  return d;
}

// --- the store ---------------------------------------------------------------

void VariableStore::restore(const host::Value* dict) {
  // Cleared before the check, so a missing or unusable argument leaves an empty store.
  scriptVarDic.clear();
  if (!dict || !dict->isRecord()) return;
  for (const auto& [key, value] : dict->record()->entries()) {
    if (key.isCode || !value.isRecord()) continue;
    scriptVarDic.insert_or_assign(key.text, Dictionary::fromRecord(*value.record()));
  }
}

host::Value VariableStore::snapshot() const {
  host::Record r;
  r.reserve(scriptVarDic.size());
  for (const auto& [name, dictionary] : scriptVarDic)
    r.append(host::RecordKey::label(name), dictionary.toRecord());
  return r;
}

bool VariableStore::isTemporaryName(std::string_view name) {
  // "temp" and "TMP-1" match; "template" does not.
  return text::findsMatch("^(?i)te?mp([-_ ]|$)", name);
}

void VariableStore::removeTemporaries() {
  for (auto it = scriptVarDic.begin(); it != scriptVarDic.end();) {
    if (isTemporaryName(it->first))
      it = scriptVarDic.erase(it);
    else
      ++it;
  }
}

Dictionary& VariableStore::dictionaryNamed(std::string_view name) {
  auto it = scriptVarDic.find(name);
  if (it == scriptVarDic.end()) it = scriptVarDic.emplace(std::string(name), Dictionary()).first;
  return it->second;
}

// The pointer leads to the slot itself, in whichever table it was found, not to a copy.
Slot* VariableStore::scriptVarDicObjWithName(std::string_view name, std::string_view key) {
  if (Slot* own = dictionaryNamed(name).find(key)) return own;
  auto defaults = scriptVarDefaultDic.find(name);
  if (defaults == scriptVarDefaultDic.end()) return nullptr;
  return defaults->second.find(key);
}

}  // namespace lumetto::store
