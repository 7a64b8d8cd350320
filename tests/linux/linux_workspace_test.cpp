// The workspace on the real desktop: installed applications from desktop entries, running
// ones from a window manager (the test plays it on a private X server), activation,
// opening things through the desktop's associations, and file icons from the icon theme.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/file_icons.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/linux_launcher.h"
#include "platform/linux/linux_workspace.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;

// A display number on which no X server is expected, so a workspace given it runs without a
// connection whatever DISPLAY holds on the machine.
constexpr char kNoServer[] = ":999999";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // when the function returns.
  std::ofstream(path) << text;
}

// The body brings its own lines, each ended by a newline. An entry of another type, such as the
// link in web.desktop, has to be written out whole instead.
std::string entry(const std::string& body) {
  return "[Desktop Entry]\nType=Application\n" + body;
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
 public:
  // The first call for a name saves the value found then. A second call for the same name leaves
  // that saved value alone, so the destructor returns to the state before the test and not to an
  // intermediate one.
  void set(const char* name, const std::string& value) {
    if (!saved_.count(name)) {
      // The text is copied into the map before setenv runs, because the pointer from getenv may
      // not survive a change of that variable.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that did not exist before is removed again, not set to an empty text, since
  // programs can tell the two apart.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  // Variable name to its value before the first set; nullopt means that it was not set at all.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A home data folder and two system ones, in that order of precedence.
struct DataFolders {
  // Has to stay the first member: the three paths below are initialised from it. None of the three
  // folders exists until a test writes a file into it.
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path first = dir.path() / "first";
  fs::path second = dir.path() / "second";
  // The order is the precedence: the entry of an earlier folder wins over one with the same id in
  // a later folder.
  std::vector<std::string> all() const { return {home, first, second}; }
  fs::path app(const fs::path& data, const std::string& file) const {
    return data / "applications" / file;
  }
};

// Turns a lookup's result into something the table of cases can compare, with a miss staying
// nullopt.
std::optional<std::string> pathOf(const std::optional<DesktopEntry>& e) {
  return e ? std::optional<std::string>(e->path) : std::nullopt;
}

// Fills the three folders with entries that shadow, hide or disqualify one another, then looks
// each up by every kind of name. A case without a path expects a miss.
TEST(DesktopEntries, FindsApplicationsByIdNameAndProgram) {
  DataFolders f;
  // The %U is a placeholder for arguments and no part of the program, so the lookup by "echo" and
  // the check of the executable below both have to see it dropped.
  write(f.app(f.home, "calc.desktop"),
        entry("Name=Calculator\nExec=echo %U\nStartupWMClass=Gcalc\n"));
  // Has the same id as the home folder's entry, so it is shadowed as a whole: even its different
  // name finds nothing.
  write(f.app(f.first, "calc.desktop"), entry("Name=Older Calculator\nExec=true\n"));
  // Hidden=true works as a deletion of the id. The usable gone.desktop in the second folder must
  // therefore stay unfound too.
  write(f.app(f.first, "gone.desktop"), entry("Name=Gone\nExec=true\nHidden=true\n"));
  write(f.app(f.second, "gone.desktop"), entry("Name=Gone\nExec=true\n"));
  // A subfolder becomes part of the id with a dash for the slash: kde4/editor.desktop has the id
  // kde4-editor. Its program is given as a full path but is found by the last part, cat.
  write(f.app(f.second, "kde4/editor.desktop"), entry("Name=Editor\nExec=/bin/cat %f\n"));
  // The capitals in the file name test ids regardless of letter case, and the Ü in the name tests
  // that case folding goes beyond ASCII.
  write(f.app(f.second, "Mixed.Case.desktop"), entry("Name=Übersicht\nExec=true\n"));
  write(f.app(f.second, "web.desktop"), "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x/\n");
  write(f.app(f.second, "absent.desktop"), entry("Name=Absent\nExec=true\nTryExec=/nowhere/a\n"));
  write(f.app(f.second, "unbuilt.desktop"), entry("Name=Unbuilt\nExec=/nowhere/unbuilt\n"));
  write(f.app(f.second, "notes.txt"), entry("Name=Notes\nExec=true\n"));
  DesktopEntries entries(f.all());
  const std::string calc = f.app(f.home, "calc.desktop");
  const std::string editor = f.app(f.second, "kde4/editor.desktop");
  const std::string mixed = f.app(f.second, "Mixed.Case.desktop");
  struct Case {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"calc", calc},
      {"calc.desktop", calc},
      {"Calculator", calc},
      {"calculator", calc},      // letter case aside
      {"Calculator.app", calc},  // as a script for the original platform names it
      {"echo", calc},            // its program
      {"kde4-editor", editor},   // a subfolder's entry
      {"kde4-editor.desktop", editor},
      {"cat", editor},
      {editor, editor},  // an entry's own path
      {"mixed.case", mixed},
      {"ÜBERSICHT", mixed},
      {"Older Calculator", std::nullopt},  // the home folder's entry owns the id
      {"gone", std::nullopt},              // hidden where it matters most
      {"web", std::nullopt},               // a link, no application
      {"absent", std::nullopt},            // its TryExec is not installed
      {"unbuilt", std::nullopt},           // nor its program
      {"notes", std::nullopt},             // not an entry file
      {"nothing", std::nullopt},
      {"", std::nullopt},
  };
  // The looked-up name is printed on a failure, since the paths alone would not tell which row
  // went wrong.
  for (const auto& c : cases) EXPECT_EQ(pathOf(entries.find(c.name)), c.path) << c.name;
  auto e = entries.find("Calculator");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "calc");
  EXPECT_EQ(e->executable, "echo");
  EXPECT_EQ(entries.find("cat")->id, "kde4-editor");
}

// Changes the folders under a live DesktopEntries and expects the next lookup to notice, both for
// a new file in a known folder and for a folder that did not exist at construction.
TEST(DesktopEntries, ReadAgainWhenAFolderChanges) {
  DataFolders f;
  write(f.app(f.first, "one.desktop"), entry("Name=One\nExec=true\n"));
  DesktopEntries entries(f.all());
  // These two lookups come before the change on purpose: they make the object read the folders in
  // their old state, so the later answers show that it read them again.
  EXPECT_TRUE(entries.find("one"));
  EXPECT_FALSE(entries.find("two"));
  write(f.app(f.first, "two.desktop"), entry("Name=Two\nExec=true\n"));
  write(f.app(f.home, "one.desktop"), entry("Name=One\nExec=true\nHidden=true\n"));
  EXPECT_TRUE(entries.find("two"));
  EXPECT_FALSE(entries.find("one"));  // the home folder appeared, and hides it
}

// Builds the workspace without a folder list, which makes it take the folders from the two XDG
// variables set here.
TEST(DesktopEntries, DataFoldersFromTheEnvironment) {
  DataFolders f;
  write(f.app(f.second, "calc.desktop"), entry("Name=Calculator\nExec=true\n"));
  ScopedEnv env;
  env.set("XDG_DATA_HOME", f.home.string());
  // The middle item is not an absolute path and has to be dropped, which leaves home, first and
  // second, exactly what all() returns.
  env.set("XDG_DATA_DIRS", f.first.string() + ":relative/ignored:" + f.second.string());
  EXPECT_EQ(xdgDataDirs(), f.all());
  sim::SimNotificationCenter center;
  LinuxWorkspace workspace(center, kNoServer);
  EXPECT_EQ(workspace.fullPathForApplication("Calculator"),
            f.app(f.second, "calc.desktop").string());
  EXPECT_EQ(workspace.fullPathForApplication("calc.desktop"),
            f.app(f.second, "calc.desktop").string());
  EXPECT_EQ(workspace.fullPathForApplication("Missing"), std::nullopt);
}

// The identity the tests give the workspace for its own process. The process identifier is the
// real one of the test, so a window carrying getpid() is matched to this applet.
RunningApplication applet() {
  RunningApplication self;
  self.localizedName = "Applet";
  self.bundleIdentifier = "org.example.applet";
  self.processIdentifier = int(::getpid());
  self.bundlePath = "/apps/Applet.app";
  return self;
}

// Checks what is left when there is no window manager to ask: one application, the applet, counted
// as active although no frontmost process is known.
TEST(LinuxWorkspace, WithoutAnXServerTheAppletAlone) {
  sim::SimNotificationCenter center;
  // The data folder does not exist, so no entry installed on the machine can influence the result.
  LinuxWorkspace workspace(center, kNoServer, {"/nonexistent"});
  workspace.setSelf(applet());
  EXPECT_FALSE(workspace.connected());
  auto apps = workspace.runningApplications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].bundleIdentifier, "org.example.applet");
  EXPECT_TRUE(apps[0].active);  // the only application there is
  EXPECT_EQ(workspace.frontmostProcessIdentifier(), std::nullopt);
  LinuxApplicationControl control(workspace);
  EXPECT_TRUE(control.isActive());
  LinuxLauncher launcher(workspace);
  // Even the applet's own process cannot be brought forward here, as there is no window to
  // activate and nobody to ask.
  EXPECT_FALSE(launcher.activateProcess(apps[0].processIdentifier));
}

// A process that runs until the test ends it.
class Child {
 public:
  // `cat` reads its open input until the test ends; `sleep` waits its argument out.
  explicit Child(const char* program) {
    // The argument list ends at the first null. For "cat" the conditional gives that null, so it
    // runs without arguments; for "sleep" the list is "sleep", "1000" and the last null ends it.
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_PIPE, nullptr, program,
                                std::string(program) == "sleep" ? "1000" : nullptr, nullptr);
    // Stays 0 when the program could not be started, which the tests assert against before they
    // use it.
    if (process_) pid = std::atoi(g_subprocess_get_identifier(process_));
  }
  ~Child() {
    end();
    if (process_) g_object_unref(process_);
  }
  // Can be called more than once: a test ends the process early and the destructor calls this
  // again, when ended_ makes it return at once. The wait matters, since after it the process has
  // been collected and is not left as a zombie.
  void end() {
    if (!process_ || ended_) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    ended_ = true;
  }
  // Keeps its value after end(), so a test can still name the ended process in what it expects.
  int pid = 0;

 private:
  GSubprocess* process_ = nullptr;
  bool ended_ = false;
};

// A process that has ended and that its parent never waits for: its identifier can still
// be opened.
class Zombie {
 public:
  // The shell starts a short sleep in the background, prints its identifier and then turns itself
  // into cat by exec. The sleep's parent is now a cat, which does not wait for children, so the
  // ended sleep stays a zombie as long as that cat lives.
  Zombie() {
    parent_ = g_subprocess_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), nullptr,
        "sh", "-c", "sleep 0 & echo $!; exec cat", nullptr);
    if (!parent_) return;
    // Reading one line waits until the shell has printed the identifier; no line, or one without a
    // number, gives 0 and leaves pid at 0.
    GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(parent_));
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    int child = line ? std::atoi(line) : 0;
    g_free(line);
    g_object_unref(in);
    // Called by number through syscall, so no wrapper from the C library is needed. A kernel
    // without this call gives a negative result, and pid stays 0.
    int fd = child > 0 ? int(::syscall(SYS_pidfd_open, child, 0)) : -1;
    if (fd < 0) return;
    pollfd ended{fd, POLLIN, 0};
    // A process descriptor becomes readable when its process ends. Setting pid after that, within
    // 10 seconds, means a test that sees a nonzero pid has a child that really has ended.
    if (::poll(&ended, 1, 10000) == 1) pid = child;
    ::close(fd);
  }
  // With its parent gone, the zombie passes to another process that collects it, so it does not
  // outlast the test.
  ~Zombie() {
    if (!parent_) return;
    g_subprocess_force_exit(parent_);
    g_subprocess_wait(parent_, nullptr, nullptr);
    g_object_unref(parent_);
  }
  int pid = 0;

 private:
  GSubprocess* parent_ = nullptr;
};

// The test's window manager: it manages the windows it is told to, and activates a window
// when a client asks it to (a _NET_ACTIVE_WINDOW message to the root window).
class FakeWindowManager {
 public:
  // On failure the object stays without a display and ok() is false; window, manage and activate
  // must not be called then.
  explicit FakeWindowManager(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    clientList_ = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    activeWindow_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    // A client's message to the root window is sent under the substructure masks, so this
    // selection is what delivers activation requests. It also brings notices about the test's own
    // windows, which onEvents skips.
    XSelectInput(d_, root_, SubstructureNotifyMask);
    // Waits until the server has taken the selection, so a request sent by another connection
    // after this is not missed.
    XSync(d_, False);
    // The watch belongs to the default main context: requests are answered while a test runs its
    // loop, not in between.
    watch_ = g_unix_fd_add(ConnectionNumber(d_), G_IO_IN, onEvents, this);
  }
  // The watch goes first, because its callback uses the display that is closed next.
  ~FakeWindowManager() {
    if (watch_) g_source_remove(watch_);
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Makes a window that is not mapped; the workspace is told of it by its properties and the
  // client list alone. A pid of 0, an empty class or a null machine leaves out that property,
  // which is how the tests build incomplete windows.
  Window window(int pid, const std::string& instance, const std::string& wmClass,
                const char* machine = nullptr) {
    Window w = XCreateSimpleWindow(d_, root_, 0, 0, 10, 10, 0, 0, 0);
    if (machine)
      XChangeProperty(d_, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(machine), int(std::strlen(machine)));
    if (pid) {
      // Xlib takes 32-bit property items as an array of long, which is 8 bytes wide on 64-bit
      // Linux, so the value must be an unsigned long and not a 32-bit integer.
      unsigned long value = unsigned(pid);
      XChangeProperty(d_, w, pid_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    if (!wmClass.empty()) {
      // XClassHint has fields of plain char pointers, but XSetClassHint just reads them, so
      // casting the const away changes nothing in the strings.
      XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(wmClass.c_str())};
      XSetClassHint(d_, w, &hint);
    }
    // The workspace reads over another connection. After this the window and its properties are on
    // the server, so its identifier can go into the client list.
    XSync(d_, False);
    return w;
  }
  // Replaces the whole list: a window left out is no longer managed, though it still exists on the
  // server.
  void manage(const std::vector<Window>& windows) {
    std::vector<unsigned long> items(windows.begin(), windows.end());
    XChangeProperty(d_, root_, clientList_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), int(items.size()));
    XSync(d_, False);
  }
  // Writes the property directly, as a window manager does when the user switches windows, so
  // nothing is added to requests. A value of 0 says that no window is active.
  void activate(Window w) {
    unsigned long value = w;
    XChangeProperty(d_, root_, activeWindow_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(d_, False);
  }

  // One activation request as a client sent it. Comparing whole lists of these shows which window
  // was asked for, in what order and in which role.
  struct Request {
    Window window;
    // The first data item of the message: in the window manager convention 1 stands for an
    // ordinary application and 2 for a direct user action.
    long source;
    bool operator==(const Request&) const = default;
  };
  // Filled while the main loop runs and cleared by the tests between steps.
  std::vector<Request> requests;

 private:
  static gboolean onEvents(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<FakeWindowManager*>(data);
    // Empties the queue completely. Xlib can read several events from the socket at once, and
    // those already queued do not make the descriptor readable again, so stopping after one could
    // leave a request waiting.
    while (XPending(self->d_)) {
      XEvent e;
      XNextEvent(self->d_, &e);
      if (e.type != ClientMessage || e.xclient.message_type != self->activeWindow_) continue;
      self->requests.push_back({e.xclient.window, e.xclient.data.l[0]});
      // Grants each request at once. The changed property then reaches the workspace just as if
      // the user had switched, so a test can follow a request through to the notifications.
      self->activate(e.xclient.window);
    }
    return G_SOURCE_CONTINUE;
  }

  Display* d_ = nullptr;
  Window root_ = 0;
  Atom clientList_ = 0, activeWindow_ = 0, pid_ = 0;
  guint watch_ = 0;
};

// What the tests compare of a running application.
struct Seen {
  int pid;
  // An absent text is kept apart from an empty one: an application without a desktop entry has no
  // id and no path.
  std::optional<std::string> name, id, path;
  bool active;
  bool operator==(const Seen&) const = default;
};

// Used by the test framework to show a mismatch; without it the values would be printed as raw
// bytes. A dash stands for an absent text.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.pid << " " << s.name.value_or("-") << " " << s.id.value_or("-") << " "
            << s.path.value_or("-") << (s.active ? " active" : "") << "}";
}

// The values fill Seen by position, so their order has to follow the order of its fields.
Seen seen(const RunningApplication& a) {
  return {a.processIdentifier, a.localizedName, a.bundleIdentifier, a.bundlePath, a.active};
}

// Keeps the order of the applications, so the comparisons in the tests check that order as well.
std::vector<Seen> seenAll(const std::vector<RunningApplication>& apps) {
  std::vector<Seen> out;
  for (const auto& a : apps) out.push_back(seen(a));
  return out;
}

// The desktop of the window manager tests: its own X server, window manager, entries and
// workspace, with the workspace notifications it posted.
class WorkspaceDesktop {
 public:
  // The window manager connects to the server started by x, which relies on x being declared
  // before wm.
  WorkspaceDesktop() : wm(x.display()) {
    write(folders.app(folders.first, "calc.desktop"),
          entry("Name=Calculator\nExec=true\nStartupWMClass=Gcalc\n"));
    write(folders.app(folders.first, "viewer.desktop"), entry("Name=Viewer\nExec=cat %f\n"));
    write(folders.app(folders.first, "notes.desktop"), entry("Name=Notes\nExec=true\n"));
    // The observers are in place before start() makes the workspace, so even a notification posted
    // during its construction would be recorded.
    for (const char* name :
         {kDidLaunchApplicationNotification, kDidTerminateApplicationNotification,
          kDidActivateApplicationNotification, kDidDeactivateApplicationNotification})
      center.addObserver(name, [this](const Notification& n) { posted.push_back(n); });
  }
  // The display name is checked too, because Xlib takes an empty name to mean the DISPLAY
  // variable, so a connection alone does not prove that the private server runs.
  bool ok() const { return !x.display().empty() && wm.ok(); }
  std::string path(const char* file) const { return folders.app(folders.first, file).string(); }

  // Separate from the constructor so that a test can first set up windows the workspace finds
  // already there, which must not count as launches.
  void start() {
    workspace = std::make_unique<LinuxWorkspace>(center, x.display(), folders.all());
    workspace->setSelf(applet());
  }
  // Until `count` notifications were posted in all.
  bool waitForPosted(std::size_t count) {
    // Runs the main loop, so X events and process ends are handled here. It returns once at least
    // that many are there, counted since the last clear, and the test then compares the exact list
    // to catch extra ones.
    return loop.runUntil([&] { return posted.size() >= count; }, Seconds(10));
  }
  // Each notification becomes its name, a space and the process identifier, the same form that
  // launched() and its three companions build for the expected side.
  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& n : posted) names.push_back(n.name + " " + std::to_string(pidOf(n)));
    return names;
  }
  static int pidOf(const Notification& n) {
    // A notification without an application gives 0, which matches no process of the tests.
    return n.application ? n.application->processIdentifier : 0;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // workspace goes before the center, the window manager and the server it works with.
  GlibRunLoop loop;
  testing::PrivateX x;
  FakeWindowManager wm;
  DataFolders folders;
  sim::SimNotificationCenter center;
  std::vector<Notification> posted;
  std::unique_ptr<LinuxWorkspace> workspace;
};

std::string launched(int pid) {
  return std::string(kDidLaunchApplicationNotification) + " " + std::to_string(pid);
}
std::string terminated(int pid) {
  return std::string(kDidTerminateApplicationNotification) + " " + std::to_string(pid);
}
std::string activated(int pid) {
  return std::string(kDidActivateApplicationNotification) + " " + std::to_string(pid);
}
std::string deactivated(int pid) {
  return std::string(kDidDeactivateApplicationNotification) + " " + std::to_string(pid);
}

// Walks one workspace through a whole session: start, launches, switches, closed windows and ended
// processes. The steps build on each other, and posted is cleared between them so that every wait
// counts from zero.
TEST(LinuxWorkspace, RunningApplicationsFollowTheWindowManager) {
  WorkspaceDesktop t;
  if (!t.ok()) GTEST_SKIP() << "Xvfb is not installed";
  // The calculator also runs cat, the program of the Viewer entry. That it is still reported as
  // Calculator shows that the window's class decides before the program does.
  Child calc("cat"), viewer("cat"), notes("sleep"), other("sleep"), remote("cat");
  ASSERT_TRUE(calc.pid && viewer.pid && notes.pid && other.pid && remote.pid);
  Window wCalc = t.wm.window(calc.pid, "gcalc", "Gcalc");
  // Listed before the start, so this application is expected among the running ones without a
  // notification.
  t.wm.manage({wCalc});
  t.start();
  const int self = int(::getpid());
  const Seen applet{self, "Applet", "org.example.applet", "/apps/Applet.app", false};
  const Seen calcApp{calc.pid, "Calculator", "calc", t.path("calc.desktop"), false};
  // Running before we started: no launch.
  EXPECT_EQ(seenAll(t.workspace->runningApplications()), (std::vector<Seen>{applet, calcApp}));
  EXPECT_TRUE(t.posted.empty());

  Window wViewer = t.wm.window(viewer.pid, "strange", "Strange");  // by its program, cat
  Window wNotes = t.wm.window(notes.pid, "notes", "Notes");        // by the entry's id
  Window wNobody = t.wm.window(0, "nobody", "Nobody");             // no process to name
  Window wOther = t.wm.window(other.pid, "zzz", "Zz\xff");         // no entry
  // A process identifier of another machine names no process here.
  Window wRemote = t.wm.window(remote.pid, "remote", "Remote", "elsewhere.example.org");
  t.wm.manage({wCalc, wViewer, wRemote, wNotes, wNobody, wOther});
  // Six windows are listed but three launches follow: the calculator was known already, and the
  // remote window and the one without a process identifier name no process here.
  ASSERT_TRUE(t.waitForPosted(3));
  EXPECT_EQ(t.postedNames(), (std::vector<std::string>{launched(viewer.pid), launched(notes.pid),
                                                       launched(other.pid)}));
  const Seen viewerApp{viewer.pid, "Viewer", "viewer", t.path("viewer.desktop"), false};
  const Seen notesApp{notes.pid, "Notes", "notes", t.path("notes.desktop"), false};
  // Named by its class, made text.
  const Seen otherApp{other.pid, "Zz\uFFFD", std::nullopt, std::nullopt, false};
  EXPECT_EQ(seenAll(t.workspace->runningApplications()),
            (std::vector<Seen>{applet, calcApp, viewerApp, notesApp, otherApp}));
  // The system's user information of a launch, beside the application itself.
  const Notification& launch = t.posted[0];
  EXPECT_FALSE(launch.object);
  ASSERT_TRUE(launch.userInfo);
  EXPECT_EQ(*launch.userInfo->find("NSApplicationName")->text(), "Viewer");
  EXPECT_EQ(*launch.userInfo->find("NSApplicationBundleIdentifier")->text(), "viewer");
  EXPECT_EQ(*launch.userInfo->find("NSApplicationPath")->text(), t.path("viewer.desktop"));

  t.posted.clear();
  t.wm.activate(wViewer);
  ASSERT_TRUE(t.waitForPosted(1));
  // One notification, without a deactivation before it, because no application was active until
  // now.
  EXPECT_EQ(t.postedNames(), (std::vector<std::string>{activated(viewer.pid)}));
  EXPECT_TRUE(t.posted[0].application->active);
  EXPECT_EQ(t.workspace->frontmostProcessIdentifier(), viewer.pid);
  EXPECT_EQ(t.workspace->runningApplicationsWithBundleIdentifier("viewer").at(0).active, true);
  EXPECT_FALSE(t.workspace->currentApplication().active);

  t.posted.clear();
  // Switching between two applications posts two notifications, the deactivation of the old one
  // first.
  t.wm.activate(wNotes);
  ASSERT_TRUE(t.waitForPosted(2));
  EXPECT_EQ(t.postedNames(),
            (std::vector<std::string>{deactivated(viewer.pid), activated(notes.pid)}));

  // Its windows closed, the viewer still runs; it ends with its process.
  t.posted.clear();
  t.wm.manage({wCalc, wNotes, wNobody, wOther});
  // The changed list by itself posts nothing that could be waited for. The activation is made
  // after it on the same connection, so once its notifications arrive the list change has been
  // seen as well.
  t.wm.activate(wCalc);
  ASSERT_TRUE(t.waitForPosted(2));
  EXPECT_EQ(t.postedNames(),
            (std::vector<std::string>{deactivated(notes.pid), activated(calc.pid)}));
  EXPECT_EQ(t.workspace->runningApplicationsWithBundleIdentifier("viewer").size(), 1u);
  t.posted.clear();
  // The viewer has no listed window any more, so its end can be noticed through the process alone.
  viewer.end();
  ASSERT_TRUE(t.waitForPosted(1));
  EXPECT_EQ(t.postedNames(), (std::vector<std::string>{terminated(viewer.pid)}));
  EXPECT_TRUE(t.workspace->runningApplicationsWithBundleIdentifier("viewer").empty());

  // A process that ends with its window still listed ends once, and is not launched again
  // when the list changes.
  t.posted.clear();
  other.end();
  ASSERT_TRUE(t.waitForPosted(1));
  // The added window names no process, so the list changes without bringing a new application. The
  // ended process still has its window in it and must not be launched again.
  t.wm.manage({wCalc, wNotes, wNobody, wOther, t.wm.window(0, "", "")});
  t.wm.activate(wNotes);
  // Three, because the termination waited for above was not cleared and counts along with the two
  // of the switch.
  ASSERT_TRUE(t.waitForPosted(3));
  EXPECT_EQ(t.postedNames(), (std::vector<std::string>{terminated(other.pid), deactivated(calc.pid),
                                                       activated(notes.pid)}));
  EXPECT_EQ(seenAll(t.workspace->runningApplications()),
            (std::vector<Seen>{
                applet, calcApp, {notes.pid, "Notes", "notes", t.path("notes.desktop"), true}}));

  // A zombie's window: launched and ended once, however often the list changes after.
  Zombie zombie;
  ASSERT_TRUE(zombie.pid);
  t.posted.clear();
  Window wZombie = t.wm.window(zombie.pid, "z", "Z");
  t.wm.manage({wCalc, wNotes, wZombie});
  // Opening the ended process still succeeds, so it is announced as launched, and its end follows
  // at once.
  ASSERT_TRUE(t.waitForPosted(2));
  t.wm.manage({wCalc, wNotes, wZombie, t.wm.window(0, "", "")});
  t.wm.activate(wCalc);
  // Two more for the switch. A second launch or end of the zombie, caused by the changed list,
  // would show up in the exact comparison below.
  ASSERT_TRUE(t.waitForPosted(4));
  EXPECT_EQ(t.postedNames(),
            (std::vector<std::string>{launched(zombie.pid), terminated(zombie.pid),
                                      deactivated(notes.pid), activated(calc.pid)}));
}

// Follows each way of coming to the front, from the call through the request the window manager
// receives to the new active process.
TEST(LinuxWorkspace, ActivationThroughTheWindowManager) {
  WorkspaceDesktop t;
  if (!t.ok()) GTEST_SKIP() << "Xvfb is not installed";
  Child calc("cat"), windowless("cat");
  ASSERT_TRUE(calc.pid && windowless.pid);
  Window wCalc = t.wm.window(calc.pid, "gcalc", "Gcalc");
  t.wm.manage({wCalc});
  // Done before the start, so the workspace has to read the active window it finds and not wait
  // for a change.
  t.wm.activate(wCalc);
  t.start();
  LinuxApplicationControl control(*t.workspace);
  LinuxLauncher launcher(*t.workspace);
  using Request = FakeWindowManager::Request;
  constexpr long kUser = 2, kApplication = 1;

  // The applet has no window: it cannot come to the front, and is not active.
  EXPECT_FALSE(control.isActive());
  // Asking without a window must send nothing. The comparison of requests below would show a
  // message from this call or from the refused one after it.
  control.activateIgnoringOtherApps(true);
  EXPECT_FALSE(launcher.activateProcess(windowless.pid));
  // An application already running comes to the front instead of starting again.
  EXPECT_TRUE(launcher.launchApplication("Calculator"));
  ASSERT_TRUE(t.loop.runUntil([&] { return !t.wm.requests.empty(); }, Seconds(10)));
  EXPECT_EQ(t.wm.requests, (std::vector<Request>{{wCalc, kUser}}));

  // With a window of its own: not while another is active, unless it ignores the others.
  t.wm.requests.clear();
  Window wSelf = t.wm.window(int(::getpid()), "applet", "Applet");
  t.wm.manage({wCalc, wSelf});
  // Once the workspace has seen the activations after it, it has seen the new list.
  t.wm.activate(0);
  // First to nobody and then back to the calculator: each step changes the active process, so each
  // can be waited for, which a repeated activation of the same window could not.
  ASSERT_TRUE(t.loop.runUntil([&] { return !t.workspace->activeProcess(); }, Seconds(10)));
  t.wm.activate(wCalc);
  ASSERT_TRUE(
      t.loop.runUntil([&] { return t.workspace->activeProcess() == calc.pid; }, Seconds(10)));
  // Expected to do nothing, as the calculator is active and is not to be ignored. Had it sent a
  // request, the list below would hold two entries instead of one.
  control.activateIgnoringOtherApps(false);
  control.activateIgnoringOtherApps(true);
  ASSERT_TRUE(t.loop.runUntil([&] { return control.isActive(); }, Seconds(10)));
  EXPECT_EQ(t.wm.requests, (std::vector<Request>{{wSelf, kUser}}));
  EXPECT_EQ(t.workspace->frontmostProcessIdentifier(), int(::getpid()));
  EXPECT_EQ(t.postedNames().back(), activated(int(::getpid())));

  // Deactivating gives the front back to the application that had it.
  t.wm.requests.clear();
  control.deactivate();
  ASSERT_TRUE(t.loop.runUntil([&] { return !control.isActive(); }, Seconds(10)));
  // The request goes to the calculator's window, which the workspace had seen active before the
  // applet.
  EXPECT_EQ(t.wm.requests, (std::vector<Request>{{wCalc, kUser}}));
  EXPECT_EQ(t.workspace->frontmostProcessIdentifier(), calc.pid);

  // Nobody active: an ordinary application's request.
  t.wm.requests.clear();
  t.wm.activate(0);
  ASSERT_TRUE(t.loop.runUntil([&] { return !t.workspace->activeProcess(); }, Seconds(10)));
  control.activateIgnoringOtherApps(false);
  ASSERT_TRUE(t.loop.runUntil([&] { return control.isActive(); }, Seconds(10)));
  // The same call that was refused above now sends a request, with source 1 instead of 2, since it
  // pushes no other application aside.
  EXPECT_EQ(t.wm.requests, (std::vector<Request>{{wSelf, kApplication}}));
}

// The desktop's associations for the launcher tests: each handler links what it was given
// to a file of its own, so the test reads back exactly the one argument it received.
class Associations {
 public:
  // Writes the handlers and their defaults into private folders and points the XDG variables
  // there. This has to happen before GIO first looks for applications in this process.
  Associations() {
    fs::path data = dir.path() / "data", config = dir.path() / "config";
    const std::string out = dir.path().string();
    // A symbolic link stores its target as plain text and the target need not exist, so any
    // argument, even a URL, can be read back unchanged. Were the argument split into several, ln
    // would not make this link.
    write(data / "applications/url-handler.desktop",
          entry("Name=URL\nExec=ln -s %u " + out + "/url\nMimeType=x-scheme-handler/lmtotest;\n"));
    write(data / "applications/text-handler.desktop",
          entry("Name=Text\nExec=ln -s %f " + out + "/text\nMimeType=text/plain;\n"));
    write(data / "applications/folder-handler.desktop",
          entry("Name=Folders\nExec=ln -s %f " + out + "/folder\nMimeType=inode/directory;\n"));
    // Takes no argument; that the file exists is the proof that the program ran.
    write(data / "applications/starter.desktop",
          entry("Name=Starter\nExec=touch " + out + "/started\n"));
    write(config / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/lmtotest=url-handler.desktop\n"
          "text/plain=text-handler.desktop\ninode/directory=folder-handler.desktop\n");
    env.set("XDG_DATA_HOME", (dir.path() / "home-data").string());
    // The system's folders stay at the end, so that GIO still finds the shared type database by
    // which it recognises plain text and folders.
    env.set("XDG_DATA_DIRS", data.string() + ":/usr/local/share:/usr/share");
    env.set("XDG_CONFIG_HOME", config.string());
    env.set("XDG_CONFIG_DIRS", (dir.path() / "no-config").string());
    // The handlers' links appearing wake the main loop that waits for them.
    GFile* folder = g_file_new_for_path(out.c_str());
    monitor_ = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(folder);
  }
  ~Associations() {
    if (monitor_) g_object_unref(monitor_);
  }
  // GIO reads the folders once per process: a test run after another that used them
  // cannot have its own.
  bool inEffect() const {
    // Asks GIO for the handler of a scheme that is set up by this class; another answer, or none,
    // means the private folders are not in use and the test has to skip.
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("lmtotest");
    bool ours = app && std::string(g_app_info_get_id(app)) == "url-handler.desktop";
    if (app) g_object_unref(app);
    return ours;
  }
  std::optional<std::string> linked(const char* name) const {
    std::error_code ec;
    // The form with an error code does not throw while the link is still missing, so this can be
    // polled as a condition of the main loop.
    fs::path target = fs::read_symlink(dir.path() / name, ec);
    if (ec) return std::nullopt;
    return target.string();
  }
  bool exists(const char* name) const { return fs::exists(dir.path() / name); }

  // Declared before env, so the variables are put back before the folder they point to is removed.
  TempDir dir;
  ScopedEnv env;

 private:
  GFileMonitor* monitor_ = nullptr;
};

TEST(LinuxLauncher, OpensWithTheDesktopsAssociations) {
  Associations a;
  if (!a.inEffect()) GTEST_SKIP() << "the desktop's associations were read before this test";
  GlibRunLoop loop;
  sim::SimNotificationCenter center;
  // Without a folder list the workspace reads the variables set by Associations, which is how
  // launchApplication finds the Starter entry.
  LinuxWorkspace workspace(center, kNoServer);
  LinuxLauncher launcher(workspace);
  // Names a shell would take apart reach the handler as one argument, unchanged.
  const fs::path file = a.dir.path() / "notes; $(touch pwned) 'x'.txt";
  write(file, "plain text\n");
  EXPECT_TRUE(launcher.openFile(file.string()));
  const std::string url = "lmtotest:play?x=1;$(touch pwned)&y='2'";
  EXPECT_TRUE(launcher.openURL(url));
  EXPECT_TRUE(launcher.launchApplication("Starter"));
  // The handlers are separate processes that finish in any order, so the three results are awaited
  // together before one is checked.
  ASSERT_TRUE(loop.runUntil(
      [&] { return a.linked("text") && a.linked("url") && a.exists("started"); }, Seconds(10)));
  EXPECT_EQ(a.linked("text"), file.string());
  EXPECT_EQ(a.linked("url"), url);
  // Had a shell run the embedded command, a file of this name would have appeared. Both the test's
  // folder and the current one are checked, as the command would write to its working folder.
  EXPECT_FALSE(a.exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  // The failing calls have to report their failure in the return value, with no loop run to wait
  // for it.
  EXPECT_FALSE(launcher.openFile((a.dir.path() / "missing.txt").string()));
  EXPECT_FALSE(launcher.openFile(""));
  EXPECT_FALSE(launcher.openURL("no scheme at all"));
  EXPECT_FALSE(launcher.launchApplication("No Such Application"));
}

// A service of the test's own on a private bus: records the calls of one method.
class StubService {
 public:
  // Registers the object before it asks for the name, so a caller that sees the name owned also
  // finds the object behind it. The XML describes one interface, the first of the node.
  StubService(GDBusConnection* bus, const char* name, const char* path, const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Holds a reference of its own, because the destructor still needs the connection.
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    owner_ = g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, onAcquired,
                                          nullptr, this, nullptr);
  }
  // Gives up the name first, so that no new caller is led to an object that is about to go.
  ~StubService() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
  std::vector<std::string> calls;  // the parameters, printed
  // Becomes true while the main loop runs; a test waits for it before it calls the service.
  bool owned = false;

 private:
  static void onAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<StubService*>(self)->owned = true;
  }
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // Printed without type annotations, so a tuple with one text reads ('abc',) with a comma after
    // the single item.
    gchar* text = g_variant_print(parameters, FALSE);
    static_cast<StubService*>(self)->calls.push_back(text);
    g_free(text);
    // Neither method returns values, so the reply is empty, but it is still sent: a caller waiting
    // for an answer would otherwise wait until its time runs out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  GDBusConnection* bus_;
  guint registration_ = 0, owner_ = 0;
};

constexpr char kFileManagerXml[] =
    "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
    "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
constexpr char kRunnerXml[] =
    "<node><interface name='org.kde.krunner.App'><method name='query'>"
    "<arg type='s' direction='in'/></method></interface></node>";

// The services live in an inner block, so they release their names while the connection is still
// open.
TEST(LinuxLauncher, FileManagerAndRunnerOnTheSessionBus) {
  testing::PrivateBus busServer;
  if (busServer.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  GlibRunLoop loop;
  GDBusConnection* bus = busServer.connect();
  ASSERT_TRUE(bus);
  sim::SimNotificationCenter center;
  LinuxWorkspace workspace(center, kNoServer, {"/nonexistent"});
  LinuxLauncher launcher(workspace, bus);
  TempDir dir;
  const fs::path file = dir.path() / "a b.txt";
  write(file, "x");
  {
    // No runner on this desktop: the search is refused.
    EXPECT_FALSE(launcher.showSearchResults("weather"));
    StubService fileManager(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                            kFileManagerXml);
    StubService runner(bus, "org.kde.krunner", "/App", kRunnerXml);
    // The launcher's calls must come after both names are owned, or it would find no service, as
    // in the refused search above.
    ASSERT_TRUE(loop.runUntil([&] { return fileManager.owned && runner.owned; }, Seconds(10)));
    EXPECT_TRUE(launcher.selectFile(file.string(), dir.path().string()));
    EXPECT_TRUE(launcher.showSearchResults("weather in 'Oslo'"));
    ASSERT_TRUE(loop.runUntil([&] { return !fileManager.calls.empty() && !runner.calls.empty(); },
                              Seconds(10)));
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // The file arrives as a URI, where the space in "a b.txt" is written %20, in a list of one,
    // followed by an empty second text.
    EXPECT_EQ(fileManager.calls, (std::vector<std::string>{"(['" + std::string(uri) + "'], '')"}));
    g_free(uri);
    // The printed form uses double quotes here because the text itself contains single ones; the
    // query arrives unchanged.
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"(\"weather in 'Oslo'\",)"}));
  }
  EXPECT_FALSE(launcher.selectFile((dir.path() / "missing").string(), dir.path().string()));
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// The private bus has no file manager on it, so the launcher falls back to the handler for
// folders. What it receives is the folder that holds the file, not the file itself.
TEST(LinuxLauncher, SelectingWithoutAFileManagerOpensTheFolder) {
  Associations a;
  if (!a.inEffect()) GTEST_SKIP() << "the desktop's associations were read before this test";
  testing::PrivateBus busServer;
  if (busServer.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  GlibRunLoop loop;
  GDBusConnection* bus = busServer.connect();
  ASSERT_TRUE(bus);
  sim::SimNotificationCenter center;
  LinuxWorkspace workspace(center, kNoServer);
  LinuxLauncher launcher(workspace, bus);
  const fs::path folder = a.dir.path() / "in here";
  write(folder / "chosen.txt", "x");
  EXPECT_TRUE(launcher.selectFile((folder / "chosen.txt").string(), ""));
  ASSERT_TRUE(loop.runUntil([&] { return a.linked("folder").has_value(); }, Seconds(10)));
  EXPECT_EQ(a.linked("folder"), folder.string());
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// Looks for the index file and not just the folder, since a theme folder without its index cannot
// be used as a theme.
bool iconThemeInstalled() {
  for (const char* theme : {"/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"})
    if (fs::exists(fs::path(theme) / "index.theme")) return true;
  return false;
}

// Gives the pixel as red, green, blue and alpha from the highest byte down, so opaque red is
// 0xff0000ff. Rows follow each other without padding: in a bitmap 64 wide, the pixel at x 1, y 2
// starts at byte (2 * 64 + 1) * 4 = 516. The position must lie inside the bitmap.
std::uint32_t pixelAt(const Image& image, int x, int y) {
  const auto& b = *image.bitmap;
  const std::uint8_t* p = &b.rgba[(std::size_t(y) * b.width + x) * 4];
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST(FileIcons, IconsOfFileTypesFromTheTheme) {
  if (!iconThemeInstalled()) GTEST_SKIP() << "no icon theme is installed";
  TempDir dir;
  write(dir.path() / "notes.txt", "plain text\n");
  FileIcons icons;
  // A file, a folder and a name that does not exist; the last gets its icon too, as its ending is
  // enough to tell the type.
  for (const fs::path& path :
       {dir.path() / "notes.txt", dir.path(), dir.path() / "not there.pdf"}) {
    auto image = icons.iconForFile(path.string());
    ASSERT_TRUE(image) << path;
    EXPECT_EQ(image->width, FileIcons::kPoints);
    EXPECT_EQ(image->height, FileIcons::kPoints);
    ASSERT_TRUE(image->bitmap);
    EXPECT_EQ(image->bitmap->width, FileIcons::kPixels);
    EXPECT_EQ(image->bitmap->rgba.size(), std::size_t(FileIcons::kPixels) * FileIcons::kPixels * 4);
    EXPECT_EQ(image->source, "icon " + path.string());
    bool drawn = false;  // a picture, not a transparent square
    // Starts at byte 3 and goes in steps of 4, so it looks at the alpha values alone; one that is
    // not zero is enough.
    for (std::size_t i = 3; i < image->bitmap->rgba.size(); i += 4)
      drawn = drawn || image->bitmap->rgba[i];
    EXPECT_TRUE(drawn) << path;
  }
  EXPECT_FALSE(icons.iconForFile(""));
}

// A 16 x 16 PNG of one colour.
std::string solidPNG(std::uint32_t rgba) {
  // Made with an alpha channel, so the lowest byte of the colour given to the fill is kept as its
  // opacity.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  // The size is passed along because PNG data contains zero bytes, at which a plain C string would
  // end.
  std::string out(data, size);
  g_free(data);
  g_object_unref(pixbuf);
  return out;
}

TEST(FileIcons, AnApplicationsIconByItsName) {
  TempDir dir;
  const fs::path png = dir.path() / "red.png";
  write(png, solidPNG(0xff0000ff));
  // The icon is given as an absolute path, so the test does not depend on an installed icon theme.
  write(dir.path() / "data/applications/painter.desktop",
        entry("Name=Painter\nExec=true\nIcon=" + png.string() + "\n"));
  sim::SimNotificationCenter center;
  LinuxWorkspace workspace(center, kNoServer, {(dir.path() / "data").string()});
  PixbufImages images;
  auto path = workspace.fullPathForApplication("Painter");
  ASSERT_TRUE(path);
  // The path is that of the desktop entry itself, and the answer has to be the picture the entry
  // names, not the general icon of such a file's type.
  auto icon = images.iconForFile(*path);
  ASSERT_TRUE(icon && icon->bitmap);
  EXPECT_EQ(icon->bitmap->width, FileIcons::kPixels);
  // A point well inside the picture, where scaling up from 16 pixels leaves the one colour
  // unchanged.
  EXPECT_EQ(pixelAt(*icon, 32, 32), 0xff0000ffu);
  EXPECT_EQ(icon->width, FileIcons::kPoints);
  EXPECT_FALSE(images.iconForFile(""));
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
