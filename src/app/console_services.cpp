// Console commands and state for shell commands, sounds and user notifications.

#include "app/console_services.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "host/value_json.h"
#include "services/shell_commands.h"

namespace lumetto::app {

using nlohmann::json;

namespace {

// Lets the console click notifications, end sounds and wait for shell commands, and adds the
// matching lists to the state line. The state part reads the desktop and the delegate afresh on
// each call, and the ids and names it prints are what click-notification and finish-sound take as
// arguments. The wait command hands the shell runner a condition and a pump for the event loop,
// and both depend on whether the clock is virtual. The handlers hold references to the console,
// desktop and delegate, which must outlive them.
constexpr double kDefaultWaitSeconds = 10;
// Longer waits are cut to this, which also keeps the later conversion to whole milliseconds well
// in range.
constexpr double kLongestWaitSeconds = 3600;

// The whole text must be a number. from_chars also accepts "inf" and "nan", hence the isfinite
// test. For "5s" the result is false although out already holds 5, so callers must not use out
// after a failure.
bool parseNumber(const std::string& s, double& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Keeps a text that was not set (null) apart from one that is set but empty.
json optionalText(const std::optional<std::string>& t) {
  return t ? json(*t) : json(nullptr);
}

// Puts both kinds of notification into one list, with "route" telling them apart. "delivered"
// exists on the user route only.
json notificationsState(platform::sim::SimDesktop& desktop) {
  json list = json::array();
  auto& center = desktop.simUserNotifications();
  for (const auto& n : center.notifications()) {
    list.push_back({{"id", n.id},
                    {"route", "user"},
                    {"title", optionalText(n.title)},
                    {"subtitle", optionalText(n.subtitle)},
                    {"informativeText", optionalText(n.informativeText)},
                    {"actionButtonTitle", optionalText(n.actionButtonTitle)},
                    {"otherButtonTitle", optionalText(n.otherButtonTitle)},
                    {"soundName", optionalText(n.soundName)},
                    {"delivered", center.isDelivered(n)}});
  }
  for (const auto& n : desktop.simGrowl().notifications()) {
    list.push_back({{"id", n.id},
                    {"route", "growl"},
                    {"title", n.title},
                    {"description", n.description},
                    {"notificationName", n.notificationName},
                    {"icon", optionalText(n.iconApplication)},
                    {"image", optionalText(n.image)},
                    {"preferImage", n.preferImage},
                    {"sticky", n.sticky},
                    {"identifier", optionalText(n.identifier)}});
  }
  return list;
}

json soundsState(platform::sim::SimDesktop& desktop) {
  json list = json::array();
  for (const auto* s : desktop.simSoundPlayer().sounds()) {
    // Rounds to milliseconds to keep the output short: 1.23456 becomes 1235 / 1000, printed as
    // 1.235.
    double at = std::round(s->currentTime() * 1000) / 1000;
    list.push_back({{"name", s->name()},
                    {"source", s->source()},
                    {"state", s->isPlaying()  ? "playing"
                              : s->isPaused() ? "paused"
                                              : "stopped"},
                    {"loops", s->loops()},
                    {"volume", s->volume()},
                    {"currentTime", at}});
  }
  return list;
}

std::optional<platform::NotificationActivation> parseActivation(const std::string& word) {
  using A = platform::NotificationActivation;
  if (word == "contents") return A::ContentsClicked;
  if (word == "action") return A::ActionButtonClicked;
  if (word == "other" || word == "dismiss") return A::None;
  if (word == "reply") return A::Replied;
  double n = 0;
  // A number is taken as the enumerator's own value. The range and the whole-number test come
  // before the cast, so "2.5" and "7" are refused.
  if (parseNumber(word, n) && n >= 0 && n <= 4 && n == std::floor(n)) return A(int(n));
  return std::nullopt;
}

}  // namespace

void addServicesConsole(Console& console, platform::sim::SimDesktop& desktop,
                        host::QuenbyAppDelegate& delegate) {
  auto error = [&console](const std::string& message) {
    console.emit({{"type", "error"}, {"message", message}});
  };

  console.addStatePart([&desktop, &delegate](json& j) {
    j["notifications"] = notificationsState(desktop);
    j["sounds"] = soundsState(desktop);
    json commands = json::array();
    for (const auto& c : delegate.shellCommands().summaries())
      commands.push_back(
          {{"key", host::valueToJson(c.key)}, {"periodic", c.periodic}, {"running", c.running}});
    j["shellCommands"] = commands;
    json opened = json::array();
    for (const auto& r : desktop.simLauncher().requests())
      opened.push_back({{"action", r.action}, {"target", r.target}});
    j["launcherRequests"] = opened;
  });

  console.addCommand("click-notification", "click-notification ID [contents|action|other|0-4]",
                     [&desktop, error](const std::vector<std::string>& args) {
                       double id = 0;
                       // An id below 1 is refused as a usage error before either list is searched.
                       if (args.empty() || args.size() > 2 || !parseNumber(args[0], id) || id < 1)
                         return error("usage: click-notification ID [contents|action|other|0-4]");
                       // Without a second argument the click lands on the notification's contents.
                       auto how = platform::NotificationActivation::ContentsClicked;
                       if (args.size() == 2) {
                         auto parsed = parseActivation(args[1]);
                         if (!parsed)
                           return error("click-notification: unknown activation: " + args[1]);
                         how = *parsed;
                       }
                       auto nid = platform::NotificationId(id);
                       auto& center = desktop.simUserNotifications();
                       // User notifications are searched before Growl. One that is found but not
                       // yet delivered ends the command with an error and does not go on to Growl.
                       if (const auto* n = center.find(nid)) {
                         if (!center.isDelivered(*n))
                           return error("click-notification: not delivered yet: " + args[0]);
                         center.activate(nid, how);
                         return;
                       }
                       // For Growl the activation word has no effect, as click takes just the id.
                       if (desktop.simGrowl().click(nid)) return;
                       error("click-notification: no notification " + args[0]);
                     });

  console.addCommand("finish-sound", "finish-sound NAME",
                     [&desktop, error](const std::vector<std::string>& args) {
                       if (args.size() != 1) return error("usage: finish-sound NAME");
                       // finishSound returns a count; zero means that nothing was playing under
                       // that name.
                       if (desktop.simSoundPlayer().finishSound(args[0]) == 0)
                         error("finish-sound: no sound playing under " + args[0]);
                     });

  console.addCommand(
      "wait", "wait [SECONDS]",
      [&console, &desktop, &delegate, error](const std::vector<std::string>& args) {
        // The default stays in place when no argument is given; otherwise parseNumber overwrites
        // it directly.
        double seconds = kDefaultWaitSeconds;
        if (args.size() > 1 ||
            (args.size() == 1 && (!parseNumber(args[0], seconds) || seconds < 0)))
          return error("usage: wait [SECONDS]");
        seconds = std::min(seconds, kLongestWaitSeconds);
        auto& shell = delegate.shellCommands();
        auto& loop = desktop.simLoop();
        bool isVirtual = desktop.simClock().isVirtual();
        // On the virtual clock a periodic command's last result waits for its next read,
        // which comes with `advance`; on the real clock the wait runs the timers too.
        auto done = [&] {
          // Without the isVirtual case a wait could run to its time limit, because the pump below
          // does not move the virtual clock and so cannot bring on the next read.
          return !shell.hasBusyWorker() && (isVirtual || shell.activeCommandCount() == 0);
        };
        // Does one round of loop work and returns the time until the loop has something due; an
        // hour means that nothing is known to be due.
        auto pump = [&]() -> std::chrono::milliseconds {
          if (isVirtual) {
            // Runs posted work only, so that waiting does not move virtual time.
            loop.drainPosted();
            return std::chrono::hours(1);
          }
          loop.advance(platform::Seconds(0));
          auto next = loop.nextDue();
          if (!next) return std::chrono::hours(1);
          auto left = *next - desktop.clock().monotonic();
          // Rounds up so that the pause does not end just before the timer: 0.0023 s is 2.3 ms and
          // gives 3. A timer already overdue gives 1, because zero or a negative pause would make
          // the wait spin.
          return std::chrono::milliseconds(
              std::max<std::int64_t>(1, std::int64_t(std::ceil(left.count() * 1000))));
        };
        // The condition and the pump capture locals by reference, so they are valid only while
        // this handler runs.
        bool settled =
            shell.runUntil(done, pump, std::chrono::milliseconds(std::int64_t(seconds * 1000)));
        // "settled" can be true with "running" above zero: on the virtual clock a command may
        // still be active when no worker is busy.
        console.emit(
            {{"type", "wait"}, {"settled", settled}, {"running", shell.activeCommandCount()}});
      });
}

}  // namespace lumetto::app
