// Regular expression split, replace and list of matches over 10 MB of text: the commands'
// operations beside the same ICU calls made directly, with the ratios printed after the table.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "bench/ratio_reporter.h"
#include "text/regex_commands.h"

namespace {

// Runs three patterns over one shared text, each through the command's operation and through ICU
// directly. The text is built on the first call from a fixed seed, as words followed by a number
// and a space or comma. Each direct version starts from the same UTF-8 string, converts it to
// UTF-16, matches, and converts the results back, so conversion counts on that side too.
const std::string& subject() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "épsilon", "zeta", "ηta"};
    std::string s;
    s.reserve(10u << 20);
    while (s.size() < (10u << 20)) {
      s += words[rng() % 7];
      s += std::to_string(rng() % 1000);
      s += (rng() % 5 == 0) ? ", " : " ";
    }
    return s;
  }();
  return text;
}

// The matcher refers to s and does not copy it, so s is the caller's and must outlive the matcher
// unchanged. Callers declare s first, which makes it the last destroyed.
std::unique_ptr<icu::RegexMatcher> directMatcher(const char* pattern, icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  s = icu::UnicodeString::fromUTF8(subject());
  auto* m = new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), s, 0, status);
  return std::unique_ptr<icu::RegexMatcher>(m);
}

// a and b are UTF-16 offsets, b excluded. The temporary substring shares the storage of s, so it
// is converted at once and never kept.
std::string piece(const icu::UnicodeString& s, int32_t a, int32_t b) {
  std::string out;
  s.tempSubStringBetween(a, b).toUTF8String(out);
  return out;
}

void BM_Split_command(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(lumetto::text::regexOperation("split", subject(), ",\\s*", ""));
}
void BM_Split_direct(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString s;
    auto m = directMatcher(",\\s*", s);
    std::vector<std::string> pieces;
    UErrorCode status = U_ZERO_ERROR;
    // End of the previous match, where the next piece starts. For "x, y" the match spans 1 to 3:
    // "x" is pushed, last becomes 3, and "y" is left for after the loop.
    int32_t last = 0;
    while (m->find(status)) {
      pieces.push_back(piece(s, last, m->start(status)));
      last = m->end(status);
    }
    // Adds the text after the last separator, even when empty, so n matches give n + 1 pieces and
    // no match gives the whole text.
    pieces.push_back(piece(s, last, s.length()));
    benchmark::DoNotOptimize(pieces);
  }
}

void BM_Replace_command(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(lumetto::text::regexOperation("replace", subject(), "(\\d+)", "<$1>"));
}
void BM_Replace_direct(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString s;
    auto m = directMatcher("(\\d+)", s);
    UErrorCode status = U_ZERO_ERROR;
    // Group 1 is the whole match here, so "alpha12" becomes "alpha<12>".
    icu::UnicodeString replaced = m->replaceAll(u"<$1>", status);
    std::string out;
    replaced.toUTF8String(out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_MatchedList_command(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(lumetto::text::regexOperation("matchedlist", subject(), "\\d+", ""));
}
void BM_MatchedList_direct(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString s;
    // No group is needed, as start and end without a number give the whole match: "alpha12 beta7"
    // yields "12" and "7".
    auto m = directMatcher("\\d+", s);
    std::vector<std::string> matches;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status)) matches.push_back(piece(s, m->start(status), m->end(status)));
    benchmark::DoNotOptimize(matches);
  }
}

BENCHMARK(BM_Split_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchedList_command)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchedList_direct)->Unit(benchmark::kMillisecond);

}  // namespace

// A ratio near 1.00 means the command adds little to the ICU work itself. A pair with either side
// filtered out prints nothing.
int main(int argc, char** argv) {
  subject();  // built before timing starts
  return lumetto::bench::runWithRatios(argc, argv,
                                       {{"BM_Split_command", "BM_Split_direct"},
                                        {"BM_Replace_command", "BM_Replace_direct"},
                                        {"BM_MatchedList_command", "BM_MatchedList_direct"}});
}
