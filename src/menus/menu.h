// The menu model: a tree of menus and items that the core builds and owns, and that a
// desktop only presents. Presenters (the simulated desktop, a D-Bus menu server) and
// later features (key equivalents) read it; they never change it.
//
// - Every item has an `id`, unique in the process and never reused, that stays the same
//   for as long as the item lives. A cached menu shown again keeps its ids, so a
//   presenter may key its own objects on them.
// - A separator is an item with `separator` set; it has no title and no action.
// - `submenu` is owned by its item. Only top-level menus have a `type` ("Menu",
//   "PopupMenu", "ContextMenu") and report their closing.
// - The core may change an item after the menu is presented (the launch-on-login item's
//   state); it then tells the status bar that the menu changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menus/styled_text.h"
#include "platform/images.h"

namespace lumetto::menus {

enum class ItemState { Off, On, Mixed };

enum class ItemAction {
  None,
  Choose,               // selectMenu: raises selectmenuitem with title and tag
  ToggleLaunchOnLogin,  // chooseLaunchAutomaticallyOnLogin
  Quit,
};

struct Menu;

struct MenuItem {
  std::uint64_t id = 0;
  bool separator = false;
  std::string title;
  std::optional<StyledText> styledTitle;
  bool enabled = true;
  ItemState state = ItemState::Off;
  std::int32_t tag = 0;
  std::shared_ptr<platform::Image> image;  // shown at the image's display size
  std::shared_ptr<Menu> submenu;
  ItemAction action = ItemAction::None;
  // Menu text never sets these; app-local hot keys may.
  std::string keyEquivalent;
  std::uint64_t keyEquivalentModifierMask = 0;
};

struct Menu {
  std::string title;              // always empty for menus built from menu text
  bool autoenablesItems = false;  // items stay as the menu text left them
  std::string type;               // empty for a submenu
  std::vector<MenuItem> items;

  MenuItem& append(MenuItem item);
  MenuItem& appendSeparator();
  // The item with this id anywhere in the tree, or nothing.
  MenuItem* findItem(std::uint64_t id);
  const MenuItem* findItem(std::uint64_t id) const;
};

// A fresh id for a new item.
std::uint64_t nextMenuItemId();

}  // namespace lumetto::menus
