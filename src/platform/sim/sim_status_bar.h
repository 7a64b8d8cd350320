// The simulated status bar: holds what the item shows and which menu is open, and has
// driver calls to click the item, choose a menu item by its title path and close a menu.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screens.h"
#include "platform/status_bar.h"

namespace lumetto::platform::sim {

class SimStatusItem final : public StatusItem {
 public:
  void setLength(double l) override { length = l; }
  void setHighlightMode(bool on) override { highlightMode = on; }
  void sendActionOn(std::uint64_t mask) override { sendActionMask = mask; }
  void setToolTip(const std::string& t) override { toolTip_ = t; }
  void setImage(std::shared_ptr<Image> i) override { image = std::move(i); }
  void setAlternateImage(std::shared_ptr<Image> i) override { alternateImage = std::move(i); }
  void setTitle(const std::string& t) override { title = t; }
  void setAttributedTitle(std::optional<menus::StyledText> t) override {
    styledTitle = std::move(t);
  }
  void setMenu(std::shared_ptr<menus::Menu> m) override { menu_ = std::move(m); }
  std::shared_ptr<menus::Menu> menu() const override { return menu_; }
  std::string toolTip() const override { return toolTip_; }
  void popUpStatusItemMenu(std::shared_ptr<menus::Menu> menu) override;

  double length = kVariableStatusItemLength;
  bool highlightMode = false;
  std::uint64_t sendActionMask = 0;  // 0: the desktop's default (left mouse up)
  std::shared_ptr<Image> image, alternateImage;
  std::string title;
  std::optional<menus::StyledText> styledTitle;

 private:
  friend class SimStatusBar;
  explicit SimStatusItem(class SimStatusBar& bar) : bar_(bar) {}
  SimStatusBar& bar_;
  std::string toolTip_;
  std::shared_ptr<menus::Menu> menu_;
};

struct OpenMenu {
  std::shared_ptr<menus::Menu> menu;
  std::string type;  // "Menu" (the item's own), "PopupMenu", "ContextMenu"
  Point position;    // top-left corner, global top-left coordinates
};

class SimStatusBar final : public StatusBar {
 public:
  explicit SimStatusBar(Screens& screens) : screens_(screens) {}

  void setDelegate(StatusBarDelegate* delegate) override { delegate_ = delegate; }
  void installMouseButtonRouting() override { routing_ = true; }
  StatusItem& statusItemWithLength(double length) override;
  void removeStatusItem(StatusItem& item) override;
  double thickness() const override { return screens_.menuBarHeight(); }
  void popUpContextMenu(std::shared_ptr<menus::Menu> menu, Point topLeft) override;
  void menuChanged(const std::shared_ptr<menus::Menu>&) override { ++menuChanges; }

  // Driver. Each answers an error text, empty when it worked.
  // Button 0 left, 1 right, 2 middle...; `count` presses in a row (2: a double click).
  std::string click(int button = 0, int count = 1);
  // Titles from the open menu (or the item's own, opened for the purpose) down into
  // submenus; a title may itself contain "/".
  std::string choose(const std::string& titlePath);
  std::string closeMenu();

  SimStatusItem* item() { return item_.get(); }
  const std::optional<OpenMenu>& openMenu() const { return open_; }
  int menuChanges = 0;
  // Where the item sits: the right end of the menu bar of the primary screen.
  Point itemTopLeft() const;

 private:
  friend class SimStatusItem;
  void show(std::shared_ptr<menus::Menu> menu, std::string type, Point at);
  void closeOpenMenu();

  Screens& screens_;
  StatusBarDelegate* delegate_ = nullptr;
  bool routing_ = false;
  std::unique_ptr<SimStatusItem> item_;
  std::optional<OpenMenu> open_;
};

}  // namespace lumetto::platform::sim
