// The menu-bar item and its menus: the status item with every result key that shapes
// it, menus built from menu text with the cache and the automatic items, pop-up and
// context menus, and what choosing, closing and clicking raise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/value.h"
#include "menus/menu.h"
#include "menus/menu_cache.h"
#include "menus/menu_text.h"
#include "platform/run_loop.h"
#include "platform/status_bar.h"
#include "text/image_helpers.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::menus {

inline constexpr char kMenuType[] = "Menu";
inline constexpr char kPopupMenuType[] = "PopupMenu";
inline constexpr char kContextMenuType[] = "ContextMenu";
inline constexpr char kVersionMenuItemTitle[] = "MADE BY Lumetto 1.3.1 (11)";

class MenuBar final : public platform::StatusBarDelegate {
 public:
  // Registers the effects of the menu and status item keys.
  explicit MenuBar(host::QuenbyAppDelegate& delegate);
  ~MenuBar() override;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Start-up steps, in the order the delegate calls them.
  void changeStatusItemRightMouseDownMethod();
  void resetAutoAddMenuItemSwitches();
  void resetAutoAddMenuItemMenuTypes();
  void resetMenuCache();
  void resetMenuBarItemImageMaxHeights();

  // Menus from menu text.
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const std::vector<std::string>& texts,
                                                 const std::string& menuType);
  void selectMenu(const MenuItem& item);
  void chooseLaunchAutomaticallyOnLogin(const std::shared_ptr<Menu>& topMenu, MenuItem& item);

  // The status item.
  platform::StatusItem& statusItemWithLength(const host::Value* length);
  void removeStatusItem();
  static double getMenuBarItemLength(const host::Value* length);
  bool hasStatusItem() const { return statusItem != nullptr; }
  void clickStatusItem() override;
  void doubleClickStatusItem() override;
  void statusItemMouseDown(int button) override;
  bool isLaunchAutomaticallyOnLogin();
  void setLaunchAutomaticallyOnLogin(bool on);

  // Context menus: the position the texts ask for, and the showing.
  platform::Point contextMenuPosition(const std::string& x, const std::string& y) const;
  void showContextMenu(const std::shared_ptr<Menu>& menu, const std::string& x,
                       const std::string& y);

  void menuItemChosen(const std::shared_ptr<Menu>& topMenu, std::uint64_t itemId) override;
  void menuDidClose(const std::shared_ptr<Menu>& topMenu) override;

  text::ImageHelpers& imageHelpers() { return images_; }
  MenuCache& menuCache() { return cache_; }

  // The delegate's fields that belong here.
  platform::StatusItem* statusItem = nullptr;
  std::uint64_t sendActionOnFlag = 0;
  std::int32_t menuBarItemImageMaxWidth = 0, menuBarItemImageMaxHeight = 0;
  std::int32_t menuBarItemAlternateImageMaxWidth = 0, menuBarItemAlternateImageMaxHeight = 0;
  bool priorityToMenuBarItemImage = false;
  std::string contextMenuX, contextMenuY;
  bool contextMenuWindow = false;  // a context menu is on screen
  bool isAddLaunchAutomaticallyOnLoginMenuItem = true, isAddVersionMenuItem = true,
       isAddQuitMenuItem = true;
  std::vector<std::string> addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray;
  std::vector<std::string> addVersionMenuItemTypeArray;
  std::vector<std::string> addQuitMenuItemMenuTypeArray;

 private:
  void registerEffects();
  void addAutomaticItems(Menu& menu, const std::string& menuType);
  // The cached or newly built entry, with the position texts its own text gave.
  const CachedMenu& menuEntry(const std::vector<std::string>& texts, const std::string& menuType);
  std::shared_ptr<platform::Image> menuBarItemImage(const std::string& reference);
  void setMenuBarItemImage(const host::Value& value, const host::Record& result);
  void setMenuBarItemAlternateImage(const host::Value& value, const host::Record& result);
  std::string appletName() const;

  host::QuenbyAppDelegate& delegate_;
  platform::StatusBar& statusBar_;
  text::ImageHelpers images_;
  MenuTextBuilder builder_;
  MenuCache cache_;
  // Set by the image key of the record being applied when image priority recreated the
  // item; that record's title keys then do nothing.
  bool imageSetWithPriority_ = false;
  std::vector<platform::TimerId> contextMenuTimers_;
};

// Texts of a menu text list; other values are skipped, numbers read as their text.
std::vector<std::string> menuTextArray(const host::List& list);
std::optional<std::string> textReading(const host::Value& value);

}  // namespace lumetto::menus
