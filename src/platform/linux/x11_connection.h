// A connection to the X server whose events arrive on the GLib main loop, with requests
// whose failure is caught instead of ending the process.
#pragma once

#include <functional>
#include <string>

#include <glib.h>

struct _XDisplay;  // Xlib's display, kept out of everyone else's headers
union _XEvent;

namespace lumetto::platform::linux_desktop {

class X11Connection {
 public:
  // `display` empty: $DISPLAY. Without a server the connection is simply absent.
  explicit X11Connection(const std::string& display = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  bool connected() const { return display_ != nullptr; }
  ::_XDisplay* display() const { return display_; }

  // Called on the main thread for each event of this connection.
  void setEventHandler(std::function<void(_XEvent&)> handler) { handler_ = std::move(handler); }

  // Runs the requests and waits until the server has handled them; answers the X error
  // code of the first that failed, 0 when none did. Xlib's own handler would end the
  // process on any error.
  int trapErrors(const std::function<void()>& requests);

  // Hands out the events already read, as the main loop would.
  void dispatchQueued();

  // What to do when the X server goes away (the session ended): called once, on whichever
  // connection of the process notices, and the process ends right after it returns, as
  // Xlib would end it anyway. Without one, Xlib's own handling stays.
  static void setServerLostHandler(std::function<void()> handler);
  // Takes Xlib's process-wide handler back after a toolkit replaced it with its own.
  static void reclaimServerLostHandling();

 private:
  struct Source;
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean check(GSource* source);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);

  ::_XDisplay* display_ = nullptr;
  GSource* source_ = nullptr;
  std::function<void(_XEvent&)> handler_;
};

}  // namespace lumetto::platform::linux_desktop
