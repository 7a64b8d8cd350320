// The X connection as a GLib source: ready when its socket has data or Xlib already
// holds events it read while waiting for a reply.

#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <iostream>
#include <utility>

namespace lumetto::platform::linux_desktop {

struct X11Connection::Source {
  GSource base;
  X11Connection* owner;
  gpointer fd;
};

namespace {

// Xlib has one error handler per process: a trap takes it for the length of its
// requests and hands errors of other connections to the handler it replaced.
struct Trap {
  Display* display = nullptr;
  int error = 0;
  XErrorHandler previous = nullptr;
};
Trap* gTrap = nullptr;

int onError(Display* display, XErrorEvent* event) {
  if (gTrap && gTrap->display == display) {
    if (!gTrap->error) gTrap->error = event->error_code;
    return 0;
  }
  return gTrap && gTrap->previous ? gTrap->previous(display, event) : 0;
}

GSourceFuncs gFuncs = {};

std::function<void()>& serverLostHandler() {
  static std::function<void()> handler;
  return handler;
}
XIOErrorHandler gXlibIOHandler = nullptr;

[[noreturn]] void serverLost() {
  static bool once = false;
  if (!std::exchange(once, true)) {
    std::cerr << "lumetto: the X server went away; saving and ending" << std::endl;
    if (auto& handler = serverLostHandler()) handler();
  }
  _exit(0);
}

int onIOError(Display* display) {
  if (serverLostHandler()) serverLost();
  // Nobody asked to save: Xlib's own handling (it ends the process).
  return gXlibIOHandler ? gXlibIOHandler(display) : 0;
}

}  // namespace

void X11Connection::setServerLostHandler(std::function<void()> handler) {
  serverLostHandler() = std::move(handler);
  reclaimServerLostHandling();
}

void X11Connection::reclaimServerLostHandling() {
  XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
  if (previous != onIOError) gXlibIOHandler = previous;
}

X11Connection::X11Connection(const std::string& display) {
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!display_) return;
  gFuncs.prepare = prepare;
  gFuncs.check = check;
  gFuncs.dispatch = dispatch;
  source_ = g_source_new(&gFuncs, sizeof(Source));
  auto* s = reinterpret_cast<Source*>(source_);
  s->owner = this;
  s->fd = g_source_add_unix_fd(source_, ConnectionNumber(display_),
                               GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source_, context);
  g_main_context_unref(context);
}

X11Connection::~X11Connection() {
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (display_) XCloseDisplay(display_);
}

int X11Connection::trapErrors(const std::function<void()>& requests) {
  if (!display_) return BadImplementation;
  Trap trap;
  trap.display = display_;
  Trap* outer = gTrap;
  XSync(display_, False);  // errors of earlier requests are not this trap's
  gTrap = &trap;
  trap.previous = XSetErrorHandler(onError);
  requests();
  XSync(display_, False);
  XSetErrorHandler(trap.previous);
  gTrap = outer;
  return trap.error;
}

void X11Connection::dispatchQueued() {
  while (display_ && XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    // The handler may replace itself.
    auto handler = handler_;
    if (handler) handler(event);
  }
}

gboolean X11Connection::prepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<Source*>(source);
  *timeout = -1;
  return XEventsQueued(s->owner->display_, QueuedAlready) > 0;
}

gboolean X11Connection::check(GSource* source) {
  auto* s = reinterpret_cast<Source*>(source);
  if (g_source_query_unix_fd(source, s->fd) != 0) return TRUE;
  return XEventsQueued(s->owner->display_, QueuedAlready) > 0;
}

gboolean X11Connection::dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<Source*>(source);
  GIOCondition condition = g_source_query_unix_fd(source, s->fd);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    // The server went away; Xlib would end the process on the next read.
    if (serverLostHandler()) serverLost();
    s->owner->source_ = nullptr;
    g_source_unref(source);
    return G_SOURCE_REMOVE;
  }
  s->owner->dispatchQueued();
  return G_SOURCE_CONTINUE;
}

}  // namespace lumetto::platform::linux_desktop
