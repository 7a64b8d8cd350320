// Building and presenting a 1,000-item menu with submenus from menu text, beside the Lua
// work that produces the same text; and the same text again, taken from the cache.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "menus/menu_cache.h"
#include "menus/menu_text.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace lumetto;

// Every tenth item opens a submenu of three.
constexpr char kProducer[] = R"LUA(
function produce(n)
  local t = {}
  for i = 1, n do
    t[#t + 1] = "Item " .. i
    t[#t + 1] = "---tag " .. i
    if i % 10 == 0 then
      t[#t + 1] = "---submenu"
      for j = 1, 3 do t[#t + 1] = "Sub " .. i .. "." .. j end
      t[#t + 1] = "---end submenu"
    end
    if i % 7 == 0 then t[#t + 1] = "---state on" end
    if i % 50 == 0 then t[#t + 1] = "---separatorItem" end
  end
  return t
end
)LUA";

// With 1,000 items the produced list has 2,662 texts: 2,000 for the items and their tags, 500 for
// the 100 submenus (two marker lines and three entries each), 142 state lines and 20 separators.
constexpr int kItems = 1000;

// Owns one interpreter in which produce is already defined as a global. The destructor closes the
// state, so an instance must not be copied: both copies would close the same one.
struct Lua {
  lua_State* L = luaL_newstate();
  Lua() {
    luaL_openlibs(L);
    luaL_dostring(L, kProducer);
  }
  ~Lua() { lua_close(L); }
  // Calls the global with kItems and copies the returned table into C++ strings, so that copying
  // is part of what the Lua benchmark measures. The stack is as it was on return.
  std::vector<std::string> produce() {
    lua_getglobal(L, "produce");
    lua_pushinteger(L, kItems);
    lua_call(L, 1, 1);
    std::vector<std::string> texts;
    // The length comes back as a plain integer and the table stays on top of the stack, where the
    // loop expects it at index -1.
    lua_Integer n = luaL_len(L, -1);
    texts.reserve(std::size_t(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, -1, i);
      std::size_t len = 0;
      // The pointer belongs to Lua and holds only while the string is on the stack, so the bytes
      // are copied before the pop. The pop also brings the table back to -1 for the next
      // lua_rawgeti.
      const char* s = lua_tolstring(L, -1, &len);
      texts.emplace_back(s, len);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return texts;
  }
};

void BM_LuaProducesTheText(benchmark::State& state) {
  Lua lua;
  for (auto _ : state) benchmark::DoNotOptimize(lua.produce());
}
BENCHMARK(BM_LuaProducesTheText);

void BM_BuildAndPresentMenu(benchmark::State& state) {
  Lua lua;
  // Produced once, ahead of the loop, so the timing covers only building the menu and handing it
  // to the status item.
  auto texts = lua.produce();
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  menus::MenuTextBuilder builder(images);
  auto& item = desktop.statusBar().statusItemWithLength(platform::kVariableStatusItemLength);
  for (auto _ : state) {
    auto built = builder.menuWithArray(texts);
    item.setMenu(built.menu);
    benchmark::DoNotOptimize(built.menu.get());
  }
}
BENCHMARK(BM_BuildAndPresentMenu);

void BM_CachedMenu(benchmark::State& state) {
  Lua lua;
  auto texts = lua.produce();
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  menus::MenuTextBuilder builder(images);
  menus::MenuCache cache;
  // The texts and the title given here are the two things the lookup below passes; the three
  // one-line menus that follow give the cache other entries to tell apart.
  cache.add({texts, "Menu", builder.menuWithArray(texts).menu, "", ""});
  for (const char* other : {"a", "b", "c"})
    cache.add({{other}, "Menu", builder.menuWithArray({other}).menu, "", ""});
  auto& item = desktop.statusBar().statusItemWithLength(platform::kVariableStatusItemLength);
  for (auto _ : state) {
    // The entry is used without a null test, so the texts and title must stay equal to those added
    // above.
    const auto* entry = cache.findMenuFromCache(texts, "Menu");
    item.setMenu(entry->menu);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_CachedMenu);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perIteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.iterations > 0)
        perIteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.perIteration;
  // Indexing the map yields 0 for a benchmark that did not run, for instance one left out by a
  // filter. A zero Lua time therefore skips the printout, which would otherwise divide by it.
  double lua = t["BM_LuaProducesTheText"], build = t["BM_BuildAndPresentMenu"],
         cached = t["BM_CachedMenu"];
  if (lua > 0)
    std::printf("build / Lua text = %.2f (aim: below 1)\ncached / Lua text = %.4f (aim: near 0)\n",
                build / lua, cached / lua);
  benchmark::Shutdown();
  return 0;
}
