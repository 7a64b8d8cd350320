// Console commands and the state line.

#include "app/console.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "host/value_json.h"

namespace lumetto::app {

using nlohmann::json;

std::vector<std::string> splitCommandLine(const std::string& line) {
  // Words split at blanks; double quotes group words, a backslash escapes the next character.
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A backslash that ends the line escapes nothing and is kept as it is.
    if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks a word even if nothing follows, so "" yields an empty argument.
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}

static std::string isoTime(platform::WallTime t) {
  std::time_t secs = platform::WallClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  // strftime returns the length without the terminator, so the next write starts right on it.
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", int(ms < 0 ? ms + 1000 : ms));
  return buf;
}

static const char* phaseName(host::Lifecycle::Phase p) {
  switch (p) {
    case host::Lifecycle::Phase::Starting:
      return "starting";
    case host::Lifecycle::Phase::Running:
      return "running";
    case host::Lifecycle::Phase::Terminating:
      return "terminating";
    case host::Lifecycle::Phase::Ended:
      return "ended";
  }
  return "?";
}

// The built-in commands capture this, so the Console must stay at its address, and desktop,
// delegate and out must outlive it.
Console::Console(platform::sim::SimDesktop& desktop, host::QuenbyAppDelegate& delegate,
                 std::ostream& out)
    : desktop_(desktop), delegate_(delegate), out_(out) {
  addCommand("state", "state", [this](const std::vector<std::string>&) { emit(state()); });
  addCommand("advance", "advance SECONDS", [this](const std::vector<std::string>& args) {
    if (!desktop_.simClock().isVirtual()) return error("advance needs --virtual-clock");
    double s = 0;
    if (args.size() != 1) return error("usage: advance SECONDS");
    auto r = std::from_chars(args[0].data(), args[0].data() + args[0].size(), s);
    // from_chars stops at the first character it can't use, so 5x is caught by the pointer test;
    // it also accepts inf and nan, which isfinite refuses.
    if (r.ec != std::errc() || r.ptr != args[0].data() + args[0].size() || !std::isfinite(s) ||
        s < 0)
      return error("advance: not a number of seconds: " + args[0]);
    desktop_.advance(s);
  });
  addCommand("reopen", "reopen",
             [this](const std::vector<std::string>&) { desktop_.simApp().reopen(); });
  addCommand("quit", "quit",
             [this](const std::vector<std::string>&) { desktop_.simApp().terminate(); });
  addCommand("help", "help", [this](const std::vector<std::string>&) {
    json list = json::array();
    // Read when help runs, so commands added later are listed too, in name order because the map
    // is sorted.
    for (const auto& [name, entry] : commands_) list.push_back(entry.first);
    emit({{"type", "help"}, {"commands", list}});
  });
}

void Console::addCommand(const std::string& name, std::string usage, Command command) {
  // A second command with the same name replaces the first.
  commands_[name] = {std::move(usage), std::move(command)};
}

void Console::emit(const json& j) {
  // An indent of -1 keeps the object on one line. Invalid UTF-8 becomes the replacement character,
  // where the default handler would throw. The flush below lets a program reading a pipe see each
  // line at once.
  out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  out_.flush();
}

void Console::error(const std::string& message) {
  emit({{"type", "error"}, {"message", message}});
}

bool Console::execute(const std::string& line) {
  auto words = splitCommandLine(line);
  // Indexing an empty first word gives the null character, so "" goes on to be reported as
  // unknown.
  if (words.empty() || words[0][0] == '#') return !desktop_.simApp().hasEnded();
  auto it = commands_.find(words[0]);
  if (it == commands_.end()) {
    error("unknown command: " + words[0]);
  } else {
    std::vector<std::string> args(words.begin() + 1, words.end());
    it->second.second(args);
  }
  return !desktop_.simApp().hasEnded();
}

json Console::state() const {
  auto& runner = delegate_.runner();
  json j;
  j["type"] = "state";
  j["desktop"] = desktop_.name();
  j["phase"] = phaseName(delegate_.lifecycle().phase());
  j["time"] = isoTime(desktop_.clock().now());
  json enabled = json::array(), disabled = json::array();
  for (const auto& [k, v] : runner.eventDic) enabled.push_back(k);
  for (const auto& [k, v] : runner.disableEventDic) disabled.push_back(k);
  j["eventList"] = enabled;
  j["disabledEvents"] = disabled;
  j["quitTimer"] = delegate_.lifecycle().hasQuitTimer() ? json(delegate_.lifecycle().quitAfterSec)
                                                        : json(nullptr);
  j["handlerResult"] =
      runner.handlerResult ? host::valueToJson(*runner.handlerResult) : json(nullptr);
  // Set before the added parts run, so the key is present even if none of them fills it; the parts
  // come last and may replace any field.
  j["statusItem"] = nullptr;
  for (const auto& part : stateParts_) part(j);
  return j;
}

}  // namespace lumetto::app
