// The list operation engine.

#include "store/list_engine.h"

#include "text/regex_cache.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/value_order.h"

namespace lumetto::store {

using host::List;
using host::Value;

// --- ListRef -------------------------------------------------------------------

void ListRef::pushFront(Value v) {
  // The slots before head_ are spare room, not items. A list of 100 gets 100 of them in one
  // insertion, so the next 99 calls just step head_ back into a free slot.
  if (head_ == 0) {
    // Room at the front in proportion to the list, so repeated unshifts stay cheap.
    std::size_t room = std::max<std::size_t>(8, size());
    items_.insert(items_.begin(), room, Value());
    head_ = room;
  }
  items_[--head_] = std::move(v);
}

// Needs a nonempty list, as popFront does; the callers here check first. When the last item goes,
// assign also drops the spare slots and resets head_.
Value ListRef::popBack() {
  Value v = std::move(items_.back());
  items_.pop_back();
  if (items_.size() == head_) assign({});
  return v;
}

Value ListRef::popFront() {
  Value v = std::move(items_[head_]);
  // A spent number, code or null holds nothing; only the other kinds are emptied.
  if (v.isText() || v.isList() || v.isRecord()) items_[head_] = Value();
  ++head_;
  if (head_ == items_.size()) {
    assign({});
  } else if (head_ > 64 && head_ > 2 * size()) {
    // Spent slots are erased once they outnumber the items two to one, so the move costs less than
    // the pops that led to it: 300 items starting at head_ 0 are compacted when head_ is 201 and
    // 99 are left.
    items_.erase(items_.begin(), items_.begin() + long(head_));
    head_ = 0;
  }
  return v;
}

void ListRef::keepFirst(std::size_t n) {
  // n counts items while resize counts slots, hence the added head_. An n beyond the size changes
  // nothing.
  if (n < size()) items_.resize(head_ + n);
  if (items_.size() == head_) assign({});
}

void ListRef::keepLast(std::size_t n) {
  if (n >= size()) return;
  // The erased range starts at the first slot, not the first item, so the spare room goes too and
  // head_ must return to 0.
  items_.erase(items_.begin(), items_.end() - long(n));
  head_ = 0;
}

void ListRef::assign(List items) {
  items_ = std::move(items);
  head_ = 0;
}

// --- helpers -----------------------------------------------------------------------

namespace {

// The sets hold pointers but hash and compare the values behind them, which saves copies. Those
// values must stay in place and unchanged while a set is in use.
struct ValueHash {
  std::size_t operator()(const Value* v) const { return scriptHash(*v); }
};
struct ValueEqual {
  bool operator()(const Value* a, const Value* b) const { return scriptEquals(*a, *b); }
};
using ValueSet = std::unordered_set<const Value*, ValueHash, ValueEqual>;

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Through the shared cache, so grep and replace follow the same pattern rules (the empty
// pattern among them) as every other command.
text::Pattern compilePattern(const Value& expression) {
  return text::compiledPattern(textForm(expression));
}

// The items whose text the text operations edit: texts, and numbers by their decimal form.
bool hasText(const Value& v) {
  return v.isText() || v.isNumber();
}

// Argument 2 and 3 of the numbered prefix: their integer reading when given.
long long indexArgument(const Value& v) {
  // Null, the empty text, lists and records fall back to 1, which serves both as the first index
  // and as the step.
  bool given = v.isNumber() || (v.isText() && !v.text()->empty());
  return given ? host::integerValue(v) : 1;
}

}  // namespace

// Interprets the pattern itself instead of handing it to printf: %d, %i and %% are replaced and
// the rest is copied, so a %s cannot reach for a missing argument. "%03d: " with 7 gives "007: ".
std::string formatIndexPrefix(std::string_view pattern, long long index) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // j looks ahead while i stays on the percent sign. If no integer conversion follows, a single
    // % is written and reading resumes right after it, so "%5s" comes out whole.
    std::size_t j = i + 1;
    bool left = false, zero = false, plus = false, space = false;
    for (;
         j < pattern.size() && std::string_view("-0+ #").find(pattern[j]) != std::string_view::npos;
         ++j) {
      left |= pattern[j] == '-';
      zero |= pattern[j] == '0';
      plus |= pattern[j] == '+';
      space |= pattern[j] == ' ';
    }
    // The cap of 1000 keeps a long run of digits from overflowing and bounds the padding; the
    // precision has the same cap.
    std::size_t width = 0;
    for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j)
      width = std::min<std::size_t>(width * 10 + std::size_t(pattern[j] - '0'), 1000);
    std::size_t precision = 0;
    bool hasPrecision = false;
    if (j < pattern.size() && pattern[j] == '.') {
      hasPrecision = true;
      for (++j; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j)
        precision = std::min<std::size_t>(precision * 10 + std::size_t(pattern[j] - '0'), 1000);
    }
    while (j < pattern.size() &&
           std::string_view("hlqjzt").find(pattern[j]) != std::string_view::npos)
      ++j;
    if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) {
      out += '%';  // not an integer conversion: kept as written
      continue;
    }
    // Negating in unsigned arithmetic covers the smallest long long too.
    unsigned long long magnitude =
        index < 0 ? 0ull - (unsigned long long)index : (unsigned long long)index;
    std::string digits = std::to_string(magnitude);
    if (hasPrecision && digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
    std::string signText = index < 0 ? "-" : plus ? "+" : space ? " " : "";
    std::size_t length = signText.size() + digits.size();
    if (width > length) {
      // With width 5, -42 gets two blanks after it under the minus flag, becomes "-0042" under 0,
      // and otherwise gets two blanks before the sign. The minus flag wins over 0, and a precision
      // cancels 0.
      if (left)
        digits.append(width - length, ' ');
      else if (zero && !hasPrecision)
        digits.insert(0, width - length, '0');
      else
        signText.insert(0, width - length, ' ');
    }
    out += signText + digits;
    i = j;
  }
  return out;
}

namespace {

using NamedOperation = std::pair<std::string_view, ListOperation>;

// Several names may share an operation: length counts, and trim keeps the first items just as head
// does. A name with anything but lower-case letters stops the build at the static_assert below.
constexpr NamedOperation kOperationNames[] = {
    {"objectatindex", ListOperation::ObjectAtIndex},
    {"indexofobject", ListOperation::IndexOfObject},
    {"containsobject", ListOperation::ContainsObject},
    {"count", ListOperation::Count},
    {"length", ListOperation::Count},
    {"pop", ListOperation::Pop},
    {"shift", ListOperation::Shift},
    {"push", ListOperation::Push},
    {"addobject", ListOperation::Push},
    {"unshift", ListOperation::Unshift},
    {"addobjectsfromarray", ListOperation::AddObjectsFromArray},
    {"addobjectsfromlist", ListOperation::AddObjectsFromArray},
    {"setlist", ListOperation::SetList},
    {"setarray", ListOperation::SetList},
    {"trim", ListOperation::Head},
    {"head", ListOperation::Head},
    {"tail", ListOperation::Tail},
    {"removelastobject", ListOperation::RemoveLastObject},
    {"removeobject", ListOperation::RemoveObject},
    {"removeallobjects", ListOperation::RemoveAllObjects},
    {"removeobjectsinarray", ListOperation::RemoveObjectsInArray},
    {"removeobjectsinlist", ListOperation::RemoveObjectsInArray},
    {"sort", ListOperation::Sort},
    {"join", ListOperation::Join},
    {"uniq", ListOperation::Uniq},
    {"grep", ListOperation::Grep},
    {"notgrep", ListOperation::NotGrep},
    {"insertaftereveryitem", ListOperation::InsertAfterEveryItem},
    {"insertbeforeeveryitem", ListOperation::InsertBeforeEveryItem},
    {"insertaftertheitem", ListOperation::InsertAfterTheItem},
    {"insertbefortheitem", ListOperation::InsertBeforTheItem},
    {"appendtexttoeveryitem", ListOperation::AppendTextToEveryItem},
    {"prependtexttoeveryitem", ListOperation::PrependTextToEveryItem},
    {"replacetexttoeveryitem", ListOperation::ReplaceTextToEveryItem},
    {"prependindextoeveryitem", ListOperation::PrependIndexToEveryItem},
    {"isequaltoarray", ListOperation::IsEqualToArray},
    {"isequaltolist", ListOperation::IsEqualToArray},
};

// Every known name is lower-case ASCII letters, so an ASCII name matches one by comparing
// letters with their case folded, and only a name with other bytes needs ICU.
constexpr bool onlyLowerCaseLetters() {
  for (const auto& entry : kOperationNames)
    for (char c : entry.first)
      if (c < 'a' || c > 'z') return false;
  return true;
}
static_assert(onlyLowerCaseLetters());

// `name` in any ASCII letter case against a known (lower-case) name.
bool sameNameFoldingCase(std::string_view known, std::string_view name) {
  if (known.size() != name.size()) return false;
  for (std::size_t i = 0; i < known.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != known[i]) return false;
  }
  return true;
}

}  // namespace

ListOperation listOperationNamed(std::string_view name) {
  for (const auto& [known, op] : kOperationNames)
    if (known == name) return op;
  return ListOperation::Unknown;
}

ListOperation listOperationForName(std::string_view name) {
  // This pass needs no lowered copy of the name. For an ASCII name it is complete, so a miss is
  // final; other names are lowered and then looked up exactly.
  for (const auto& [known, op] : kOperationNames)
    if (sameNameFoldingCase(known, name)) return op;
  // Root-locale lower-casing maps a few other characters to ASCII letters (the Kelvin sign).
  bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80; });
  return ascii ? ListOperation::Unknown : listOperationNamed(host::lowercase(name));
}

// An empty result has several meanings: the operation only edits the list, there was no item to
// return, an argument was unusable, or op is Unknown. The caller cannot tell these apart from the
// result alone.
std::optional<Value> handleNSMutableArray(ListRef list, ListOperation op, const Value& v1,
                                          const Value& v2, const Value& v3) {
  using Op = ListOperation;
  // The operations that rebuild the list walk it once and replace its contents at the end.
  auto rebuild = [&](auto&& each) {
    List out;
    out.reserve(list.size());
    // Items are passed by mutable reference so that a callback can move them into out; an item it
    // does not push is gone after assign.
    for (Value& item : list) each(item, out);
    list.assign(std::move(out));
  };
  switch (op) {
    case Op::ObjectAtIndex: {
      // Indexes start at 1 and negative ones count from the end: with 3 items, 1 and -3 give the
      // first, 3 and -1 the last, while 0 and 4 give nothing.
      long long index = host::integerValue(v1), n = (long long)list.size();
      if (index >= 1 && index <= n) return list[std::size_t(index - 1)];
      if (index < 0 && -index <= n) return list[std::size_t(n + index)];
      return std::nullopt;
    }
    case Op::IndexOfObject:
    case Op::ContainsObject: {
      auto found = std::find_if(list.begin(), list.end(),
                                [&](const Value& item) { return scriptEquals(item, v1); });
      if (op == Op::ContainsObject) return Value::integer(found != list.end() ? 1 : 0);
      // The position counts from 1, as ObjectAtIndex expects. A caller has to test for -1 before
      // passing it on, since ObjectAtIndex reads it as the last item.
      return Value::integer(found == list.end() ? -1 : (found - list.begin()) + 1);
    }
    case Op::Count:
      return Value::integer((long long)list.size());
    case Op::Pop:
      if (list.empty()) return std::nullopt;
      return list.popBack();
    case Op::Shift:
      if (list.empty()) return std::nullopt;
      return list.popFront();
    case Op::Push:
      list.pushBack(v1);
      return std::nullopt;
    case Op::Unshift:
      list.pushFront(v1);
      return std::nullopt;
    case Op::AddObjectsFromArray:
      if (const List* more = v1.list())
        for (const Value& item : *more) list.pushBack(item);
      return std::nullopt;
    case Op::SetList:
      // An argument that is not a list leaves the contents alone rather than clearing them; an
      // empty list does clear them.
      if (const List* items = v1.list()) list.assign(*items);
      return std::nullopt;
    case Op::Head:
    case Op::Tail: {
      // With 5 items, a count of 2 keeps the first two for Head and the last two for Tail. Zero
      // empties the list; a negative count or one beyond the size changes nothing.
      long long n = host::integerValue(v1);
      if (n < 0) return std::nullopt;
      if (op == Op::Head)
        list.keepFirst(std::size_t(n));
      else
        list.keepLast(std::size_t(n));
      return std::nullopt;
    }
    case Op::RemoveLastObject:
      if (!list.empty()) list.popBack();
      return std::nullopt;
    case Op::RemoveObject:
      // Removes every equal item, not just the first.
      rebuild([&](Value& item, List& out) {
        if (!scriptEquals(item, v1)) out.push_back(std::move(item));
      });
      return std::nullopt;
    case Op::RemoveAllObjects:
      list.assign({});
      return std::nullopt;
    case Op::RemoveObjectsInArray: {
      const List* gone = v1.list();
      if (!gone) return std::nullopt;
      ValueSet set;
      set.reserve(gone->size());
      for (const Value& item : *gone) set.insert(&item);
      rebuild([&](Value& item, List& out) {
        if (!set.count(&item)) out.push_back(std::move(item));
      });
      return std::nullopt;
    }
    case Op::Sort:
      // An order name that is not recognised sorts as Plain.
      sortValues(list.begin(), list.end(), textOrderNamed(v1).value_or(TextOrder::Plain));
      return std::nullopt;
    case Op::Join: {
      std::string separator = textForm(v1), out;
      // Testing out for emptiness would not do: "" and "a" joined by a comma give ",a", and out is
      // still empty when the second item comes.
      bool first = true;
      for (const Value& item : list) {
        if (!first) out += separator;
        first = false;
        out += textForm(item);
      }
      return Value(std::move(out));
    }
    case Op::Uniq: {
      List out;
      out.reserve(list.size());
      ValueSet seen;
      seen.reserve(list.size());
      // The kept items are looked up where they stand, before the list is replaced.
      std::vector<bool> keep(list.size());
      // insert reports true for the first of several equal values: a, b, a marks true, true,
      // false. The moves wait for the second loop, because a moved item would no longer compare as
      // the value its pointer in the set stands for.
      for (std::size_t i = 0; i < list.size(); ++i) keep[i] = seen.insert(&list[i]).second;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (keep[i]) out.push_back(std::move(list[i]));
      list.assign(std::move(out));
      return std::nullopt;
    }
    case Op::Grep:
    case Op::NotGrep: {
      auto pattern = compilePattern(v1);
      if (!pattern) return std::nullopt;
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(status));
      if (U_FAILURE(status)) return std::nullopt;
      List out;
      out.reserve(list.size());
      for (Value& item : list) {
        bool found = false;
        if (hasText(item)) {
          // The matcher refers to this string instead of copying it, so the string has to outlive
          // the search.
          icu::UnicodeString text = unicode(textForm(item));
          m->reset(text);
          // ICU calls do nothing while status holds an error, so it is cleared for each item. An
          // item whose search fails counts as not matching.
          status = U_ZERO_ERROR;
          found = m->find(status) && U_SUCCESS(status);
        }
        // Items without text do not match, so Grep drops lists, records and nulls while NotGrep
        // keeps them.
        if (found == (op == Op::Grep)) out.push_back(std::move(item));
      }
      list.assign(std::move(out));
      return std::nullopt;
    }
    case Op::InsertAfterEveryItem:
    case Op::InsertBeforeEveryItem:
      rebuild([&](Value& item, List& out) {
        if (op == Op::InsertBeforeEveryItem) out.push_back(v1);
        out.push_back(std::move(item));
        if (op == Op::InsertAfterEveryItem) out.push_back(v1);
      });
      return std::nullopt;
    case Op::InsertAfterTheItem:
    case Op::InsertBeforTheItem: {
      long long count = 0;
      rebuild([&](Value& item, List& out) {
        // Compared before the item is moved, since afterwards it no longer holds its value. With
        // v1 a and v2 x, InsertAfterTheItem turns a, b, a into a, x, b, a, x and returns 2.
        bool match = scriptEquals(item, v1);
        count += match;
        if (match && op == Op::InsertBeforTheItem) out.push_back(v2);
        out.push_back(std::move(item));
        if (match && op == Op::InsertAfterTheItem) out.push_back(v2);
      });
      return Value::integer(count);
    }
    case Op::AppendTextToEveryItem:
    case Op::PrependTextToEveryItem: {
      std::string text = textForm(v1);
      rebuild([&](Value& item, List& out) {
        // Numbers come out as texts: 5 with "px" appended becomes "5px".
        if (!hasText(item))
          out.push_back(std::move(item));
        else if (op == Op::AppendTextToEveryItem)
          out.push_back(Value(textForm(item) + text));
        else
          out.push_back(Value(text + textForm(item)));
      });
      return std::nullopt;
    }
    case Op::ReplaceTextToEveryItem: {
      auto pattern = compilePattern(v1);
      if (!pattern) return std::nullopt;
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(status));
      if (U_FAILURE(status)) return std::nullopt;
      icu::UnicodeString replacement = unicode(textForm(v2));
      List out;
      out.reserve(list.size());
      for (Value& item : list) {
        if (!hasText(item)) {
          // Copied, not moved: a later item may still fail and return early, and the list must
          // then be intact.
          out.push_back(item);
          continue;
        }
        icu::UnicodeString text = unicode(textForm(item));
        m->reset(text);
        icu::UnicodeString replaced = m->replaceAll(replacement, status);
        if (U_FAILURE(status)) return std::nullopt;  // a bad template: the list stays as it was
        // A number becomes a text here even when the pattern did not match it.
        out.push_back(Value(utf8(replaced)));
      }
      list.assign(std::move(out));
      return std::nullopt;
    }
    case Op::PrependIndexToEveryItem: {
      std::string pattern = v1.isText() && !v1.text()->empty() ? *v1.text() : "%d : ";
      long long index = indexArgument(v2), step = indexArgument(v3);
      rebuild([&](Value& item, List& out) {
        if (hasText(item))
          out.push_back(Value(formatIndexPrefix(pattern, index) + textForm(item)));
        else
          out.push_back(std::move(item));
        // The index also advances past items without text, so it follows the position: from 10 in
        // steps of 5, a text, a list and a text get 10, no prefix and 20.
        index += step;
      });
      return std::nullopt;
    }
    case Op::IsEqualToArray: {
      // The lengths must agree before the loop, which indexes both lists with one counter. Order
      // counts, and two empty lists are equal.
      const List* other = v1.list();
      if (!other || other->size() != list.size()) return Value::integer(0);
      for (std::size_t i = 0; i < other->size(); ++i)
        if (!scriptEquals(list[i], (*other)[i])) return Value::integer(0);
      return Value::integer(1);
    }
    case Op::Unknown:
      break;
  }
  return std::nullopt;
}

std::optional<Value> handleNSMutableArray(List& list, std::string_view name, const Value& v1,
                                          const Value& v2, const Value& v3) {
  // A plain List has no notion of spare slots, so the ones left by the operation must be erased
  // before returning, or they would show up as blank items. Unshift on 3 items makes 8 slots,
  // fills one and leaves head at 7, so 7 are erased and 4 items remain.
  std::size_t head = 0;
  auto result = handleNSMutableArray(ListRef(list, head), listOperationForName(name), v1, v2, v3);
  list.erase(list.begin(), list.begin() + long(head));  // room made at the front
  return result;
}

}  // namespace lumetto::store
