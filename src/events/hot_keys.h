// Hot keys: global ones, registered with the system and firing whichever application is
// in front, and app-local ones, key equivalents of the "AppHotKey" menu that fire only
// while the applet is active. Both are named by the script and removed by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/key_tables.h"
#include "host/value.h"
#include "menus/menu.h"
#include "platform/hot_keys.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::events {

// A modifier mask from a list of modifier names (any letter case; other names ignored).
std::uint32_t carbonModifiersOf(const host::Value* modifierNames);
std::uint64_t menuModifiersOf(const host::Value* modifierNames);

class HotKeys {
 public:
  // A registration the system holds. Names need not be unique.
  struct HotKey {
    std::string identifier;
    std::string name;
    std::int32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    platform::HotKeyId id = 0;
  };

  HotKeys(host::QuenbyAppDelegate& delegate, KeyTables& keyTables);
  ~HotKeys();
  HotKeys(const HotKeys&) = delete;
  HotKeys& operator=(const HotKeys&) = delete;

  void registerHotKey(const host::List& records);
  void removeHotKey(const host::List& names);
  void registerLocalHotKey(const host::List& records);
  void removeLocalHotKey(const host::List& names);

  void hitHotKey(platform::HotKeyId id);
  void hitLocalHotKey(std::uint64_t itemId);
  void doHotKeyWithName(const std::string& name);
  void doLocalHotKeyWithName(const std::string& name);

  const std::vector<HotKey>& hotKeys() const { return hotKeys_; }
  // Nothing until the first apphotkeylist.
  const std::shared_ptr<menus::Menu>& localHotKeyMenu() const { return localHotKeyMenu_; }
  // The application's main menu, with the standard menus until the first apphotkeylist
  // trims them.
  const std::shared_ptr<menus::Menu>& mainMenu() const { return mainMenu_; }

 private:
  void registerOne(const host::Record& record);
  void registerLocalOne(const host::Record& record);
  void removeOne(const std::string& name);
  void removeLocalOne(const std::string& name);
  void addLocalMenu();
  void publishKeyEquivalents();

  host::QuenbyAppDelegate& delegate_;
  KeyTables& keyTables_;
  std::vector<HotKey> hotKeys_;
  platform::HotKeyId nextId_ = 1;
  std::shared_ptr<menus::Menu> mainMenu_;
  std::shared_ptr<menus::Menu> localHotKeyMenu_;
};

}  // namespace lumetto::events
