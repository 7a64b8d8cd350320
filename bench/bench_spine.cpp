// The spine's two round trips, each beside its baseline: a handler call with its two
// application records and a five-key result, beside a bare lua_pcall doing the same table
// work; and a command round trip beside the direct C++ call it ends in.

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench/ratio_reporter.h"
#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace lumetto;

// Measures calls from C++ into a script and commands going from a script back to C++. Applet
// writes this script into a temporary bundle and starts a delegate on it, and each benchmark that
// needs one builds its own before its loop. doBench is run once per iteration, while doCommands
// crosses the boundary n times within one call, reusing a single empty record. The baselines are a
// separate Lua state and direct calls on the delegate's results object.
constexpr char kScript[] = R"LUA(
function doBench(front, me)
  return {menubaritemtitle = front.localizedName, idlesec = 10, savedict = 1,
          result = me.processorCount, debuglog = 1}
end
function doCommands(n)
  local empty = lumetto.record{}
  for i = 1, n do lumetto.send("LmTo", "Hndl", empty) end
end
)LUA";

// The same table work in plain Lua: two records shaped like the application records in,
// a five-key record out.
constexpr char kBare[] = R"LUA(
local function screen()
  return {x = 0, y = 0, width = 1440, height = 900, visibleX = 0, visibleY = 24,
          visibleWidth = 1440, visibleHeight = 876}
end
local function app(name)
  return {localizedName = name, bundleIdentifier = "org.example." .. name, processIdentifier = 501,
          path = "/apps/" .. name .. ".app", url = "file:///apps/" .. name .. ".app/",
          fileName = name .. ".app", fileNameWithoutExtention = name, name = name,
          cursorX = 0, cursorY = 0, mouseX = 0, mouseY = 0, screenList = {screen()},
          modifierKeyList = {}}
end
local function handler(front, me)
  return {menubaritemtitle = front.localizedName, idlesec = 10, savedict = 1,
          result = me.processIdentifier, debuglog = 1}
end
return function()
  local r = handler(app("Editor"), app("Bench"))
  local n = 0
  for k, v in pairs(r) do n = n + 1 end
  return n
end
)LUA";

// The delegate is given the desktop and engine by reference, so both are created before it and
// must outlive it. Members are destroyed in reverse order, which keeps to that even when the
// constructor throws halfway.
struct Applet {
  Applet() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("lumetto-bench-" + std::to_string(rd()));
    fs::create_directories(dir / "Bench.app/Contents/Resources/Scripts");
    std::ofstream(dir / "Bench.app/Contents/Resources/Scripts/main.scpt") << kScript;
    platform::sim::SimOptions options;
    options.appletName = "Bench";
    options.appletBundlePath = (dir / "Bench.app").string();
    desktop = std::make_unique<platform::sim::SimDesktop>(options);
    engine = engine::makeLuaEngine();
    delegate = std::make_unique<host::QuenbyAppDelegate>(
        *desktop, *engine, (dir / "Bench.app").string(), (dir / "defaults.json").string());
    delegate->awakeFromNib();
  }
  ~Applet() {
    // Reset by hand so that the delegate is gone before its directory is removed; the desktop and
    // engine follow after this body.
    delegate.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::unique_ptr<engine::ScriptEngine> engine;
  std::unique_ptr<host::QuenbyAppDelegate> delegate;
};

void BM_HandlerRoundTrip(benchmark::State& state) {
  Applet a;
  // Only the name is passed; the runner supplies the front and me records that doBench reads.
  for (auto _ : state) a.delegate->runner().doAppleScriptWithFunction("doBench");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerRoundTrip);

void BM_BareLuaCall(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, kBare);
  // Running the chunk returns the inner function, which goes into the registry. Compiling the text
  // and creating the helper functions thus stay outside the loop.
  lua_call(L, 0, 1);
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    // One value is on the stack afterwards whether the call succeeds, giving the key count 5, or
    // fails, giving the error, so the single pop balances both.
    lua_pcall(L, 0, 1, 0);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLuaCall);

// Used by both command benchmarks. The ratio compares time per iteration, so both sides must do
// the same number of commands in one.
constexpr int kCommandsPerCall = 1000;

// One handler call carries 1,000 commands, so the cost of entering the script is spread thin and
// each item reported is close to one send.
void BM_CommandRoundTrip(benchmark::State& state) {
  Applet a;
  for (auto _ : state)
    a.delegate->runner().doAppleScriptWithFunction("doCommands", {host::Value(kCommandsPerCall)});
  state.SetItemsProcessed(state.iterations() * kCommandsPerCall);
}
BENCHMARK(BM_CommandRoundTrip);

// Builds a fresh empty record for each call, where the script creates one and sends it repeatedly.
void BM_DirectResultCall(benchmark::State& state) {
  Applet a;
  for (auto _ : state)
    for (int i = 0; i < kCommandsPerCall; ++i) a.delegate->results().apply(host::Record{});
  state.SetItemsProcessed(state.iterations() * kCommandsPerCall);
}
BENCHMARK(BM_DirectResultCall);

}  // namespace

// Each pair is the measured case and then its baseline, so a ratio of 2.00 means the spine takes
// twice the baseline's time.
int main(int argc, char** argv) {
  return lumetto::bench::runWithRatios(
      argc, argv,
      {{"BM_HandlerRoundTrip", "BM_BareLuaCall"}, {"BM_CommandRoundTrip", "BM_DirectResultCall"}});
}
