// RandR monitors through Xlib.

#include "platform/linux/x11_screens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>

#include <algorithm>

namespace lumetto::platform::linux_desktop {

// Turns the X server's monitor list into screens and reports when it changes. The constructor
// subscribes to RandR events and puts the connection's descriptor on the GLib main loop; onEvents
// drains them and calls the handler, which gets no data and has to ask screens() again. screens()
// queries the server on each call and passes the areas here, where empty ones are dropped.
std::vector<Screen> screensFromMonitors(std::vector<MonitorArea> monitors, double menuBarHeight) {
  monitors.erase(std::remove_if(monitors.begin(), monitors.end(),
                                [](const MonitorArea& m) { return m.width <= 0 || m.height <= 0; }),
                 monitors.end());
  if (monitors.empty()) monitors.push_back({0, 0, 1920, 1080, true});
  // The primary first; without one, the first the server lists.
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const MonitorArea& m) { return m.primary; });
  if (primary != monitors.end()) std::rotate(monitors.begin(), primary, primary + 1);
  const MonitorArea& p = monitors.front();
  std::vector<Screen> out;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorArea& m = monitors[i];
    // Flips y against the primary's bottom edge: beside a 1920x1080 primary at 0,0, a 1280x1024
    // monitor at 1920,0 gets y = 1080 - 1024 = 56.
    Rect frame{double(m.x - p.x), double((p.y + p.height) - (m.y + m.height)), double(m.width),
               double(m.height)};
    Rect visible = frame;
    // y grows upwards, so a smaller height with the same y cuts from the top.
    if (i == 0) visible.height = std::max(0.0, frame.height - menuBarHeight);
    out.push_back(Screen{frame, visible});
  }
  return out;
}

X11Screens::X11Screens(const std::string& display) {
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!display_) return;
  int errorBase = 0;
  if (!XRRQueryExtension(display_, &eventBase_, &errorBase)) return;
  XRRSelectInput(display_, DefaultRootWindow(display_),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // The loop only waits for input, so the queued selection must be sent now.
  XFlush(display_);
  watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, onEvents, this);
}

X11Screens::~X11Screens() {
  if (watch_) g_source_remove(watch_);
  if (display_) XCloseDisplay(display_);
}

gboolean X11Screens::onEvents(gint, GIOCondition condition, gpointer data) {
  auto* self = static_cast<X11Screens*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    // Returning G_SOURCE_REMOVE destroys the source; the destructor must not remove it again.
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  bool changed = false;
  // One read can queue several events inside Xlib, where the descriptor no longer signals them; a
  // burst makes one handler call.
  while (XPending(self->display_)) {
    XEvent event;
    XNextEvent(self->display_, &event);
    // Refreshes Xlib's cached screen size, which the fallback in screens() reads.
    XRRUpdateConfiguration(&event);
    if (event.type >= self->eventBase_ && event.type <= self->eventBase_ + RRNotify) changed = true;
  }
  if (changed && self->changed_) self->changed_();
  return G_SOURCE_CONTINUE;
}

std::vector<Screen> X11Screens::screens() const {
  std::vector<MonitorArea> areas;
  if (display_) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; monitors && i < count; ++i)
      areas.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height,
                       monitors[i].primary != 0});
    if (monitors) XRRFreeMonitors(monitors);
    if (areas.empty()) {
      ::Screen* s = DefaultScreenOfDisplay(display_);
      areas.push_back({0, 0, WidthOfScreen(s), HeightOfScreen(s), true});
    }
  }
  return screensFromMonitors(std::move(areas), menuBarHeight());
}

}  // namespace lumetto::platform::linux_desktop
