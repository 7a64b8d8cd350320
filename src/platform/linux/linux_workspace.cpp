// Running applications from the window manager's root-window properties, read through
// Xlib on a connection of our own on the main loop. Windows can vanish between the list
// naming them and our reading them, so every reading is made inside an error trap.

#include "platform/linux/linux_workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib-unix.h>
#include <sys/syscall.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Keeps a list of running applications in step with the window manager's client list. A property
// change on the root window schedules one refresh in idle time, which reads the windows, adds
// applications for new process identifiers, drops ended ones and moves the active mark; process
// descriptors report exits in between. Both paths finish changing the shared state before they
// post notifications. Activation works the other way: it sends the window manager a request and
// leaves the state to change when the properties do. The applet's own process is kept apart from
// the list.
enum AtomIndex { kClientList, kClientListStacking, kActiveWindow, kWmPid, kAtomCount };
const char* kAtomNames[kAtomCount] = {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                                      "_NET_ACTIVE_WINDOW", "_NET_WM_PID"};

// A client list longer than this is no window manager's.
constexpr long kMaxWindows = 1 << 16;

// A property's items of 32-bit format (Xlib hands them over as longs).
std::vector<unsigned long> longsProperty(Display* d, Window w, Atom property, Atom type, long max) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // A property of another type or format gives an empty list, the same as one that is not set or a
  // window that has gone. max counts 32-bit units, so 1 reads a single window or number.
  if (XGetWindowProperty(d, w, property, 0, max, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data && actualType == type && format == 32) {
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// A text property of 8-bit format; nothing when it is not set.
std::optional<std::string> bytesProperty(Display* d, Window w, Atom property) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  // The limit of 1024 is in 32-bit units, so up to 4096 bytes are read and longer text is cut
  // there.
  if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &actualType, &format,
                         &count, &after, &data) == Success &&
      data && actualType != None && format == 8)
    out.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

// Clients name the machine with or without its domain.
bool isThisMachine(const std::string& machine) {
  auto host = [](std::string_view name) { return name.substr(0, name.find('.')); };
  // Only the part before the first dot is compared, so box.lan and box are the same machine. A
  // name that is empty or localhost is taken as ours.
  return machine.empty() || machine == "localhost" || host(machine) == host(g_get_host_name());
}

std::string fileName(std::string path) {
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this ending to the exe link once the program's file is removed or replaced:
  // /usr/bin/foo (deleted) gives foo.
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string procFile(int pid, const char* what) {
  gchar* contents = nullptr;
  gsize length = 0;
  std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  std::string out;
  if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) out.assign(contents, length);
  g_free(contents);
  return out;
}

// The names the process's program goes by: its first argument (a script's own name), its
// executable and its command name.
std::vector<std::string> programNames(int pid) {
  // The order matters to newApp, which may fall back to the last name: for argument foo,
  // executable foo-bin and command foo the list is foo, foo-bin, and foo-bin is used.
  std::vector<std::string> names;
  auto add = [&](std::string name) {
    name = validUtf8(name);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  };
  std::string cmdline = procFile(pid, "cmdline");
  add(fileName(cmdline.substr(0, cmdline.find('\0'))));
  char target[PATH_MAX];
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
  if (n > 0) add(fileName(std::string(target, std::size_t(n))));
  std::string comm = procFile(pid, "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  add(comm);
  return names;
}

int openProcess(int pid) {
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// The user information the system gives with a launch or a termination, beside the
// application itself.
host::Record applicationUserInfo(const RunningApplication& app) {
  host::Record info;
  if (app.localizedName) info.set("NSApplicationName", host::Value(*app.localizedName));
  if (app.bundlePath) info.set("NSApplicationPath", host::Value(*app.bundlePath));
  if (app.bundleIdentifier)
    info.set("NSApplicationBundleIdentifier", host::Value(*app.bundleIdentifier));
  info.set("NSApplicationProcessIdentifier", host::Value::integer(app.processIdentifier));
  return info;
}

Notification notification(const char* name, const RunningApplication& app, host::Record info) {
  // The workspace itself posts them: no sender a script can be given.
  return Notification{name, std::nullopt, std::move(info), app};
}

guint attachToLoop(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_callback(source, callback, data, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  guint id = g_source_attach(source, context);
  g_main_context_unref(context);
  g_source_unref(source);
  return id;
}

void removeSource(guint& id) {
  if (!id) return;
  // g_source_remove searches only the global default context, so the id is looked up in the
  // context attachToLoop used. Both must therefore run with the same thread default context.
  GMainContext* context = g_main_context_ref_thread_default();
  if (GSource* source = g_main_context_find_source_by_id(context, id)) g_source_destroy(source);
  g_main_context_unref(context);
  id = 0;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(sim::SimNotificationCenter& center, const std::string& display,
                               std::vector<std::string> dataDirs)
    : center_(center), entries_(std::move(dataDirs)), x_(std::make_unique<X11Connection>(display)) {
  // Set before the connection check, so the applet itself is listed even where there is no X
  // server.
  self_.processIdentifier = int(::getpid());
  self_.active = true;
  if (!x_->connected()) return;
  Display* d = x_->display();
  root_ = DefaultRootWindow(d);
  Atom atoms[kAtomCount];
  // False creates atoms that do not exist yet, so a window manager that starts later is still
  // recognised.
  XInternAtoms(d, const_cast<char**>(kAtomNames), kAtomCount, False, atoms);
  for (int i = 0; i < kAtomCount; ++i) atoms_[i] = atoms[i];
  x_->setEventHandler([this](XEvent& event) { onEvent(event); });
  // Events are selected before the first reading, so a change made during it leads to another
  // refresh and is not lost. That reading passes false: applications found now were running
  // already and are not announced.
  XSelectInput(d, root_, PropertyChangeMask);
  refresh(false);
}

LinuxWorkspace::~LinuxWorkspace() {
  for (auto& app : apps_) forget(*app);
  removeSource(refreshSource_);
}

void LinuxWorkspace::setSelf(RunningApplication self) {
  if (self.processIdentifier <= 0) self.processIdentifier = int(::getpid());
  self.active = x_->connected() ? activePid_ == self.processIdentifier : true;
  self_ = std::move(self);
  // Our own windows belong to the applet, never to an application of their own.
  for (auto it = apps_.begin(); it != apps_.end(); ++it)
    if ((*it)->info.processIdentifier == self_.processIdentifier) {
      forget(**it);
      apps_.erase(it);
      break;
    }
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() const {
  std::vector<RunningApplication> out{self_};
  for (const auto& app : apps_) out.push_back(app->info);
  return out;
}

RunningApplication LinuxWorkspace::currentApplication() const {
  return self_;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) const {
  std::vector<RunningApplication> out;
  for (const auto& app : runningApplications())
    if (app.bundleIdentifier && *app.bundleIdentifier == bundleIdentifier) out.push_back(app);
  return out;
}

std::optional<std::string> LinuxWorkspace::fullPathForApplication(const std::string& name) const {
  auto entry = entries_.find(name);
  if (!entry) return std::nullopt;
  return entry->path;
}

// A window manager changes several properties at once: one reading after them all.
void LinuxWorkspace::onEvent(XEvent& event) {
  if (event.type != PropertyNotify || event.xproperty.window != root_) return;
  Atom a = event.xproperty.atom;
  if (a != atoms_[kClientList] && a != atoms_[kClientListStacking] && a != atoms_[kActiveWindow])
    return;
  // While a refresh is pending further changes need no source of their own, since it reads all
  // three properties anew: three changes in a row cost one reading.
  if (refreshSource_) return;
  refreshSource_ = attachToLoop(
      g_idle_source_new(),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LinuxWorkspace*>(data);
        // Cleared first, so a change that arrives while refresh or its observers run can schedule
        // the next one.
        self->refreshSource_ = 0;
        self->refresh(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

LinuxWorkspace::ClientWindow LinuxWorkspace::readWindow(unsigned long window) const {
  ClientWindow w;
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(x_->display(), window, &hint)) {
    if (hint.res_name) w.wmInstance = validUtf8(hint.res_name);
    if (hint.res_class) w.wmClass = validUtf8(hint.res_class);
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  // A process identifier names a process only on the machine the client runs on.
  auto machine = bytesProperty(x_->display(), window, XA_WM_CLIENT_MACHINE);
  if (machine && !isThisMachine(*machine)) return w;
  auto pid = longsProperty(x_->display(), window, atoms_[kWmPid], XA_CARDINAL, 1);
  // The value is set by the client, so anything outside 1 to INT_MAX is ignored before narrowing
  // to int.
  if (!pid.empty() && pid[0] > 0 && pid[0] <= unsigned(INT_MAX)) w.pid = int(pid[0]);
  return w;
}

void LinuxWorkspace::readClientList() {
  auto list = longsProperty(x_->display(), root_, atoms_[kClientList], XA_WINDOW, kMaxWindows);
  std::map<unsigned long, ClientWindow> windows;
  for (unsigned long w : list) {
    auto known = windows_.find(w);
    // A window already known keeps its first reading, so later refreshes ask the server only about
    // new windows; unlisted ones drop out with the old map.
    windows[w] = known != windows_.end() ? known->second : readWindow(w);
  }
  windows_ = std::move(windows);
  auto stacking =
      longsProperty(x_->display(), root_, atoms_[kClientListStacking], XA_WINDOW, kMaxWindows);
  // The stacking list runs from bottom to top. Where a window manager sets none, the client list
  // takes its place; this copy must come before list is moved away below.
  stacking_ = stacking.empty() ? list : stacking;
  // The order in which windows were first managed is the order applications appear in.
  order_ = std::move(list);
}

std::optional<unsigned long> LinuxWorkspace::activeWindow() const {
  auto active = longsProperty(x_->display(), root_, atoms_[kActiveWindow], XA_WINDOW, 1);
  if (active.empty() || active[0] == None) return std::nullopt;
  return active[0];
}

std::optional<int> LinuxWorkspace::pidOfWindow(unsigned long window) const {
  auto known = windows_.find(window);
  // The active window may not be in the client list yet, so an unknown one is read on the spot.
  int pid = known != windows_.end() ? known->second.pid : readWindow(window).pid;
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::unique_ptr<LinuxWorkspace::App> LinuxWorkspace::newApp(int pid,
                                                            const ClientWindow& window) const {
  int fd = openProcess(pid);
  if (fd < 0 && errno == ESRCH) return nullptr;  // a window left behind by a dead process
  auto app = std::make_unique<App>();
  // Other failures, such as a kernel without pidfd, leave -1 here; refresh then judges the process
  // by its windows.
  app->pidfd = fd;
  RunningApplication& info = app->info;
  info.processIdentifier = pid;
  std::vector<std::string> programs = programNames(pid);
  // The name comes from the first source that has one: the desktop entry, then the window's class,
  // then the last program name. Only the entry supplies an identifier and a path, so without a
  // match the application cannot be found by bundle identifier.
  if (auto entry = entries_.match(window.wmClass, window.wmInstance, programs)) {
    info.localizedName = entry->name;
    info.bundleIdentifier = entry->id;
    info.bundlePath = entry->path;
  } else if (!window.wmClass.empty()) {
    info.localizedName = window.wmClass;
  } else if (!programs.empty()) {
    info.localizedName = programs.back();
  }
  return app;
}

LinuxWorkspace::App* LinuxWorkspace::appWithPid(int pid) {
  for (auto& app : apps_)
    if (app->info.processIdentifier == pid) return app.get();
  return nullptr;
}

// Unlike appWithPid this also answers for the applet itself. Applications are held by pointer, so
// the result stays valid while others are added, but not once its own entry is erased.
const RunningApplication* LinuxWorkspace::applicationWithPid(int pid) const {
  if (pid == self_.processIdentifier) return &self_;
  for (const auto& app : apps_)
    if (app->info.processIdentifier == pid) return &app->info;
  return nullptr;
}

void LinuxWorkspace::refresh(bool notify) {
  std::vector<Notification> out;
  std::optional<int> active;
  x_->trapErrors([&] {
    readClientList();
    if (auto w = activeWindow()) active = pidOfWindow(*w);
  });
  for (unsigned long w : order_) {
    int pid = windows_[w].pid;
    // Several windows may share one process: the first one listed creates the application and the
    // rest are skipped here.
    if (pid <= 0 || pid == self_.processIdentifier || appWithPid(pid) || ended_.count(pid))
      continue;
    auto app = newApp(pid, windows_[w]);
    if (!app) continue;
    if (app->pidfd >= 0)
      app->watch = attachToLoop(g_unix_fd_source_new(app->pidfd, G_IO_IN),
                                G_SOURCE_FUNC(onProcessExit), this);
    if (notify)
      out.push_back(notification(kDidLaunchApplicationNotification, app->info,
                                 applicationUserInfo(app->info)));
    apps_.push_back(std::move(app));
  }
  // Where the process cannot be watched, its last window going is its end.
  for (auto it = apps_.begin(); it != apps_.end();) {
    App& app = **it;
    bool hasWindow = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) {
      return w.second.pid == app.info.processIdentifier;
    });
    // With a descriptor the exit callback decides, so such an application stays listed even with
    // no window left.
    if (app.pidfd >= 0 || hasWindow) {
      ++it;
      continue;
    }
    if (notify)
      out.push_back(notification(kDidTerminateApplicationNotification, app.info,
                                 applicationUserInfo(app.info)));
    // Cleared here, so setActive finds no previous application and sends no deactivation after the
    // termination.
    if (activePid_ == app.info.processIdentifier) activePid_.reset();
    forget(app);
    it = apps_.erase(it);
  }
  // An ended process is forgotten once none of its windows is listed any more.
  for (auto it = ended_.begin(); it != ended_.end();) {
    // The identifier has to be released at some point, as a later process may be given the same
    // number and must then count as new.
    bool listed = std::any_of(windows_.begin(), windows_.end(),
                              [&](const auto& w) { return w.second.pid == *it; });
    it = listed ? std::next(it) : ended_.erase(it);
  }
  // A window of an ended or unlisted process must not become active, or activePid_ would name an
  // application that cannot be looked up.
  if (active && !applicationWithPid(*active)) active.reset();
  setActive(active, notify ? &out : nullptr);
  post(std::move(out));
}

void LinuxWorkspace::setActive(std::optional<int> pid, std::vector<Notification>* out) {
  if (pid == activePid_) return;
  std::optional<int> previous = activePid_;
  // The marks change before any notification is built, so the copies inside carry the new state:
  // the old application inactive, the new one active. Deactivation is queued ahead of activation.
  // An empty pid matches no application and leaves every mark off.
  activePid_ = pid;
  self_.active = pid == self_.processIdentifier;
  for (auto& app : apps_) app->info.active = pid == app->info.processIdentifier;
  if (!out) return;
  if (previous)
    if (const RunningApplication* app = applicationWithPid(*previous))
      out->push_back(notification(kDidDeactivateApplicationNotification, *app, {}));
  if (pid)
    if (const RunningApplication* app = applicationWithPid(*pid))
      out->push_back(notification(kDidActivateApplicationNotification, *app, {}));
}

gboolean LinuxWorkspace::onProcessExit(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<LinuxWorkspace*>(data);
  auto it = std::find_if(self->apps_.begin(), self->apps_.end(),
                         [fd](const auto& app) { return app->pidfd == fd; });
  if (it == self->apps_.end()) return G_SOURCE_REMOVE;
  App& app = **it;
  app.watch = 0;  // this source ends as we return
  std::vector<Notification> out{
      notification(kDidTerminateApplicationNotification, app.info, applicationUserInfo(app.info))};
  out.back().application->active = false;
  if (self->activePid_ == app.info.processIdentifier) self->activePid_.reset();
  // Its windows may stay listed a while (and a zombie can still be opened): it is not
  // launched again from them.
  self->ended_.insert(app.info.processIdentifier);
  // forget still needs the entry, while erase frees it and ends the reference app, so this order
  // is fixed.
  self->forget(app);
  self->apps_.erase(it);
  self->post(std::move(out));
  return G_SOURCE_REMOVE;
}

void LinuxWorkspace::forget(App& app) {
  // The source goes before its descriptor is closed, since the number could be reused while the
  // loop still polled it. Both fields end in their empty state, so a second call does nothing.
  removeSource(app.watch);
  if (app.pidfd >= 0) ::close(app.pidfd);
  app.pidfd = -1;
}

// Observers run scripts, which may ask the workspace again: everything is in place
// before the first one runs.
void LinuxWorkspace::post(std::vector<Notification> notifications) {
  for (const auto& n : notifications) center_.post(n);
}

// Asks the server directly, because activePid_ is only as new as the last refresh and a cached
// window keeps its first reading.
std::optional<int> LinuxWorkspace::frontmostProcessIdentifier() const {
  if (!x_->connected()) return std::nullopt;
  int pid = 0;
  x_->trapErrors([&] {
    if (auto w = activeWindow()) pid = readWindow(*w).pid;
  });
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool LinuxWorkspace::activateWindowOf(int processIdentifier, ActivationSource source) {
  if (!x_->connected() || processIdentifier <= 0) return false;
  // Walks from the top of the stack down, so of several windows the uppermost is chosen. The
  // applet's own windows are in windows_ as well, which lets LinuxApplicationControl use this for
  // itself. True means the request was sent; the window manager may still decline it.
  for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
    auto w = windows_.find(*it);
    if (w == windows_.end() || w->second.pid != processIdentifier) continue;
    sendActivate(*it, source);
    return true;
  }
  return false;
}

bool LinuxWorkspace::activateTopmostWindowExcept(int processIdentifier, ActivationSource source) {
  if (!x_->connected()) return false;
  for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
    auto w = windows_.find(*it);
    if (w == windows_.end() || w->second.pid <= 0 || w->second.pid == processIdentifier) continue;
    sendActivate(*it, source);
    return true;
  }
  return false;
}

void LinuxWorkspace::sendActivate(unsigned long window, ActivationSource source) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.send_event = True;
  event.xclient.display = x_->display();
  event.xclient.window = window;
  event.xclient.message_type = atoms_[kActiveWindow];
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(source);
  event.xclient.data.l[1] = CurrentTime;
  // The request goes to the root window with these masks because that is where a window manager
  // listens; the target is named inside the event.
  XSendEvent(x_->display(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(x_->display());
}

void LinuxApplicationControl::activateIgnoringOtherApps(bool ignoringOtherApps) {
  if (isActive()) return;
  std::optional<int> other = workspace_.activeProcess();
  // Another application in front is displaced only on demand; with none active the applet asks to
  // come forward either way.
  if (other && !ignoringOtherApps) return;
  int self = workspace_.currentApplication().processIdentifier;
  auto source = ignoringOtherApps ? ActivationSource::User : ActivationSource::Application;
  // Remembered only when a window of ours was found and asked for, so a failed attempt does not
  // change where deactivate returns to.
  if (workspace_.activateWindowOf(self, source)) previous_ = other;
}

void LinuxApplicationControl::deactivate() {
  if (!isActive()) return;
  int self = workspace_.currentApplication().processIdentifier;
  std::optional<int> next = previous_;
  previous_.reset();
  // Back to the application that was in front before us, else to the topmost other one.
  if (next && workspace_.activateWindowOf(*next, ActivationSource::User)) return;
  workspace_.activateTopmostWindowExcept(self, ActivationSource::User);
}

}  // namespace lumetto::platform::linux_desktop
