// What the event-source tests share: a Lua helper that prints values in one stable form,
// a fixed time zone, and starting an applet at a chosen moment of the virtual clock.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <unicode/timezone.h>

#include "tests/support/applet_harness.h"

namespace lumetto::testing {

// dump(v): lists as {a,b}, records as {k=v} with sorted keys, missing value as "missing".
inline constexpr char kLuaDump[] = R"LUA(
function dump(v)
  if v == lumetto.missing then return "missing" end
  if type(v) ~= "table" then return tostring(v) end
  if #v > 0 or next(v) == nil then
    local parts = {}
    for _, x in ipairs(v) do parts[#parts + 1] = dump(x) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = tostring(k) end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. dump(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
)LUA";

// Sets the process's calendar zone for the life of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~ZoneGuard() { icu::TimeZone::adoptDefault(saved_.release()); }

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

// A UTC moment.
inline platform::WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  sys_days day{year{y} / month{mo} / std::chrono::day{d}};
  return platform::WallTime(duration_cast<platform::WallClock::duration>(
      day.time_since_epoch() + hours{h} + minutes{mi} + seconds{s}));
}

// Moves the wall clock of a harness not yet started to `when`.
inline void setWallClock(AppletHarness& h, platform::WallTime when) {
  auto& clock = h.desktop().simClock();
  clock.shiftWall(std::chrono::duration_cast<platform::Seconds>(when - clock.now()));
}

}  // namespace lumetto::testing
