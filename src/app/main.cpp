// lumetto: runs menu-bar applets written in Lua.

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/console_events.h"
#include "app/console_input.h"
#include "app/console_menus.h"
#include "app/console_services.h"
#include "app/console_store.h"
#include "app/console_text.h"
#include "app/linux_instance.h"
#include "app/linux_session.h"
#include "engine/script_engine.h"
#include "engine/script_file.h"
#include "host/atomic_file.h"
#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"

namespace fs = std::filesystem;
using namespace lumetto;

namespace {

// Reads the command line and runs one verb: run, open, compile or new. The run verb checks its
// options, then either passes the bundle to the Linux desktop or builds a simulated one with a
// console that reads commands from standard input. There the main thread runs the event loop, and
// two helper threads only post work to it, one for input lines and one for signals. Usage errors
// end with status 2 and failures of the work itself with 1.
constexpr char kUsage[] =
    "usage:\n"
    "  lumetto run [--desktop | --headless] [--virtual-clock [--start YYYY-MM-DDTHH:MM:SS]"
    " [--tz ZONE]]"
    " Name.app\n"
    "  lumetto open [--applet Name.app] [--] URL...\n"
    "  lumetto open --applet Name.app [--] FILE...\n"
    "  lumetto compile main.lua -o main.scpt\n"
    "  lumetto new Name.app\n";

// This text is a printf format: newApplet fills both %s with the applet's name. A literal percent
// sign added to the script has to be written as %%, and another %s needs another argument and more
// buffer space.
constexpr char kStarterScript[] = R"LUA(-- %s: a lumetto applet.
property{count = 0}

function doInit(frontApp, applet)
  return {menubaritemtitle = "%s"}
end

function doRun(frontApp, applet)
  count = count + 1
  print("run number " .. count)
end

function doClickMenuBarItem(frontApp, applet)
  return {menubaritemtitle = "clicked in " .. tostring(frontApp.localizedName)}
end

function doQuit(frontApp, applet)
  print("bye")
end
)LUA";

int runApplet(const std::vector<std::string>& args) {
  bool virtualClock = false, headless = false, realDesktop = false;
  std::string bundle, start, zone;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless")
      headless = true;
    else if (a == "--desktop")
      realDesktop = true;
    else if (a == "--virtual-clock")
      virtualClock = true;
    else if ((a == "--start" || a == "--tz") && i + 1 < args.size())
      (a == "--start" ? start : zone) = args[++i];
    else if (!a.empty() && a[0] == '-') {
      std::cerr << "lumetto run: unknown option " << a << "\n" << kUsage;
      return 2;
    } else if (bundle.empty())
      bundle = a;
    else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (bundle.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // A start time only has meaning for the virtual clock, so it is refused here instead of being
  // dropped silently.
  if (!start.empty() && !virtualClock) {
    std::cerr << "lumetto run: --start needs --virtual-clock\n";
    return 2;
  }
  // Set before the start time is parsed, because --start is read as a local date and time.
  if (!zone.empty() && !app::setProcessTimeZone(zone)) {
    std::cerr << "lumetto run: unknown time zone " << zone << "\n";
    return 2;
  }
  std::optional<platform::WallTime> startTime;
  if (!start.empty() && !(startTime = app::parseStartTime(start))) {
    std::cerr << "lumetto run: --start wants a local date and time, such as "
                 "2026-01-31T10:15:20\n";
    return 2;
  }
  std::error_code ec;
  // Made absolute while the working directory is still the caller's; the chdir to "/" further down
  // would make a relative path point elsewhere.
  bundle = fs::absolute(bundle, ec).lexically_normal().string();
  if (!fs::is_regular_file(bundle + "/Contents/Resources/Scripts/main.scpt", ec)) {
    std::cerr << "lumetto run: " << bundle << " has no Contents/Resources/Scripts/main.scpt\n";
    return 1;
  }

  if (headless && realDesktop) {
    std::cerr << "lumetto run: --desktop and --headless exclude each other\n";
    return 2;
  }
  if (realDesktop && virtualClock) {
    std::cerr << "lumetto run: --virtual-clock needs the simulated desktop\n";
    return 2;
  }
  // The tray when there is one, unless the simulated desktop is asked for.
  if (realDesktop || (!headless && !virtualClock && app::linuxDesktopAvailable()))
    return app::launchOnLinuxDesktop(bundle);

  // The signals that end a session go through the terminate path, on the main thread.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  // Threads inherit the signal mask, so the signals are blocked before this function starts any
  // thread. They then stay pending until the sigwait thread takes them, instead of ending the
  // process at once.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  // A relative path in a script never depends on where lumetto was started.
  if (::chdir("/") != 0) {
  }
  // Line buffering lets a program that reads the output through a pipe get each line as soon as it
  // is complete.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  host::AppletBundle info(bundle);
  platform::sim::SimOptions options;
  options.virtualClock = virtualClock;
  // The real clock begins at the present moment, while a virtual clock keeps the default of
  // SimOptions unless --start was given. The next line comes second so that an explicit start
  // wins.
  if (!virtualClock) options.start = platform::WallClock::now();
  if (startTime) options.start = *startTime;
  options.appletName = info.name();
  options.appletBundlePath = info.bundlePath();
  options.appletBundleIdentifier = info.identifier();
  platform::sim::SimDesktop desktop(options);
  desktop.simLog().echo = [](std::string_view line) { std::cerr << line << std::endl; };
  std::cerr << "lumetto: running " << info.name() << " on the simulated desktop"
            << (virtualClock ? " (virtual clock)" : "") << "\n";

  auto engine = engine::makeLuaEngine();
  host::QuenbyAppDelegate delegate(desktop, *engine, bundle);
  app::Console console(desktop, delegate, std::cout);
  app::addMenusConsole(console, desktop, delegate);
  app::addEventsConsole(console, desktop, delegate);
  app::addInputConsole(console, desktop, delegate);
  app::addServicesConsole(console, desktop, delegate);
  app::addStoreConsole(console, desktop, delegate);
  app::addTextConsole(console, desktop, delegate);

  delegate.awakeFromNib();

  auto& loop = desktop.simLoop();
  std::thread input([&loop, &console] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool more = true;
      // Waits until the loop has run the command, so lines are executed one at a time and in
      // order. The wait also keeps `line` and `more`, both captured by reference, valid while the
      // loop uses them.
      loop.postAndWait([&] { more = console.execute(line); });
      if (!more) return;
    }
    // The end of input counts as a quit command, so a script piped into the console also ends the
    // applet when its last line has been run.
    loop.post([&console] { console.execute("quit"); });
  });
  // Detached because the thread may sit in getline when the applet quits and could not be joined.
  // It holds references to locals of this function, which is why the function ends the process
  // instead of returning.
  input.detach();
  std::thread signals([&loop, &console, sigs] {
    int sig = 0;
    while (sigwait(&sigs, &sig) == 0) loop.post([&console] { console.execute("quit"); });
  });
  signals.detach();

  desktop.simApp().run(delegate);
  // _Exit runs no destructors and flushes no streams, so buffered output has to be written out
  // before it.
  std::cout.flush();
  // The reader threads may still block on input; the process ends without them.
  std::_Exit(0);
}

int compile(const std::vector<std::string>& args) {
  std::string in, out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (in.empty())
      in = args[i];
    else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (in.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Without -o the script lands beside its source: main.lua gives main.scpt in the same folder.
  if (out.empty()) out = fs::path(in).replace_extension(".scpt").string();
  auto source = host::readWholeFile(in);
  if (!source) {
    std::cerr << "lumetto compile: cannot read " << in << "\n";
    return 1;
  }
  // Compiled under the output's file name, which is also the chunk name the engine uses at load,
  // so syntax errors name the script in the same way in both places.
  if (auto err = engine::checkLuaSyntax(*source, fs::path(out).filename().string())) {
    std::cerr << *err << "\n";
    return 1;
  }
  // The script file keeps plain text; only the source is copied, never an old state.
  std::string text = engine::splitScriptFile(*source).source;
  if (!host::writeFileAtomically(out, text)) {
    std::cerr << "lumetto compile: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

int newApplet(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << kUsage;
    return 2;
  }
  fs::path bundle = args[0];
  // The ending is appended and not exchanged: Foo becomes Foo.app, Foo.bar becomes Foo.bar.app,
  // and Foo.app stays as it is. The name taken below is the part before the final ".app".
  if (bundle.extension() != ".app") bundle += ".app";
  std::error_code ec;
  if (fs::exists(bundle, ec)) {
    std::cerr << "lumetto new: " << bundle.string() << " exists already\n";
    return 1;
  }
  std::string name = bundle.stem().string();
  fs::create_directories(bundle / "Contents/Resources/Scripts", ec);
  if (ec) {
    std::cerr << "lumetto new: cannot create " << bundle.string() << ": " << ec.message() << "\n";
    return 1;
  }
  // The template's size already counts its final zero byte. Each of the two %s gives way to the
  // name, so twice the name's length covers the growth and the extra 16 bytes are spare.
  std::vector<char> buf(sizeof kStarterScript + 2 * name.size() + 16);
  std::snprintf(buf.data(), buf.size(), kStarterScript, name.c_str(), name.c_str());
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleName</key>\n\t<string>" +
      name +
      "</string>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>org.lumetto.applet." +
      name +
      "</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
      "</dict>\n</plist>\n";
  // The property list is written only after the script succeeded. If either write fails, the
  // folder stays behind, and a second try then stops at the check for an existing bundle.
  bool ok = host::writeFileAtomically((bundle / "Contents/Resources/Scripts/main.scpt").string(),
                                      buf.data()) &&
            host::writeFileAtomically((bundle / "Contents/Info.plist").string(), plist);
  if (!ok) {
    std::cerr << "lumetto new: cannot write into " << bundle.string() << "\n";
    return 1;
  }
  std::cout << "made " << bundle.string() << "; run it with: lumetto run " << bundle.string()
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Bus messages made on the main thread are freed on the bus's worker thread; with an
  // arena per thread a busy applet grows by tens of megabytes before it levels off. A
  // resident process with a handful of threads does better with one.
  mallopt(M_ARENA_MAX, 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    // A bare call prints the same text as --help but ends with 2, so a calling script can tell a
    // missing verb from a request for help.
    return args.empty() ? 2 : 0;
  }
  std::string verb = args[0];
  // With the verb removed, each command sees only its own arguments, starting at index 0.
  args.erase(args.begin());
  if (verb == "run") return runApplet(args);
  if (verb == "open") return app::openCommand(args);
  if (verb == "compile") return compile(args);
  if (verb == "new") return newApplet(args);
  if (verb == "--version") {
    std::cout << "lumetto 0.1.0\n";
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
