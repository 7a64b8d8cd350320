// Screens as the X server's RandR monitors, in the bottom-left convention the core
// expects (the primary monitor's bottom-left corner is the origin, y grows upwards), the
// primary first; one default screen when there is no X display.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/screens.h"

struct _XDisplay;  // Xlib's display, kept out of everyone else's headers

namespace lumetto::platform::linux_desktop {

struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;  // X coordinates: top-left origin, y down
  bool primary = false;
};

// The monitors as screens; the panel's height comes off the top of the primary one.
std::vector<Screen> screensFromMonitors(std::vector<MonitorArea> monitors, double menuBarHeight);

class X11Screens final : public Screens {
 public:
  // `display` empty: $DISPLAY.
  explicit X11Screens(const std::string& display = {});
  ~X11Screens() override;
  X11Screens(const X11Screens&) = delete;
  X11Screens& operator=(const X11Screens&) = delete;

  std::vector<Screen> screens() const override;
  double menuBarHeight() const override { return 24; }
  void setParametersChangedHandler(std::function<void()> handler) override {
    changed_ = std::move(handler);
  }
  bool connected() const { return display_ != nullptr; }

 private:
  static gboolean onEvents(gint fd, GIOCondition condition, gpointer self);

  ::_XDisplay* display_ = nullptr;
  int eventBase_ = 0;
  guint watch_ = 0;
  std::function<void()> changed_;
};

}  // namespace lumetto::platform::linux_desktop
