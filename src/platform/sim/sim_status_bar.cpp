// The simulated status bar and its driver calls.

#include "platform/sim/sim_status_bar.h"

namespace lumetto::platform::sim {

namespace {

const std::string& titleOf(const menus::MenuItem& item) {
  return item.title;
}

}  // namespace

void SimStatusItem::popUpStatusItemMenu(std::shared_ptr<menus::Menu> menu) {
  if (menu) bar_.show(std::move(menu), "PopupMenu", bar_.itemTopLeft());
}

StatusItem& SimStatusBar::statusItemWithLength(double length) {
  // The applet has one item; a new one replaces it as a new item would.
  item_.reset(new SimStatusItem(*this));
  item_->length = length;
  return *item_;
}

void SimStatusBar::removeStatusItem(StatusItem& item) {
  if (item_.get() == &item) item_.reset();
}

Point SimStatusBar::itemTopLeft() const {
  auto list = screens_.screens();
  double width = list.empty() ? 1440 : list.front().frame.width;
  return {width - 160, thickness()};
}

void SimStatusBar::popUpContextMenu(std::shared_ptr<menus::Menu> menu, Point topLeft) {
  if (menu) show(std::move(menu), "ContextMenu", topLeft);
}

void SimStatusBar::show(std::shared_ptr<menus::Menu> menu, std::string type, Point at) {
  // One menu on screen at a time: a new one first closes the one that is open.
  closeOpenMenu();
  open_ = OpenMenu{std::move(menu), std::move(type), at};
}

void SimStatusBar::closeOpenMenu() {
  if (!open_) return;
  auto menu = open_->menu;
  open_.reset();
  if (delegate_) delegate_->menuDidClose(menu);
}

std::string SimStatusBar::click(int button, int count) {
  if (!item_) return "there is no status item";
  if (button < 0 || count < 1) return "bad button or count";
  // A click on the menu bar dismisses whatever menu is open; on the item whose own menu
  // is open, that is all it does.
  bool ownMenuWasOpen = open_ && open_->type == "Menu" && open_->menu == item_->menu();
  closeOpenMenu();
  if (ownMenuWasOpen && button == 0) return {};
  for (int i = 1; i <= count && item_; ++i) {
    if (button == 0 || (button == 1 && !routing_)) {
      if (auto menu = item_->menu()) {
        // The menu tracks the mouse from here: the rest of the presses go to it.
        show(menu, "Menu", itemTopLeft());
        return {};
      }
      if (button == 1) continue;  // the desktop's own right-click does nothing here
      if (delegate_)
        (i % 2 == 1) ? delegate_->clickStatusItem() : delegate_->doubleClickStatusItem();
    } else if (routing_ && delegate_) {
      delegate_->statusItemMouseDown(button);
    }
  }
  return {};
}

std::string SimStatusBar::choose(const std::string& titlePath) {
  // Without an open menu the item's own is opened for the choice (and closed by it).
  std::shared_ptr<menus::Menu> top = open_ ? open_->menu : item_ ? item_->menu() : nullptr;
  if (!top) return "no menu is open and the status item has no menu";
  menus::Menu* menu = top.get();
  std::string rest = titlePath;
  while (true) {
    // The longest title that the rest of the path begins with wins, so a title may hold "/".
    const menus::MenuItem* best = nullptr;
    for (const auto& item : menu->items) {
      if (item.separator) continue;
      const std::string& t = titleOf(item);
      bool whole = rest == t;
      bool prefix =
          rest.size() > t.size() && rest.compare(0, t.size(), t) == 0 && rest[t.size()] == '/';
      if ((whole || prefix) && (!best || t.size() > best->title.size())) best = &item;
    }
    if (!best) return "no menu item titled \"" + rest + "\"";
    if (rest.size() > best->title.size()) {
      if (!best->submenu) return "\"" + best->title + "\" has no submenu";
      rest = rest.substr(best->title.size() + 1);
      menu = best->submenu.get();
      continue;
    }
    if (best->submenu) return "\"" + best->title + "\" opens a submenu";
    if (!best->enabled) return "\"" + best->title + "\" is disabled";
    std::uint64_t id = best->id;
    bool acts = best->action != menus::ItemAction::None;
    // The menu closes before the chosen item's action runs.
    if (open_)
      closeOpenMenu();
    else if (delegate_)
      delegate_->menuDidClose(top);
    if (acts && delegate_) delegate_->menuItemChosen(top, id);
    return {};
  }
}

std::string SimStatusBar::closeMenu() {
  if (!open_) return "no menu is open";
  closeOpenMenu();
  return {};
}

}  // namespace lumetto::platform::sim
