// The variable store: named dictionaries of script values that survive handler calls and
// launches, kept in the user defaults under "Dict", with a default table of the same shape
// that is never saved.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/value.h"

namespace lumetto::store {

// A stored value. A stored list may have spent items at its front (`head` of them), so
// that taking its first item moves nothing else.
struct Slot {
  host::Value value;
  std::size_t head = 0;

  // The value without spent items.
  host::Value copy() const;
  void assign(host::Value v) {
    value = std::move(v);
    head = 0;
  }
};

// One dictionary: text keys to stored values, found by hashing, enumerated in the order
// the keys were first set.
class Dictionary {
 public:
  Dictionary() = default;
  // The entries of a record, as the saved form holds them (implicit: a record is the
  // dictionary's written form).
  Dictionary(host::Record record) : Dictionary(fromRecord(std::move(record))) {}
  Dictionary(Dictionary&&) = default;
  Dictionary& operator=(Dictionary&&) = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  Slot* find(std::string_view key);
  const Slot* find(std::string_view key) const;
  // Creates the key or replaces its value.
  Slot& set(std::string_view key, host::Value v);
  bool erase(std::string_view key);
  void clear();
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  void forEach(const std::function<void(const std::string& key, const Slot& slot)>& f) const;

  host::Record toRecord() const;
  // Code keys (only a hand-edited file has them) become their descriptive text.
  static Dictionary fromRecord(host::Record record);

 private:
  struct Node {
    std::string key;
    Slot slot;
  };
  std::list<Node> nodes_;
  std::unordered_map<std::string_view, std::list<Node>::iterator> index_;
};

class VariableStore {
 public:
  using Table = std::map<std::string, Dictionary, std::less<>>;

  // Puts a copy of each record stored under "Dict" into the store; other values are skipped.
  void restore(const host::Value* dict);
  // The whole store as one record, as it is written to the user defaults.
  host::Value snapshot() const;
  // Names beginning with tmp or temp (any letter case) and then "-", "_", " " or the end.
  static bool isTemporaryName(std::string_view name);
  void removeTemporaries();
  void clear() { scriptVarDic.clear(); }

  // The named dictionary of the store, created empty on first use.
  Dictionary& dictionaryNamed(std::string_view name);
  // Lookup: the store's value under the key, else the default table's, else nothing. The
  // named dictionary of the store exists afterwards.
  Slot* scriptVarDicObjWithName(std::string_view name, std::string_view key);

  Table scriptVarDic;
  Table scriptVarDefaultDic;
};

}  // namespace lumetto::store
