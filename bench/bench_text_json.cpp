// Reading a 5 MB JSON document into script values beside nlohmann-json's own DOM parse,
// with the ratio printed after the table.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/ratio_reporter.h"
#include "text/json_reader.h"

namespace {

// Feeds one generated array of objects to both parsers and reports their throughput. The text is
// built on the first call and then shared; objects are added until it reaches 5,242,880 bytes, so
// it ends slightly above that, and the fixed seed repeats the same numbers in later runs.
const std::string& document() {
  static const std::string doc = [] {
    std::mt19937 rng(11);
    std::string s = "[";
    for (int i = 0; s.size() < (5u << 20); ++i) {
      if (i) s += ",";
      s += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(rng() % 100000) +
           R"(","price":)" + std::to_string(rng() % 10000) + "." + std::to_string(rng() % 100) +
           R"(,"tags":["a","b\u00e9","c"],"active":)" + (rng() % 2 ? "true" : "false") +
           R"(,"owner":{"first":"Ada","last":"Lovelace","note":null}})";
    }
    return s + "]";
  }();
  return doc;
}

void BM_JSON_scriptValues(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lumetto::text::parseJSON(document()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

void BM_JSON_nlohmannDOM(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

BENCHMARK(BM_JSON_scriptValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSON_nlohmannDOM)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  document();  // built before timing starts
  return lumetto::bench::runWithRatios(argc, argv,
                                       {{"BM_JSON_scriptValues", "BM_JSON_nlohmannDOM"}});
}
