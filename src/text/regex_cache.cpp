// The process-wide cache of compiled patterns and the small find and match helpers.

#include "text/regex_cache.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace lumetto::text {
namespace {

// Enough for every pattern an applet writes by hand; a script that builds patterns from
// data cannot grow the process without bound.
constexpr std::size_t kCacheLimit = 512;
// A few seconds of matching for one match at most.
std::atomic<int32_t> matchWorkLimit{4000};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, Pattern> patterns;
};

Cache& cache() {
  static Cache c;
  return c;
}

Pattern compile(std::string_view text) {
  // ICU's matcher interface refuses an empty pattern; an empty group has the meaning an
  // author expects of it (a match of length zero at every position).
  icu::UnicodeString source =
      text.empty()
          ? icu::UnicodeString(u"(?:)")
          : icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(source, 0, parseError, status));
  if (U_FAILURE(status) || !p) return nullptr;
  return Pattern(p.release());
}

}  // namespace

Pattern compiledPattern(std::string_view pattern) {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.patterns.find(std::string(pattern)); it != c.patterns.end()) return it->second;
  }
  // Compiled outside the lock; a race compiles twice and keeps one, with the same result.
  Pattern compiled = compile(pattern);
  if (!compiled) return nullptr;
  std::lock_guard lock(c.mutex);
  if (c.patterns.size() >= kCacheLimit) c.patterns.clear();
  return c.patterns.emplace(std::string(pattern), std::move(compiled)).first->second;
}

std::unique_ptr<icu::RegexMatcher> boundedMatcher(const icu::RegexPattern& pattern,
                                                  const icu::UnicodeString& subject) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(subject, status));
  if (U_FAILURE(status) || !m) return nullptr;
  // ICU counts this limit in steps of its own (about a millisecond each), not in clock time.
  m->setTimeLimit(matchWorkLimit.load(), status);
  return U_SUCCESS(status) ? std::move(m) : nullptr;
}

int32_t setMatchWorkLimit(int32_t limit) {
  return matchWorkLimit.exchange(limit);
}

bool findsMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& subject) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m = boundedMatcher(pattern, subject);
  if (!m) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

bool findsMatch(std::string_view pattern, std::string_view subject) {
  Pattern p = compiledPattern(pattern);
  if (!p) return false;
  return findsMatch(
      *p, icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), int32_t(subject.size()))));
}

bool matchesWhole(std::string_view pattern, std::string_view subject) {
  Pattern p = compiledPattern(pattern);
  if (!p) return false;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), int32_t(subject.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m = boundedMatcher(*p, text);
  if (!m) return false;
  bool whole = m->matches(status);
  return U_SUCCESS(status) && whole;
}

void clearPatternCache() {
  std::lock_guard lock(cache().mutex);
  cache().patterns.clear();
}

std::size_t patternCacheSize() {
  std::lock_guard lock(cache().mutex);
  return cache().patterns.size();
}

}  // namespace lumetto::text
