// A driver for compilers without libFuzzer: replays every seed of the given folders, then a
// fixed run of mutations of them, the same on every machine.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  // The result is ignored: a target reports a failed check by aborting, which ends the whole
  // replay.
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Needs at least one seed, since the modulo by seeds.size() would divide by zero on an empty list;
// main guarantees that. The seed is copied, so edits never build on an earlier mutation.
std::string mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
  std::string s = seeds[rng() % seeds.size()];
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, so inserts can also land at the end; the cases that
    // overwrite, erase or truncate check for it.
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = char(rng());
        break;
      case 1:
        s.insert(at, 1, char(rng()));
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % 4);
        break;
      case 3: {  // repeat a piece: deep nesting, long runs
        std::size_t len = 1 + rng() % 8;
        std::string piece = s.substr(at, len);
        // A piece of 3 bytes repeated 40 times grows the text by 120; the most one such edit can
        // add is 63 copies of 8 bytes, 504 in all.
        for (int k = int(rng() % 64); k > 0; --k) s.insert(at, piece);
        break;
      }
      case 4: {  // splice in part of another seed
        const std::string& other = seeds[rng() % seeds.size()];
        if (!other.empty()) s.insert(at, other.substr(rng() % other.size(), 1 + rng() % 16));
        break;
      }
      default:
        if (at < s.size()) s.resize(at);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (const auto& entry : std::filesystem::directory_iterator(p))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(p)) {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // With no files found, one empty seed still gives the target an input and keeps mutate's modulo
  // valid.
  if (seeds.empty()) seeds.emplace_back();
  for (const std::string& s : seeds) run(s);
  std::mt19937 rng(20260101);
  constexpr int kMutations = 5000;
  for (int i = 0; i < kMutations; ++i) run(mutate(rng, seeds));
  std::printf("replayed %zu seeds and %d mutations\n", seeds.size(), kMutations);
  return 0;
}
