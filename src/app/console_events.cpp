// Console commands for sleep and wake, notifications, network keys, folders and inbound
// requests, and the virtual calendar's start and time zone.

#include "app/console_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "events/inbound_requests.h"
#include "events/notification_watchers.h"
#include "events/timers.h"
#include "host/value_json.h"

namespace lumetto::app {

using nlohmann::json;
using Args = std::vector<std::string>;

namespace {

std::string utcText(platform::WallTime t) {
  std::time_t secs = platform::WallClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The whole text must be a finite number of at least 0: 1.5 passes, while 1.5s, -1 and inf give
// nothing.
std::optional<double> seconds(const std::string& text) {
  double s = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), s);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(s) || s < 0)
    return std::nullopt;
  return s;
}

// Rebuilds a text from its words with single blanks, so a run of blanks survives only if it was
// quoted or escaped.
std::string joined(const Args& args, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) out += (i > from ? " " : "") + args[i];
  return out;
}

// The console's process works from "/": a relative path means the caller's folder.
std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const char* pwd = std::getenv("PWD");
  // PWD counts only if it is absolute. The join is purely textual, without following links: ../x
  // from /home/a gives /home/x.
  std::filesystem::path base = pwd && *pwd == '/' ? pwd : "/";
  return (base / path).lexically_normal().string();
}

// A value for a network key: JSON when it reads as JSON (quotes escaped on the console
// line), otherwise the text itself.
host::Value networkValue(const std::string& text) {
  // With exceptions off, bad JSON comes back as a discarded value. So 5 is read as a number, hello
  // stays text, and so does JSON that valueFromJson can't convert.
  json j = json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    if (auto v = host::valueFromJson(j)) return *v;
  }
  return host::Value(text);
}

// Takes the first application whose name or bundle identifier matches; otherwise makes one
// carrying just the given name, so a notification can mention an application that isn't in the
// list.
platform::RunningApplication applicationNamed(platform::sim::SimDesktop& desktop,
                                              const std::string& name) {
  for (const auto& app : desktop.simWorkspace().apps)
    if (app.localizedName == name || app.bundleIdentifier == name) return app;
  platform::RunningApplication app;
  app.localizedName = name;
  return app;
}

void touchFile(const std::string& path) {
  // Without O_TRUNC an existing file keeps its content, and O_NONBLOCK keeps the open from waiting
  // on a named pipe with no reader. The null times below mean now.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::futimens(fd, nullptr);
  ::close(fd);
}

json timersState(host::QuenbyAppDelegate& delegate) {
  auto& timers = delegate.timers();
  json atTime = json::array(), afterSec = json::array();
  for (const auto& e : timers.runAtTimeDicToTimerDic) {
    const host::Value* h = e.record.find("handler");
    atTime.push_back(
        {{"handler", h && h->isText() ? *h->text() : ""},
         {"fireDate", utcText(e.fireDate)},
         {"repeat", e.record.find("repeat") && host::integerValue(*e.record.find("repeat")) != 0}});
  }
  for (const auto& [name, e] : timers.runAfterSecHandlerToSecDic)
    if (e.pending) afterSec.push_back(name);
  return {{"atTime", atTime},
          {"afterSec", afterSec},
          {"idleSec", timers.hasIdleTimer() ? json(timers.idleSec) : json(nullptr)}};
}

json watchesState(host::QuenbyAppDelegate& delegate) {
  auto& watchers = delegate.notificationWatchers();
  // Stays null when there is no key array, so that case differs from an empty one.
  json network = nullptr;
  if (watchers.scNotificationKeyArray) network = *watchers.scNotificationKeyArray;
  return {{"workspace", watchers.workspaceNames()},
          {"distributed", watchers.distributedNames()},
          {"network", network},
          {"folders", watchers.watchedFolders()}};
}

}  // namespace

// The commands are stored in the console and keep references to it, the desktop and the delegate,
// so all three must stay in place while commands or state() can run.
void addEventsConsole(Console& console, platform::sim::SimDesktop& desktop,
                      host::QuenbyAppDelegate& delegate) {
  auto error = [&console](const std::string& message) {
    console.emit({{"type", "error"}, {"message", message}});
  };

  console.addCommand("sleep", "sleep SECONDS", [&desktop, error](const Args& args) {
    auto s = args.size() == 1 ? seconds(args[0]) : std::nullopt;
    if (!s) return error("usage: sleep SECONDS");
    desktop.sleepAndWake(*s);
  });

  console.addCommand("workspace", "workspace NAME [APP]", [&desktop, error](const Args& args) {
    if (args.empty() || args.size() > 2) return error("usage: workspace NAME [APP]");
    platform::Notification n{args[0], std::nullopt, host::Record{}, std::nullopt};
    if (args.size() == 2) n.application = applicationNamed(desktop, args[1]);
    desktop.simWorkspaceCenter().post(n);
  });

  console.addCommand(
      "distributed", "distributed NAME [OBJECT]", [&desktop, error](const Args& args) {
        if (args.empty() || args.size() > 2) return error("usage: distributed NAME [OBJECT]");
        platform::Notification n{args[0], std::nullopt, host::Record{}, std::nullopt};
        if (args.size() == 2) n.object = host::Value(args[1]);
        desktop.simDistributedCenter().post(n);
      });

  // One argument removes the key; more set it, with the words after the key joined into one value.
  console.addCommand("network", "network KEY [VALUE]", [&desktop, error](const Args& args) {
    if (args.empty()) return error("usage: network KEY [VALUE] (then commit)");
    if (args.size() == 1)
      desktop.simNetwork().removeValue(args[0]);
    else
      desktop.simNetwork().setValue(args[0], networkValue(joined(args, 1)));
  });

  console.addCommand("commit", "commit", [&desktop, &console](const Args&) {
    auto changed = desktop.simNetwork().commit();
    console.emit({{"type", "network"}, {"changed", changed}});
  });

  console.addCommand("touch", "touch PATH", [&desktop, error](const Args& args) {
    if (args.size() != 1) return error("usage: touch PATH");
    // Both calls below get the same absolute path; the simulated watcher is told even if the file
    // could not be opened.
    std::string path = absolutePath(args[0]);
    touchFile(path);
    desktop.simFileWatcher().touch(path);
  });

  console.addCommand("open-url", "open-url URL", [&desktop, error](const Args& args) {
    if (args.size() != 1) return error("usage: open-url URL");
    desktop.simInbound().openURL(args[0]);
  });

  console.addCommand("open-file", "open-file PATH...", [&desktop, error](const Args& args) {
    if (args.empty()) return error("usage: open-file PATH...");
    std::vector<std::string> paths;
    for (const auto& a : args) paths.push_back(absolutePath(a));
    desktop.simInbound().openFiles(paths);
  });

  console.addCommand("service", "service [TEXT]", [&desktop, &console](const Args& args) {
    // Without a text the pasteboard offers nothing at all.
    platform::sim::SimPasteboard pasteboard;
    if (!args.empty()) pasteboard.text = joined(args, 0);
    desktop.simInbound().performService(pasteboard);
    // The last text written is the one reported, and null means nothing was written.
    console.emit({{"type", "service"},
                  {"replacement",
                   pasteboard.written.empty() ? json(nullptr) : json(pasteboard.written.back())}});
  });

  // Runs at the end of each Console::state() call, adding these two fields to the same object.
  console.addStatePart([&delegate](json& j) {
    j["timers"] = timersState(delegate);
    j["watches"] = watchesState(delegate);
  });
}

bool setProcessTimeZone(const std::string& zone) {
  std::unique_ptr<icu::TimeZone> tz(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // ICU answers an unrecognized name with its unknown zone, not a null pointer. The check comes
  // before any change, so a false return leaves the process as it was.
  if (!tz || *tz == icu::TimeZone::getUnknown()) return false;
  // adoptDefault takes ownership, hence release(). TZ and tzset then set the zone for the C
  // library, which doesn't read ICU's default.
  icu::TimeZone::adoptDefault(tz.release());
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
  return true;
}

std::optional<platform::WallTime> parseStartTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read and does not add to the count of 6. For a 19-character
  // time plus Z, used is 19 and rest is Z.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
    return std::nullopt;
  std::string rest = text.substr(std::size_t(used));
  if (!rest.empty() && rest != "Z") return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // A date that does not exist (February 30th) is refused rather than rolled over; UTC
  // has no gaps, so it judges the fields alone.
  icu::GregorianCalendar check(*icu::TimeZone::getGMT(), status);
  check.setLenient(false);
  // Drops the current time the calendar starts with, milliseconds included, so that just the
  // fields set below count. Months start at 0, hence mo - 1.
  check.clear();
  check.set(y, mo - 1, d, h, mi, s);
  UDate ms = check.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Without Z the fields are read again in ICU's default zone, so setProcessTimeZone has to run
  // first for its zone to apply.
  if (rest.empty()) {
    // A local time the clocks skip (a daylight-saving gap) means the moment after it.
    icu::GregorianCalendar local(status);
    local.clear();
    local.set(y, mo - 1, d, h, mi, s);
    ms = local.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
  }
  // ICU gives milliseconds since the epoch as a double, which the cast turns into the clock's own
  // ticks.
  return platform::WallTime(std::chrono::duration_cast<platform::WallClock::duration>(
      std::chrono::duration<double, std::milli>(ms)));
}

}  // namespace lumetto::app
