// The list operations: one engine that applies a named operation to a list in place and
// gives an optional result. The stored-list command runs it on a list in the variable
// store, the given-list command on a copy of the script's list.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "host/value.h"

namespace lumetto::store {

// A list whose first `head` items are spent: taking or adding an item at either end costs
// no move of the others (amortized).
class ListRef {
 public:
  ListRef(host::List& items, std::size_t& head) : items_(items), head_(head) {}

  std::size_t size() const { return items_.size() - head_; }
  bool empty() const { return size() == 0; }
  host::Value& operator[](std::size_t i) { return items_[head_ + i]; }
  host::Value* begin() { return items_.data() + head_; }
  host::Value* end() { return items_.data() + items_.size(); }

  void pushBack(const host::Value& v) { items_.push_back(v); }
  void pushBack(host::Value&& v) { items_.push_back(std::move(v)); }
  void pushFront(host::Value v);
  host::Value popBack();   // not on an empty list
  host::Value popFront();  // not on an empty list
  void keepFirst(std::size_t n);
  void keepLast(std::size_t n);
  void assign(host::List items);

 private:
  host::List& items_;
  std::size_t& head_;
};

enum class ListOperation {
  ObjectAtIndex,
  IndexOfObject,
  ContainsObject,
  Count,
  Pop,
  Shift,
  Push,
  Unshift,
  AddObjectsFromArray,
  SetList,
  Head,
  Tail,
  RemoveLastObject,
  RemoveObject,
  RemoveAllObjects,
  RemoveObjectsInArray,
  Sort,
  Join,
  Uniq,
  Grep,
  NotGrep,
  InsertAfterEveryItem,
  InsertBeforeEveryItem,
  InsertAfterTheItem,
  InsertBeforTheItem,
  AppendTextToEveryItem,
  PrependTextToEveryItem,
  ReplaceTextToEveryItem,
  PrependIndexToEveryItem,
  IsEqualToArray,
  Unknown,
};

// The operation of a lower-cased name, compared exactly.
ListOperation listOperationNamed(std::string_view name);
// The operation of a name in any letter case, lower-cased in the root locale.
ListOperation listOperationForName(std::string_view name);

std::optional<host::Value> handleNSMutableArray(ListRef list, ListOperation op,
                                                const host::Value& v1, const host::Value& v2,
                                                const host::Value& v3);
// Lower-cases `name` itself.
std::optional<host::Value> handleNSMutableArray(host::List& list, std::string_view name,
                                                const host::Value& v1, const host::Value& v2,
                                                const host::Value& v3);

// A printf-style pattern with the index in place of its integer conversions ("%d",
// "%03d"); "%%" is one percent sign; other conversions stay as written.
std::string formatIndexPrefix(std::string_view pattern, long long index);

}  // namespace lumetto::store
