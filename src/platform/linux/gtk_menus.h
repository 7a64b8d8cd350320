// Pop-up and context menus as GTK menus on the X display, built from the core's menu
// model and shown at a point of the screen. GTK starts the first time a menu is shown,
// so an applet that lives only in the tray never opens the display.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "menus/menu.h"
#include "platform/geometry.h"
#include "platform/run_loop.h"

// GTK's own types, kept out of everyone else's headers.
struct _GtkWidget;
struct _GdkDisplay;

namespace lumetto::platform::linux_desktop {

// Styled text as Pango markup: every text escaped, only the styles the model knows.
std::string pangoMarkup(const menus::StyledText& text);

class GtkMenus {
 public:
  struct Handlers {
    // An enabled item with an action of `top` was chosen; `top` has closed already.
    std::function<void(const std::shared_ptr<menus::Menu>& top, std::uint64_t itemId)> chosen;
    std::function<void(const std::shared_ptr<menus::Menu>& top)> closed;
  };

  // `display` empty: the default display ($DISPLAY).
  GtkMenus(RunLoop& loop, Handlers handlers, std::string display = {});
  ~GtkMenus();
  GtkMenus(const GtkMenus&) = delete;
  GtkMenus& operator=(const GtkMenus&) = delete;

  // The X display for menus shown from now on; an open menu closes first.
  void useDisplay(std::string display);

  // Shows the menu with its top-left corner at `topLeft` (global top-left coordinates,
  // the primary monitor's top-left corner the origin) or, without one, at the pointer.
  // A menu open before closes first, reported at once. Answers false, reporting
  // nothing, when there is no display to show it on.
  bool popUp(std::shared_ptr<menus::Menu> menu, std::optional<Point> topLeft);
  // The open menu's items changed in place.
  void refresh(const std::shared_ptr<menus::Menu>& menu);
  // Closes the open menu as Escape does.
  void cancel();

  std::shared_ptr<menus::Menu> openMenu() const;
  // The open menu's widget (a GtkMenu), and the widget that shows one of its items, at
  // any depth; null when there is none.
  ::_GtkWidget* menuWidget() const;
  ::_GtkWidget* itemWidget(std::uint64_t id) const;
  ::_GdkDisplay* display() const { return display_; }

 private:
  struct Open;
  bool openDisplay();
  void closeDisplay();
  void build(::_GtkWidget* shell, const menus::Menu& menu);
  ::_GtkWidget* makeItem(const menus::MenuItem& item, int imageColumn);
  void fillItem(::_GtkWidget* widget, const menus::MenuItem& item, int imageColumn);
  void closing();
  // Takes the open menu down and reports its closing, then its choice.
  void finish();
  void destroyOpen();
  static void onActivate(::_GtkWidget* widget, void* self);
  static void onClosing(::_GtkWidget* widget, void* self);

  RunLoop& loop_;
  Handlers handlers_;
  std::string displayName_;
  ::_GdkDisplay* display_ = nullptr;
  std::unique_ptr<Open> open_;
  std::uint64_t showings_ = 0;
  bool updating_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumetto::platform::linux_desktop
