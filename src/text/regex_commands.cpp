// Matching, splitting and replacing as the commands walk ICU's matches.

#include "text/regex_commands.h"

#include <memory>
#include <string>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "text/regex_cache.h"
#include "text/text_util.h"

namespace lumetto::text {
namespace {

using host::List;
using host::Value;

// start and end are UTF-16 offsets as ICU reports them, not byte positions in the UTF-8 text.
std::string utf8(const icu::UnicodeString& s, int32_t start, int32_t end) {
  std::string out;
  s.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// A group's text in the current match; nothing when it took no part or does not exist.
std::optional<std::string> groupText(const icu::RegexMatcher& m, const icu::UnicodeString& s,
                                     int32_t group) {
  // Group 0 is the whole match and passes this test even for a pattern without groups.
  if (group < 0 || group > m.groupCount()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t start = m.start(group, status);
  int32_t end = m.end(group, status);
  // ICU reports a start of -1 for a group that took no part in the match.
  if (U_FAILURE(status) || start < 0) return std::nullopt;
  return utf8(s, start, end);
}

Value capture(icu::RegexMatcher& m, const icu::UnicodeString& s, const Value& argument) {
  UErrorCode status = U_ZERO_ERROR;
  bool found = m.find(status) && U_SUCCESS(status);
  // A search that gave up answers missing value even when a list of groups was asked for; a plain
  // lack of a match goes on with found false.
  if (U_FAILURE(status)) return Value::missing();
  auto one = [&](int32_t group) -> std::optional<std::string> {
    if (!found) return std::nullopt;
    return groupText(m, s, group);
  };
  // A list of group numbers is answered in the order asked, all from the first match. An absent
  // group is handed on as a null pointer instead of being skipped.
  if (const List* groups = argument.list()) {
    List out;
    out.reserve(groups->size());
    for (const Value& g : *groups) {
      auto t = one(host::integerValue(g));
      Value v = t ? Value(std::move(*t)) : Value();
      host::addObjectOrNull(out, t ? &v : nullptr);
    }
    return out;
  }
  // Without a group number group 1 is meant. A pattern without groups then answers missing value,
  // as group 1 is beyond its count of 0.
  bool absent = argument.isMissing() || (argument.text() && argument.text()->empty());
  auto t = one(absent ? 1 : host::integerValue(argument));
  return t ? Value(std::move(*t)) : Value::missing();
}

Value matchedList(icu::RegexMatcher& m, const icu::UnicodeString& s) {
  List out;
  UErrorCode status = U_ZERO_ERROR;
  while (m.find(status) && U_SUCCESS(status))
    out.push_back(Value(utf8(s, m.start(status), m.end(status))));
  // When a later search gives up, the matches already gathered are dropped, so a partial list is
  // not taken for a full one.
  if (U_FAILURE(status)) return Value::missing();
  return out;
}

Value split(icu::RegexMatcher& m, const icu::UnicodeString& s) {
  List out;
  // Everything after the last non-empty piece and its group texts is dropped at the end.
  std::size_t keep = 0;
  int32_t previousEnd = 0;
  int32_t groups = m.groupCount();
  UErrorCode status = U_ZERO_ERROR;
  while (m.find(status) && U_SUCCESS(status)) {
    int32_t start = m.start(status);
    int32_t end = m.end(status);
    // An empty match where the last piece ended would only add an empty piece. With the empty
    // pattern "ab" matches at 0, 1 and 2; the one at 0 is skipped and the pieces are "a" and "b".
    if (start == end && start == previousEnd) continue;
    out.push_back(Value(utf8(s, previousEnd, start)));
    bool nonEmpty = start > previousEnd;
    // Group texts follow the piece before their separator. A group that took no part still adds an
    // empty text, so each separator adds the same number of items.
    for (int32_t g = 1; g <= groups; ++g) out.push_back(Value(groupText(m, s, g).value_or("")));
    // Splitting ",a,," at "," gathers "", "a" and "", but keep stops at 2, so the answer is "" and
    // "a": leading empty pieces stay, trailing ones go.
    if (nonEmpty) keep = out.size();
    previousEnd = end;
  }
  if (U_FAILURE(status)) return Value::missing();
  // With no match at all this is the whole subject as one piece; an empty subject gives the empty
  // list.
  if (previousEnd < s.length()) {
    out.push_back(Value(utf8(s, previousEnd, s.length())));
    keep = out.size();
  }
  out.resize(keep);
  return out;
}

Value replace(icu::RegexMatcher& m, const Value& argument) {
  icu::UnicodeString replacement;
  // An argument with no text reading leaves the replacement empty, so the matches are deleted.
  if (auto t = textReading(argument)) replacement = icu::UnicodeString::fromUTF8(*t);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString result;
  // The loop by hand: the library's own replace-all hides a match that gave up.
  while (m.find(status) && U_SUCCESS(status)) m.appendReplacement(result, replacement, status);
  // The tail is the text after the last match, or the whole subject when nothing matched.
  if (U_SUCCESS(status)) m.appendTail(result);
  // A template naming a group the pattern lacks, or ending in "$" or "\".
  if (U_FAILURE(status)) return Value::missing();
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace

Value regexOperation(std::string_view op, std::string_view subject, std::string_view pattern,
                     const Value& argument) {
  enum class Op { IsMatched, MatchedList, Capture, Split, Replace };
  Op which;
  // Names are compared exactly, so the caller must lower-case them first. An unknown one returns
  // before its pattern is compiled and cached.
  if (op == "ismatched" || op == "ismatchedbyregex")
    which = Op::IsMatched;
  else if (op == "matchedlist" || op == "componentsmatchedbyregex")
    which = Op::MatchedList;
  else if (op == "capture" || op == "stringbymatching")
    which = Op::Capture;
  else if (op == "split" || op == "componentsseparatedbyregex")
    which = Op::Split;
  else if (op == "replace" || op == "stringbyreplacingoccurrencesofregex")
    which = Op::Replace;
  else
    return Value::missing();

  // This shared pointer keeps the pattern alive for the matcher even if another thread clears the
  // cache meanwhile.
  Pattern p = compiledPattern(pattern);
  if (!p) return Value::missing();
  // Declared before the matcher, which refers to this text, so that it is destroyed after it.
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), int32_t(subject.size())));
  std::unique_ptr<icu::RegexMatcher> m = boundedMatcher(*p, s);
  if (!m) return Value::missing();

  switch (which) {
    case Op::IsMatched: {
      UErrorCode status = U_ZERO_ERROR;
      bool found = m->find(status);
      // A search that hit the work limit is neither 1 nor 0 but missing value, whereas findsMatch
      // reports it as false.
      if (U_FAILURE(status)) return Value::missing();
      return Value::integer(found ? 1 : 0);
    }
    case Op::MatchedList:
      return matchedList(*m, s);
    case Op::Capture:
      return capture(*m, s, argument);
    case Op::Split:
      return split(*m, s);
    case Op::Replace:
      return replace(*m, argument);
  }
  return Value::missing();
}

}  // namespace lumetto::text
