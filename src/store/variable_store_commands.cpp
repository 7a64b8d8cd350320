// The variable store's commands.

#include "store/variable_store_commands.h"

#include <string>
#include <string_view>

#include "store/decimal.h"
#include "store/list_engine.h"
#include "store/record_engine.h"
#include "store/value_order.h"

namespace lumetto::store {

using host::List;
using host::Value;

namespace {

// Answers the variable store's commands, whose arguments come as one list and are read by
// position. The constructor ties the command codes to the handlers; a handler that takes items
// checks their number first and gives an empty answer when it does not fit. The "Dict" handlers
// work on the store, where a lookup through scriptVarDicObjWithName also creates the named
// dictionary and may find a default. The "Hndl" handlers run the same list and record engines on a
// copy and send that back. An empty answer and Value::missing() are two different replies and must
// not be exchanged.
const List& itemsOf(const host::CommandInput& in) {
  static const List none;
  // A parameter that cannot be read as a list counts as an empty one.
  return in.parameter && in.parameter->isList() ? *in.parameter->list() : none;
}

// Gives a reference, either into the list or to the fallback, so the fallback has to outlive the
// use of the result; a temporary passed here is gone at the end of the full expression.
const Value& itemOr(const List& items, std::size_t i, const Value& fallback) {
  return i < items.size() ? items[i] : fallback;
}

// Used for arguments the script left out. It lives as long as the program, so references from
// itemOr to it stay valid.
const Value kEmptyText = Value(std::string());

// An argument's text form; a text argument is read where it stands, without a copy.
class TextArgument {
 public:
  // The view leads into the given value or into own_, so the value must outlive this object.
  explicit TextArgument(const Value& v) {
    if (const std::string* t = v.text()) {
      view_ = *t;
    } else {
      own_ = textForm(v);
      view_ = own_;
    }
  }
  // A copy's view would still lead into the own_ of the original, so copying is ruled out.
  TextArgument(const TextArgument&) = delete;
  TextArgument& operator=(const TextArgument&) = delete;
  operator std::string_view() const { return view_; }

 private:
  std::string own_;
  std::string_view view_;
};

// Goes through the entries in the order the keys were first set. Values are taken with copy() so
// that spent list items do not show.
List keysAndValues(const Dictionary& d, bool keys) {
  List out;
  out.reserve(d.size());
  d.forEach([&](const std::string& key, const Slot& slot) {
    out.push_back(keys ? Value(key) : slot.copy());
  });
  return out;
}

}  // namespace

std::optional<Value> storedListOperation(VariableStore& store, std::string_view name,
                                         std::string_view key, std::string_view operation,
                                         const Value& v1, const Value& v2, const Value& v3) {
  Slot* slot = store.scriptVarDicObjWithName(name, key);
  // A key found in neither table starts as an empty list, which stays stored even if the operation
  // then adds nothing.
  if (!slot) slot = &store.dictionaryNamed(name).set(key, List{});
  if (!slot->value.isList()) return std::nullopt;
  // The head goes in by reference together with the list, so that items taken from the front stay
  // marked as spent in the slot.
  auto result = handleNSMutableArray(ListRef(*slot->value.list(), slot->head),
                                     listOperationForName(operation), v1, v2, v3);
  // A list was there but the operation had no result; the missing value keeps this apart from the
  // empty answer for a value that is not a list.
  if (!result) result = Value::missing();
  return result;
}

VariableStoreCommands::VariableStoreCommands(VariableStore& store, host::CommandChannel& commands)
    : store_(store) {
  using Handler = Answer (VariableStoreCommands::*)(const List&);
  // Wraps a handler so that it gets the command's items. The closure holds `this`, so this object
  // has to live as long as the channel can call it.
  auto provide = [&](const char* c, const char* id, Handler h) {
    commands.provide(c, id,
                     [this, h](const host::CommandInput& in) { return (this->*h)(itemsOf(in)); });
  };
  provide("Dict", "List", &VariableStoreCommands::handleAppleEvent_dictList);
  provide("Dict", "Dict", &VariableStoreCommands::handleAppleEvent_dictDict);
  provide("Dict", "Num_", &VariableStoreCommands::handleAppleEvent_dictNumber);
  provide("Dict", "Text", &VariableStoreCommands::handleAppleEvent_dictText);
  // Registered directly, because this handler takes no items.
  commands.provide("Dict", "Init",
                   [this](const host::CommandInput&) { return handleAppleEvent_dictInit(); });
  provide("Dict", "NotV", &VariableStoreCommands::handleAppleEvent_dictToggle);
  provide("Dict", "SetD", &VariableStoreCommands::handleAppleEvent_dictSetDefault);
  provide("Dict", "SetV", &VariableStoreCommands::handleAppleEvent_dictSetValue);
  provide("Dict", "GetL", &VariableStoreCommands::handleAppleEvent_dictGetList);
  provide("Dict", "GetV", &VariableStoreCommands::handleAppleEvent_dictGetValue);
  provide("Dict", "DelV", &VariableStoreCommands::handleAppleEvent_dictDelete);
  provide("Dict", "DelA", &VariableStoreCommands::handleAppleEvent_dictDeleteAll);
  provide("Dict", "AKey", &VariableStoreCommands::handleAppleEvent_dictAllKeys);
  provide("Dict", "AVal", &VariableStoreCommands::handleAppleEvent_dictAllValues);
  provide("Hndl", "List", &VariableStoreCommands::handleAppleEvent_handleList);
  provide("Hndl", "Dict", &VariableStoreCommands::handleAppleEvent_handleDict);
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictInit() {
  // Empties the store's own table; the default table keeps its values.
  store_.clear();
  return std::nullopt;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictSetValue(
    const List& items) {
  if (items.size() != 3) return std::nullopt;
  // The items are dictionary name, key and value, in this order. Both the dictionary and the key
  // are created when they do not exist.
  store_.dictionaryNamed(TextArgument(items[0])).set(TextArgument(items[1]), items[2]);
  return std::nullopt;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictSetDefault(
    const List& items) {
  if (items.size() != 3) return std::nullopt;
  // Defaults go into their own table, so they never hide a stored value and are not part of the
  // snapshot.
  store_.scriptVarDefaultDic[textForm(items[0])].set(textForm(items[1]), items[2]);
  return std::nullopt;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictGetValue(
    const List& items) {
  if (items.size() < 2) return std::nullopt;
  // The stored value wins, then the default table, then the third item, and last the missing
  // value. A third item that is used is only returned, not stored.
  if (const Slot* found =
          store_.scriptVarDicObjWithName(TextArgument(items[0]), TextArgument(items[1])))
    return found->copy();
  return items.size() >= 3 ? items[2] : Value::missing();
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictGetList(
    const List& items) {
  if (items.size() != 2) return std::nullopt;
  if (const Slot* found =
          store_.scriptVarDicObjWithName(TextArgument(items[0]), TextArgument(items[1])))
    return found->copy();
  // The empty list is only the answer; the key is not created. A value that was found goes back as
  // it is, whatever its kind.
  return Value(List{});
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictToggle(
    const List& items) {
  if (items.size() < 2) return std::nullopt;
  TextArgument name(items[0]), key(items[1]);
  const Slot* found = store_.scriptVarDicObjWithName(name, key);
  // Without a value in either table, the third item is where the toggle starts; it is not the
  // result. With a third item of 0, the first call stores and returns 1.
  const Value* start = found ? &found->value : items.size() >= 3 ? &items[2] : nullptr;
  // A value found must be a number; a start value given is read as an integer.
  if (!start || (found && !start->isNumber())) return Value::missing();
  // Every number but 0 turns into 0, and 0 turns into 1: a stored 5 becomes 0, and the next call
  // makes it 1.
  Value toggled = Value::integer(host::integerValue(*start) != 0 ? 0 : 1);
  // Written to the store's own dictionary even when the number came from the defaults, so the
  // default stays as it was.
  store_.dictionaryNamed(name).set(key, toggled);
  return toggled;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictDelete(
    const List& items) {
  if (items.size() != 2) return std::nullopt;
  // Uses find and not dictionaryNamed, so that deleting from an unknown dictionary does not create
  // it. A default under the same key shows through again afterwards.
  auto it = store_.scriptVarDic.find(textForm(items[0]));
  if (it != store_.scriptVarDic.end()) it->second.erase(textForm(items[1]));
  return std::nullopt;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictDeleteAll(
    const List& items) {
  if (items.size() != 1) return std::nullopt;
  auto it = store_.scriptVarDic.find(textForm(items[0]));
  // Only the entries go: the name stays in the table and is saved with an empty record.
  if (it != store_.scriptVarDic.end()) it->second.clear();
  return std::nullopt;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictAllKeys(
    const List& items) {
  if (items.empty()) return std::nullopt;
  // Lists the keys of the store's own dictionary, without those of the default table, and creates
  // the dictionary if it is new.
  List keys = keysAndValues(store_.dictionaryNamed(textForm(items[0])), true);
  // Without a known order name in the second item, the keys stay in the order they were first set.
  if (auto order = textOrderNamed(itemOr(items, 1, kEmptyText)))
    sortValues(keys.data(), keys.data() + keys.size(), *order);
  return Value(std::move(keys));
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictAllValues(
    const List& items) {
  if (items.empty()) return std::nullopt;
  // These are copies, so sorting them leaves the stored order alone.
  List values = keysAndValues(store_.dictionaryNamed(textForm(items[0])), false);
  if (auto order = textOrderNamed(itemOr(items, 1, kEmptyText)))
    sortValues(values.data(), values.data() + values.size(), *order);
  return Value(std::move(values));
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictList(const List& items) {
  if (items.size() < 3) return std::nullopt;
  // The first three items are dictionary name, key and operation; up to three operands follow. The
  // TextArgument temporaries live until the call returns, which is as long as their views are
  // needed.
  return storedListOperation(store_, TextArgument(items[0]), TextArgument(items[1]),
                             TextArgument(items[2]), itemOr(items, 3, kEmptyText),
                             itemOr(items, 4, kEmptyText), itemOr(items, 5, kEmptyText));
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictDict(const List& items) {
  if (items.size() < 3) return std::nullopt;
  TextArgument name(items[0]), key(items[1]);
  Slot* slot = store_.scriptVarDicObjWithName(name, key);
  // A key found in neither table starts as an empty record, so that a first setObjectForKey has
  // something to write into.
  if (!slot) slot = &store_.dictionaryNamed(name).set(key, host::Record{});
  if (!slot->value.isRecord()) return std::nullopt;
  auto result =
      handleNSMutableDictionary(*slot->value.record(), textForm(items[2]),
                                itemOr(items, 3, kEmptyText), itemOr(items, 4, kEmptyText));
  return result ? std::move(*result) : Value::missing();
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictNumber(
    const List& items) {
  if (items.size() < 3) return std::nullopt;
  TextArgument name(items[0]), key(items[1]);
  const Slot* found = store_.scriptVarDicObjWithName(name, key);
  if (found && !found->value.isNumber()) return Value::missing();
  // Copies the number before anything is stored. A key without a value counts as 0, so "+" with 5
  // on a new key stores 5.
  host::Number base = found ? *found->value.number() : host::Number::int32(0);
  std::string op = host::lowercase(textForm(items[2]));
  Value result;
  if (op == "not") {
    // Gives 1 for 0 and 0 for any other integer value.
    result = Value::integer(host::integerValue(Value(base)) == 0 ? 1 : 0);
  } else if (op == "+" || op == "-" || op == "*" || op == "/") {
    const Value zero = Value::integer(0);
    // An operand left out counts as 0, while one that is given but is not a number ends the
    // command with nothing stored. The zero is a named variable because itemOr returns a reference
    // to it.
    const host::Number* operand = itemOr(items, 3, zero).number();
    if (!operand) return Value::missing();
    // Both sides are turned into decimals, with the stored number on the left: 10 with "-" and 4
    // gives 6.
    auto a = Decimal::fromNumber(base), b = Decimal::fromNumber(*operand);
    if (!a || !b) return Value::missing();
    std::optional<Decimal> r = op == "+"   ? Decimal::add(*a, *b)
                               : op == "-" ? Decimal::subtract(*a, *b)
                               : op == "*" ? Decimal::multiply(*a, *b)
                                           : Decimal::divide(*a, *b);
    // Division by zero and results out of range leave the stored value as it was.
    if (!r) return Value::missing();
    result = r->toNumber();
  } else {
    return Value::missing();
  }
  // Reached only with a valid result. It goes into the store's own dictionary, even when the base
  // came from the defaults.
  store_.dictionaryNamed(name).set(key, result);
  return result;
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_dictText(const List& items) {
  if (items.size() < 3) return std::nullopt;
  TextArgument name(items[0]), key(items[1]);
  const Slot* found = store_.scriptVarDicObjWithName(name, key);
  if (found && !found->value.isText()) return Value::missing();
  // A key without a value reads as an empty text, so "append" on a new key stores just the
  // argument.
  std::string stored = found ? *found->value.text() : std::string();
  std::string op = host::lowercase(textForm(items[2]));
  std::string argument = textForm(itemOr(items, 3, kEmptyText));
  if (op == "append") {
    Value appended(stored + argument);
    // Only "append" writes; "compare" leaves the stored text unchanged.
    store_.dictionaryNamed(name).set(key, appended);
    return appended;
  }
  if (op == "compare") {
    // The fifth item names the order; anything that is not an order name means the plain one. The
    // stored text is the left side, so a stored "b" against "a" gives 1.
    TextOrder order = textOrderNamed(itemOr(items, 4, kEmptyText)).value_or(TextOrder::Plain);
    return Value::integer(compareTexts(stored, argument, order));
  }
  return Value::missing();
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_handleList(
    const List& items) {
  if (items.size() < 2 || !items[0].isList() || !items[1].isText()) return std::nullopt;
  // The engine changes its list in place, so it works on a copy and the command's own items stay
  // as they came.
  List copy = *items[0].list();
  auto result = handleNSMutableArray(copy, *items[1].text(), itemOr(items, 2, kEmptyText),
                                     itemOr(items, 3, kEmptyText), itemOr(items, 4, kEmptyText));
  // The answer has two items in every case, the list after the operation and then the result, so a
  // script can read both by position. Popping from [1, 2] gives [[1], 2].
  return Value(List{Value(std::move(copy)), result ? std::move(*result) : Value::missing()});
}

VariableStoreCommands::Answer VariableStoreCommands::handleAppleEvent_handleDict(
    const List& items) {
  if (items.size() < 2 || !items[0].isRecord() || !items[1].isText()) return std::nullopt;
  host::Record copy = *items[0].record();
  auto result = handleNSMutableDictionary(copy, *items[1].text(), itemOr(items, 2, kEmptyText),
                                          itemOr(items, 3, kEmptyText));
  // Answers in the same two-item form as the list command: the record after the operation, then
  // its result or the missing value.
  return Value(List{Value(std::move(copy)), result ? std::move(*result) : Value::missing()});
}

}  // namespace lumetto::store
