// Compiled regular expressions shared by every command and rule that takes a pattern:
// each pattern text is compiled once and kept; every use makes its own matcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexMatcher;
class RegexPattern;
class UnicodeString;
U_NAMESPACE_END

namespace lumetto::text {

using Pattern = std::shared_ptr<const icu::RegexPattern>;

// The pattern compiled without flags (inline flags such as "(?i)" still apply), or nullptr
// when it is not valid ICU syntax. The empty pattern is valid and matches the empty text at
// every position, for every caller alike. Safe to call from any thread.
Pattern compiledPattern(std::string_view pattern);

// A matcher over the subject that gives up (failing with U_REGEX_TIME_OUT) when one match
// runs past a bounded amount of work, so a pattern that backtracks badly on outside text
// cannot stall the runtime. The subject must outlive the matcher.
std::unique_ptr<icu::RegexMatcher> boundedMatcher(const icu::RegexPattern& pattern,
                                                  const icu::UnicodeString& subject);

// The work one match may take, in ICU's steps of about a millisecond; answers the old one.
int32_t setMatchWorkLimit(int32_t limit);

// True when the pattern matches somewhere in the subject; an invalid pattern matches nothing.
bool findsMatch(std::string_view pattern, std::string_view subject);
bool findsMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& subject);

// True when the pattern matches the whole subject; an invalid pattern matches nothing.
bool matchesWhole(std::string_view pattern, std::string_view subject);

// Drops every compiled pattern (tests; the cache also trims itself when it grows).
void clearPatternCache();
std::size_t patternCacheSize();

}  // namespace lumetto::text
