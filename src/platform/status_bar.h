// The status bar: the applet's one item in it, the menus shown from it or at a point of
// the screen, and what the user does with them. The core owns every menu (menus/menu.h);
// the desktop presents them and reports clicks, choices and closings to the delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "menus/menu.h"
#include "platform/geometry.h"
#include "platform/images.h"

namespace lumetto::platform {

// The system's special lengths; any other length is in points.
inline constexpr double kVariableStatusItemLength = -1;
inline constexpr double kSquareStatusItemLength = -2;

// Mouse events on which the item sends its click (the system's event mask bits).
namespace send_action {
inline constexpr std::uint64_t kLeftMouseDown = 2;
inline constexpr std::uint64_t kLeftMouseUp = 4;
inline constexpr std::uint64_t kLeftMouseDragged = 64;
inline constexpr std::uint64_t kPeriodic = 65536;
}  // namespace send_action

// What the user did; all calls arrive on the main thread.
class StatusBarDelegate {
 public:
  virtual ~StatusBarDelegate() = default;
  virtual void clickStatusItem() = 0;  // only while the item has no menu
  virtual void doubleClickStatusItem() = 0;
  // Only once mouse-button routing is installed. `button`: 1 right, 2 middle, 3...
  virtual void statusItemMouseDown(int button) = 0;
  // An enabled item with an action was chosen; its menu has already closed.
  virtual void menuItemChosen(const std::shared_ptr<menus::Menu>& topMenu,
                              std::uint64_t itemId) = 0;
  virtual void menuDidClose(const std::shared_ptr<menus::Menu>& topMenu) = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setLength(double length) = 0;
  virtual void setHighlightMode(bool on) = 0;
  virtual void sendActionOn(std::uint64_t mask) = 0;
  virtual void setToolTip(const std::string& toolTip) = 0;
  virtual void setImage(std::shared_ptr<Image> image) = 0;           // null: none
  virtual void setAlternateImage(std::shared_ptr<Image> image) = 0;  // null: none
  virtual void setTitle(const std::string& title) = 0;
  virtual void setAttributedTitle(std::optional<menus::StyledText> title) = 0;
  virtual void setMenu(std::shared_ptr<menus::Menu> menu) = 0;  // null: none
  virtual std::shared_ptr<menus::Menu> menu() const = 0;
  virtual std::string toolTip() const = 0;
  // Shows the menu under the item now.
  virtual void popUpStatusItemMenu(std::shared_ptr<menus::Menu> menu) = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual void setDelegate(StatusBarDelegate* delegate) = 0;
  // Right-button and other-button presses on the item go to the delegate from now on,
  // instead of to the desktop's own handling.
  virtual void installMouseButtonRouting() = 0;
  virtual StatusItem& statusItemWithLength(double length) = 0;
  virtual void removeStatusItem(StatusItem& item) = 0;
  virtual double thickness() const = 0;
  // Shows the menu with its top-left corner at `topLeft` (global top-left coordinates).
  virtual void popUpContextMenu(std::shared_ptr<menus::Menu> menu, Point topLeft) = 0;
  // A presented menu's items changed (state, title); presenters refresh it.
  virtual void menuChanged(const std::shared_ptr<menus::Menu>& menu) = 0;
};

}  // namespace lumetto::platform
