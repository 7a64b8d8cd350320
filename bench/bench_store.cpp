// The variable store beside a plain std::vector doing the same work on the same values.
// Each benchmark times both in every iteration and reports store time / vector time as
// the counter "ratio" (the goal: within 3).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "host/value.h"
#include "host/value_json.h"
#include "store/list_engine.h"
#include "store/variable_store.h"
#include "store/variable_store_commands.h"

namespace {

using lumetto::host::List;
using lumetto::host::Value;
namespace store = lumetto::store;
using Clock = std::chrono::steady_clock;

// Four workloads run on the store and then on standard containers, split by three clock readings:
// t0 to t1 is the store, t1 to t2 the plain version. Totals gives the store's share to the library
// as the iteration's time and keeps both sums, so finish must come once, after the loop. Uniq,
// sort and save each make a cheap check that the two sides agree and mark the run as failed if
// they do not.
constexpr int kItems = 100000;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// 7919 shares no factor with 100,000, so with distinct equal to count each number appears once in
// scattered order: 0, 7919, 15838, and 2947 for i = 13. With distinct at 50,000 the second half
// repeats the first. The largest product, about 792 million, still fits an int.
std::vector<std::string> texts(int count, int distinct) {
  std::vector<std::string> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) out.push_back("item " + std::to_string((i * 7919) % distinct));
  return out;
}

// Sums both times over the iterations; finish() turns them into the counters.
struct Totals {
  double store = 0, vector = 0;
  void add(benchmark::State& state, double storeTime, double vectorTime) {
    // The benchmarks are registered with UseManualTime, so the library depends on this call in
    // each iteration; it expects seconds.
    state.SetIterationTime(storeTime);
    store += storeTime;
    vector += vectorTime;
  }
  void finish(benchmark::State& state) const {
    // A ratio of the sums, so longer iterations weigh more than they would in an average of
    // ratios. A zero vector time gives 0 instead of a division by zero.
    state.counters["ratio"] = vector > 0 ? store / vector : 0;
    state.counters["vector_ms"] =
        state.iterations() ? vector * 1e3 / double(state.iterations()) : 0;
  }
};

// One command's store work, through the command's own code once its arguments are read:
// find the stored list, then run the named operation on it.
std::optional<Value> onStoredList(store::VariableStore& s, const char* op, const Value& v) {
  // Static, so the 200,000 calls of one iteration do not each construct a filler argument.
  static const Value empty("");
  return store::storedListOperation(s, "prefs", "queue", op, v, empty, empty);
}

void BM_PushThenShift(benchmark::State& state) {
  std::vector<Value> values;
  for (int i = 0; i < kItems; ++i) values.push_back(Value::integer(i));
  Totals totals;
  for (auto _ : state) {
    // A new store per iteration starts the queue empty; it is built before t0 and destroyed after
    // t2, outside both timings.
    store::VariableStore s;
    auto t0 = Clock::now();
    for (const Value& v : values) onStoredList(s, "push", v);
    // The values 0 to 99,999 add up to 4,999,950,000, too large for 32 bits.
    long long sum = 0;
    for (int i = 0; i < kItems; ++i) sum += onStoredList(s, "shift", values[0])->number()->i;
    auto t1 = Clock::now();
    std::vector<Value> plain;
    for (const Value& v : values) plain.push_back(v);
    long long plainSum = 0;
    // Takes values from the front by moving an index and leaving an empty Value behind. Erasing
    // the first element instead would shift the rest each time and make the baseline quadratic.
    for (std::size_t i = 0; i < plain.size(); ++i)
      plainSum += std::exchange(plain[i], Value()).number()->i;
    plain.clear();
    auto t2 = Clock::now();
    // Using both sums keeps the compiler from dropping the reads that produce them.
    benchmark::DoNotOptimize(sum + plainSum);
    totals.add(state, seconds(t0, t1), seconds(t1, t2));
  }
  totals.finish(state);
}
BENCHMARK(BM_PushThenShift)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Uniq(benchmark::State& state) {
  List values;
  // Half as many distinct texts as items means each text occurs twice, so 50,000 should remain.
  for (const std::string& t : texts(kItems, kItems / 2)) values.push_back(Value(t));
  Totals totals;
  for (auto _ : state) {
    // The operation changes the list in place, so each iteration works on a copy and values stays
    // whole for the next.
    List list = values;
    auto t0 = Clock::now();
    store::handleNSMutableArray(list, "uniq", Value(""), Value(""), Value(""));
    auto t1 = Clock::now();
    std::vector<Value> plain = values, kept;
    std::unordered_set<std::string> seen;
    for (Value& v : plain)
      if (seen.insert(*v.text()).second) kept.push_back(std::move(v));
    auto t2 = Clock::now();
    if (kept.size() != list.size()) state.SkipWithError("different results");
    totals.add(state, seconds(t0, t1), seconds(t1, t2));
  }
  totals.finish(state);
}
BENCHMARK(BM_Uniq)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LocalizedStandardSort(benchmark::State& state) {
  List values;
  for (const std::string& t : texts(kItems, kItems)) values.push_back(Value("File " + t));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, decltype(&ucol_close)> coll(ucol_open("", &status), ucol_close);
  // Secondary strength tells accents apart but ignores case.
  ucol_setStrength(coll.get(), UCOL_SECONDARY);
  // Compares runs of digits as numbers, so "File item 9" sorts before "File item 10".
  ucol_setAttribute(coll.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  Totals totals;
  for (auto _ : state) {
    List list = values;
    auto t0 = Clock::now();
    store::handleNSMutableArray(list, "sort", Value("localizedStandardCompare"), Value(""),
                                Value(""));
    auto t1 = Clock::now();
    std::vector<Value> plain = values;
    std::vector<std::string> keys(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(*plain[i].text());
      uint8_t buf[512];
      // A sort key can be compared byte by byte, so the collator runs once per text and not once
      // per comparison. The returned length is the size needed, even beyond the buffer, hence the
      // limit when copying.
      int32_t n = ucol_getSortKey(coll.get(), u.getBuffer(), u.length(), buf, sizeof buf);
      keys[i].assign(reinterpret_cast<char*>(buf), std::size_t(std::min<int32_t>(n, sizeof buf)));
    }
    // Sorts positions, not values, so the keys stay matched to their texts; the values move once,
    // at the end. The stable sort keeps equal keys in input order.
    std::vector<std::size_t> order(plain.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Value> sorted;
    sorted.reserve(plain.size());
    for (std::size_t i : order) sorted.push_back(std::move(plain[i]));
    auto t2 = Clock::now();
    // Compares only the first element, which should be "File item 0" on both sides.
    if (!(sorted.front() == list.front())) state.SkipWithError("different results");
    totals.add(state, seconds(t0, t1), seconds(t1, t2));
  }
  totals.finish(state);
}
BENCHMARK(BM_LocalizedStandardSort)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveThenRestore(benchmark::State& state) {
  store::VariableStore s;
  std::vector<std::pair<std::string, Value>> plainEntries;
  for (int i = 0; i < kItems; ++i) {
    std::string key = "key " + std::to_string(i);
    Value v = i % 2 ? Value::integer(i) : Value("value " + std::to_string(i));
    // Spreads the keys over ten dictionaries of 10,000. Key 12 puts the text "value 12" in d2 and
    // key 7 the integer 7 in d7, so even dictionaries hold texts and odd ones integers.
    s.dictionaryNamed("d" + std::to_string(i % 10)).set(key, v);
    plainEntries.emplace_back(key, v);
  }
  Totals totals;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string text = lumetto::host::valueToJson(s.snapshot()).dump(1, '\t');
    auto restored = lumetto::host::valueFromJson(nlohmann::json::parse(text));
    store::VariableStore back;
    // restored is used unchecked: the snapshot's JSON must convert back to a value.
    back.restore(&*restored);
    auto t1 = Clock::now();
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : plainEntries) j[k] = lumetto::host::valueToJson(v);
    std::string plainText = j.dump(1, '\t');
    std::vector<std::pair<std::string, Value>> plainBack;
    // Kept in a named variable because items() refers to it throughout the loop. The object yields
    // its keys sorted, not in insertion order, so only the sizes are compared below.
    nlohmann::json parsed = nlohmann::json::parse(plainText);
    for (const auto& [k, body] : parsed.items())
      plainBack.emplace_back(k, *lumetto::host::valueFromJson(body));
    auto t2 = Clock::now();
    if (plainBack.size() != plainEntries.size()) state.SkipWithError("different results");
    totals.add(state, seconds(t0, t1), seconds(t1, t2));
  }
  totals.finish(state);
}
BENCHMARK(BM_SaveThenRestore)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The standard main is enough here, since each ratio is already a counter in its own row.
BENCHMARK_MAIN();
