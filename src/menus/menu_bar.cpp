// Menus from menu text: the cache, the automatic items, and what choosing an item or
// closing a menu does.

#include "menus/menu_bar.h"

#include <algorithm>
#include <charconv>

#include "host/quenby_app_delegate.h"

namespace lumetto::menus {

using host::List;
using host::Record;
using host::Value;

// Turns lists of texts into menus and acts on what the user does with them.
// menuFromMenuRawTextArray goes through menuEntry, which answers from the cache or builds the
// menu, adds the automatic items and stores the result. A choice comes back to menuItemChosen,
// which finds the item by id and raises a script event, toggles the login item or quits. The
// object registers itself with the status bar and the application info on construction and
// withdraws in its destructor, so the delegate must outlive it.
std::optional<std::string> textReading(const Value& value) {
  if (const std::string* t = value.text()) return *t;
  if (const host::Number* n = value.number()) {
    // The shortest form of a double takes at most 24 characters and a 64-bit integer 20, so the
    // conversion cannot run out of room. A real 2.0 reads as "2".
    char buf[40];
    auto r = n->isReal() ? std::to_chars(buf, buf + sizeof buf, n->d)
                         : std::to_chars(buf, buf + sizeof buf, n->i);
    return std::string(buf, r.ptr);
  }
  return std::nullopt;
}

std::vector<std::string> menuTextArray(const List& list) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const Value& v : list)
    if (auto t = textReading(v)) texts.push_back(std::move(*t));
  return texts;
}

// Members are initialised in the order the class declares them, so images_ must stay declared
// before builder_, which is built from it.
MenuBar::MenuBar(host::QuenbyAppDelegate& delegate)
    : delegate_(delegate),
      statusBar_(delegate.desktop().statusBar()),
      images_(delegate.desktop().images(), delegate.desktop().workspace()),
      builder_(images_) {
  statusBar_.setDelegate(this);
  registerEffects();
  delegate_.applicationInfo().menuBarItemExists = [this] { return hasStatusItem(); };
}

// The function given to the application info captures this, and the status bar holds a pointer to
// this object, so both must be cleared before it goes.
MenuBar::~MenuBar() {
  for (auto id : contextMenuTimers_) delegate_.desktop().runLoop().cancelTimer(id);
  delegate_.applicationInfo().menuBarItemExists = nullptr;
  statusBar_.setDelegate(nullptr);
}

void MenuBar::resetAutoAddMenuItemSwitches() {
  isAddLaunchAutomaticallyOnLoginMenuItem = true;
  isAddVersionMenuItem = true;
  isAddQuitMenuItem = true;
}

// An empty list stands for every menu type, so clearing widens where the items appear; the
// switches are what turn them off.
void MenuBar::resetAutoAddMenuItemMenuTypes() {
  addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray.clear();
  addVersionMenuItemTypeArray.clear();
  addQuitMenuItemMenuTypeArray.clear();
}

void MenuBar::resetMenuCache() {
  cache_.clear();
  contextMenuX.clear();
  contextMenuY.clear();
}

std::string MenuBar::appletName() const {
  const Value* name = delegate_.applicationInfo().currentAppInfoDic().find("localizedName");
  return name && name->text() ? *name->text() : delegate_.bundle().name();
}

static bool typeGetsItem(const std::vector<std::string>& types, const std::string& menuType) {
  return types.empty() || std::find(types.begin(), types.end(), menuType) != types.end();
}

// A separator goes in only when something stands above it. With all three switched on for this
// type, an empty menu ends up with five items: launch, separator, version, separator, quit.
void MenuBar::addAutomaticItems(Menu& menu, const std::string& menuType) {
  if (isAddLaunchAutomaticallyOnLoginMenuItem &&
      typeGetsItem(addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, menuType)) {
    if (!menu.items.empty()) menu.appendSeparator();
    MenuItem item;
    item.title = "Launch " + appletName() + " on Login";
    item.action = ItemAction::ToggleLaunchOnLogin;
    item.state = isLaunchAutomaticallyOnLogin() ? ItemState::On : ItemState::Off;
    menu.append(std::move(item));
  }
  if (isAddVersionMenuItem && typeGetsItem(addVersionMenuItemTypeArray, menuType)) {
    if (!menu.items.empty()) menu.appendSeparator();
    MenuItem item;
    item.title = kVersionMenuItemTitle;
    item.enabled = false;
    menu.append(std::move(item));
  }
  if (isAddQuitMenuItem && typeGetsItem(addQuitMenuItemMenuTypeArray, menuType)) {
    if (!menu.items.empty()) menu.appendSeparator();
    MenuItem item;
    item.title = "Quit";
    item.action = ItemAction::Quit;
    menu.append(std::move(item));
  }
}

// The reference points into the cache, whose entries move on a later lookup or add, so use it
// before the next call. On a hit contextMenuX and contextMenuY keep their old values; the entry
// holds the position for its own text.
const CachedMenu& MenuBar::menuEntry(const std::vector<std::string>& texts,
                                     const std::string& menuType) {
  if (const CachedMenu* cached = cache_.findMenuFromCache(texts, menuType)) return *cached;
  BuiltMenu built = builder_.menuWithArray(texts);
  // The delegate's fields follow the latest build; the entry keeps its own.
  contextMenuX = built.contextMenuX;
  contextMenuY = built.contextMenuY;
  built.menu->type = menuType;
  // Done before caching, so the automatic items are part of the stored menu. Changing the switches
  // later affects only menus built after that.
  addAutomaticItems(*built.menu, menuType);
  cache_.add(CachedMenu{texts, menuType, built.menu, built.contextMenuX, built.contextMenuY});
  // add has just put the new entry first.
  return cache_.entries().front();
}

std::shared_ptr<Menu> MenuBar::menuFromMenuRawTextArray(const std::vector<std::string>& texts,
                                                        const std::string& menuType) {
  return menuEntry(texts, menuType).menu;
}

void MenuBar::selectMenu(const MenuItem& item) {
  List argv{Value(item.title), Value(host::Number::int32(item.tag))};
  delegate_.doAppleScriptWithEvent("selectmenuitem", std::move(argv));
}

void MenuBar::chooseLaunchAutomaticallyOnLogin(const std::shared_ptr<Menu>& topMenu,
                                               MenuItem& item) {
  // Off and Mixed both ask for on; only On asks for off.
  setLaunchAutomaticallyOnLogin(item.state != ItemState::On);
  // The check mark shows what the login items now hold, also when changing them failed.
  item.state = isLaunchAutomaticallyOnLogin() ? ItemState::On : ItemState::Off;
  statusBar_.menuChanged(topMenu);
}

bool MenuBar::isLaunchAutomaticallyOnLogin() {
  return delegate_.desktop().loginItems().contains(delegate_.bundle().bundlePath());
}

void MenuBar::setLaunchAutomaticallyOnLogin(bool on) {
  auto& items = delegate_.desktop().loginItems();
  const std::string& bundle = delegate_.bundle().bundlePath();
  // Membership is tested first, so asking for the state that already holds changes nothing and
  // adds no second entry.
  bool member = items.contains(bundle);
  if (on && !member)
    items.add(bundle, delegate_.bundle().name());
  else if (!on && member)
    items.remove(bundle);
}

void MenuBar::menuItemChosen(const std::shared_ptr<Menu>& topMenu, std::uint64_t itemId) {
  if (!topMenu) return;
  MenuItem* item = topMenu->findItem(itemId);
  // An id not in this menu's tree and a disabled item, such as the version line, are ignored.
  if (!item || !item->enabled) return;
  switch (item->action) {
    case ItemAction::Choose:
      selectMenu(*item);
      break;
    case ItemAction::ToggleLaunchOnLogin:
      chooseLaunchAutomaticallyOnLogin(topMenu, *item);
      break;
    case ItemAction::Quit:
      delegate_.lifecycle().quit();
      break;
    case ItemAction::None:
      break;
  }
}

void MenuBar::menuDidClose(const std::shared_ptr<Menu>&) {
  // Cleared before the event: if the script shows another context menu while handling it, the flag
  // set then must survive.
  contextMenuWindow = false;
  delegate_.doAppleScriptWithEvent("menudidclose");
}

}  // namespace lumetto::menus
