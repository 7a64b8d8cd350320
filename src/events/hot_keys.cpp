// Hot-key registration, removal and presses.

#include "events/hot_keys.h"

#include <algorithm>

#include "host/quenby_app_delegate.h"

namespace lumetto::events {

using host::List;
using host::Record;
using host::Value;

namespace {

// One row ties a modifier name to its bit in two separate masks: carbon for system registrations,
// menu for menu items. Names must be lower case here, since they are compared with lower-cased
// input.
struct ModifierName {
  const char* name;
  std::uint32_t carbon;
  std::uint64_t menu;
};

constexpr ModifierName kModifierNames[] = {
    {"command", platform::hotkey_modifier::kCommand, platform::modifier::kCommand},
    {"shift", platform::hotkey_modifier::kShift, platform::modifier::kShift},
    {"option", platform::hotkey_modifier::kOption, platform::modifier::kAlternate},
    {"control", platform::hotkey_modifier::kControl, platform::modifier::kControl},
};

// The lower-cased names of a modifier list; a single text counts as a list of one.
std::vector<std::string> modifierNamesOf(const Value* v) {
  // A missing value, or one that is neither text nor list, gives no names, and list items that are
  // not texts are skipped.
  std::vector<std::string> out;
  if (!v) return out;
  if (const std::string* t = v->text()) {
    out.push_back(host::lowercase(*t));
  } else if (const List* l = v->list()) {
    for (const Value& item : host::lowercaseStringArray(*l))
      if (const std::string* t = item.text()) out.push_back(*t);
  }
  return out;
}

// Lower-cases the keys so that a script's "keyCode" is found as "keycode". Values that are not
// records give nothing, and the callers pass over them.
std::optional<Record> lowercasedRecord(const Value& v) {
  if (const Record* r = v.record()) return host::lowercaseKeyDictionary(*r);
  return std::nullopt;
}

// The name goes through keyTextOf, so the whole number 5 names a hot key "5", while a boolean or
// 5.5 counts as no name.
std::optional<std::string> nameOf(const Record& r) {
  const Value* v = r.find("name");
  return v ? keyTextOf(*v) : std::nullopt;
}

// Only an "enable" that is present and reads as 0 disables; a record without the key registers.
bool isDisabling(const Record& r) {
  const Value* v = r.find("enable");
  return v && host::integerValue(*v) == 0;
}

// The Edit menu's items that an applet has no use for; the first apphotkeylist removes
// them with the standard menus.
constexpr const char* kTrimmedMenus[] = {"File", "Format", "View", "Window", "Help"};
// These titles must match the ones in standardMainMenu letter for letter, because addLocalMenu
// finds the items by title alone.
constexpr const char* kTrimmedEditItems[] = {"Find", "Spelling and Grammar", "Substitutions"};

std::shared_ptr<menus::Menu> standardMainMenu(const std::string& appName) {
  auto main = std::make_shared<menus::Menu>();
  auto top = [&](const std::string& title, std::vector<std::string> items) {
    menus::MenuItem item;
    item.title = title;
    item.submenu = std::make_shared<menus::Menu>();
    item.submenu->title = title;
    for (auto& t : items) {
      menus::MenuItem sub;
      sub.title = t;
      item.submenu->append(std::move(sub));
    }
    main->append(std::move(item));
  };
  top(appName, {"About " + appName, "Hide " + appName, "Quit " + appName});
  top("File", {"Close"});
  top("Edit", {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All", "Find",
               "Spelling and Grammar", "Substitutions"});
  top("Format", {"Font", "Text"});
  top("View", {"Show Toolbar"});
  top("Window", {"Minimize", "Zoom"});
  top("Help", {appName + " Help"});
  return main;
}

}  // namespace

// Names are joined by OR, so a name given twice changes nothing, and a null or empty list gives 0,
// which registerOne treats as "do not register".
std::uint32_t carbonModifiersOf(const Value* modifierNames) {
  std::uint32_t mask = 0;
  for (const auto& n : modifierNamesOf(modifierNames))
    for (const auto& m : kModifierNames)
      if (n == m.name) mask |= m.carbon;
  return mask;
}

std::uint64_t menuModifiersOf(const Value* modifierNames) {
  std::uint64_t mask = 0;
  for (const auto& n : modifierNamesOf(modifierNames))
    for (const auto& m : kModifierNames)
      if (n == m.name) mask |= m.menu;
  return mask;
}

HotKeys::HotKeys(host::QuenbyAppDelegate& delegate, KeyTables& keyTables)
    : delegate_(delegate),
      keyTables_(keyTables),
      mainMenu_(standardMainMenu(delegate.bundle().name())) {
  // This handler and the effects below hold a bare pointer to this object. The effects are how a
  // handler's result reaches the methods of this class; a value that is not a list is ignored.
  delegate_.desktop().hotKeys().setPressedHandler([this](platform::HotKeyId id) { hitHotKey(id); });
  auto& r = delegate_.results();
  r.setEffect("hotkeylist", [this](const Value& v, const Record&) {
    if (const List* l = v.list()) registerHotKey(*l);
  });
  // Even an empty list gets through to registerLocalHotKey, which then trims the main menu and
  // adds the AppHotKey one.
  r.setEffect("apphotkeylist", [this](const Value& v, const Record&) {
    if (const List* l = v.list()) registerLocalHotKey(*l);
  });
  r.setEffect("removehotkeynamelist", [this](const Value& v, const Record&) {
    if (const List* l = v.list()) removeHotKey(*l);
  });
  r.setEffect("removeapphotkeynamelist", [this](const Value& v, const Record&) {
    if (const List* l = v.list()) removeLocalHotKey(*l);
  });
}

HotKeys::~HotKeys() {
  // The registrations end with the applet, as they would with its process.
  auto& registrar = delegate_.desktop().hotKeys();
  for (const auto& k : hotKeys_) registrar.unregisterEventHotKey(k.id);
  // The handler points to this object, so it has to go before the object does.
  registrar.setPressedHandler(nullptr);
  // Key equivalents are published only once the local menu exists; without it there is nothing of
  // ours to clear.
  if (localHotKeyMenu_) delegate_.desktop().keyEquivalents().setKeyEquivalents({}, nullptr);
}

// Records take effect in list order: one that registers "a" followed by one with name "a" and
// enable 0 leaves no new registration behind.
void HotKeys::registerHotKey(const List& records) {
  for (const Value& element : records)
    if (auto r = lowercasedRecord(element)) registerOne(*r);
}

void HotKeys::registerOne(const Record& r) {
  auto name = nameOf(r);
  // Checked before the key is read, so a disabling record needs only its name.
  if (isDisabling(r)) {
    if (name) removeOne(*name);
    return;
  }
  std::optional<std::int32_t> keyCode;
  if (const Value* v = r.find("keycode")) keyCode = host::integerValue(*v);
  // A keychar overrides a keycode, even when it names no known key: the code is then cleared and
  // nothing is registered.
  if (const Value* v = r.find("keychar")) {
    auto text = keyTextOf(*v);
    std::uint16_t code = text ? keyTables_.NSStringToKeyCode(*text) : kNoKeyCode;
    keyCode = code == kNoKeyCode ? std::nullopt : std::optional<std::int32_t>(code);
  }
  std::uint32_t modifiers = carbonModifiersOf(r.find("modifierkeylist"));
  if (!name || !keyCode || *keyCode < 0) return;
  // Without modifiers the combination is accepted but never registered: it never fires.
  if (modifiers == 0) return;
  // The name serves both as the identifier that removal looks for and as the ending of the
  // handler's name. The id is used up even if the system refuses, so a press can't be mistaken for
  // another entry's.
  HotKey k{*name, *name, *keyCode, modifiers, nextId_++};
  if (!delegate_.desktop().hotKeys().registerEventHotKey(k.id, std::uint32_t(k.keyCode), modifiers))
    return;  // refused: simply absent
  // Stored only after the system has accepted, so hotKeys_ lists just what removeOne and the
  // destructor have to unregister.
  hotKeys_.push_back(std::move(k));
}

void HotKeys::removeHotKey(const List& names) {
  for (const Value& v : names)
    if (auto name = keyTextOf(v)) removeOne(*name);
}

// Takes away one entry, the oldest of that name, since new ones are appended. With two
// registrations named "a", a second removal is needed for the other.
void HotKeys::removeOne(const std::string& name) {
  auto it = std::find_if(hotKeys_.begin(), hotKeys_.end(),
                         [&](const HotKey& k) { return k.identifier == name; });
  if (it == hotKeys_.end()) return;
  // Comes before the erase, which would make the iterator and its id invalid.
  delegate_.desktop().hotKeys().unregisterEventHotKey(it->id);
  hotKeys_.erase(it);
}

void HotKeys::hitHotKey(platform::HotKeyId id) {
  auto it =
      std::find_if(hotKeys_.begin(), hotKeys_.end(), [id](const HotKey& k) { return k.id == id; });
  if (it == hotKeys_.end()) return;  // removed meanwhile
  // A copy, because the script's handler may return a list that removes this very hot key, which
  // would destroy the entry's own string. The lambda refers to the copy, so it must have run
  // before this method returns.
  std::string name = it->name;
  delegate_.desktop().runLoop().postAndWait([&] { doHotKeyWithName(name); });
}

// The name is appended as it stands: "Save" calls the handler "doHotKeySave".
void HotKeys::doHotKeyWithName(const std::string& name) {
  delegate_.runner().doAppleScriptWithFunction("doHotKey" + name, List{});
}

// Runs once, while localHotKeyMenu_ is still null. Of the seven standard menus the application's
// own and Edit stay, and AppHotKey is added behind them.
void HotKeys::addLocalMenu() {
  auto& items = mainMenu_->items;
  std::erase_if(items, [](const menus::MenuItem& item) {
    return std::find(std::begin(kTrimmedMenus), std::end(kTrimmedMenus), item.title) !=
           std::end(kTrimmedMenus);
  });
  for (auto& item : items) {
    if (item.title != "Edit" || !item.submenu) continue;
    std::erase_if(item.submenu->items, [](const menus::MenuItem& sub) {
      return std::find(std::begin(kTrimmedEditItems), std::end(kTrimmedEditItems), sub.title) !=
             std::end(kTrimmedEditItems);
    });
    break;
  }
  localHotKeyMenu_ = std::make_shared<menus::Menu>();
  localHotKeyMenu_->title = "AppHotKey";
  menus::MenuItem top;
  top.title = "AppHotKey";
  // The main menu and localHotKeyMenu_ share one Menu object, so items added or removed later show
  // in the main menu without further work.
  top.submenu = localHotKeyMenu_;
  mainMenu_->append(std::move(top));
}

void HotKeys::registerLocalHotKey(const List& records) {
  if (!localHotKeyMenu_) addLocalMenu();
  for (const Value& element : records)
    if (auto r = lowercasedRecord(element)) registerLocalOne(*r);
  // Published once after the whole list, since each call hands over the complete set again.
  publishKeyEquivalents();
}

void HotKeys::registerLocalOne(const Record& r) {
  auto name = nameOf(r);
  if (isDisabling(r)) {
    if (name) removeLocalOne(*name);
    return;
  }
  std::optional<std::string> keyEquivalent;
  if (const Value* v = r.find("keycode"))
    keyEquivalent = keyTables_.keyCodeToNSString(std::uint16_t(host::integerValue(*v)));
  // As in registerOne, a keychar overrides the keycode. Here an unknown text is not refused but
  // becomes the key equivalent itself.
  if (const Value* v = r.find("keychar")) {
    auto text = keyTextOf(*v);
    keyEquivalent =
        text ? std::optional(keyTables_.keyNameToNSStringForMenuItem(*text)) : std::nullopt;
  }
  if (!name || !keyEquivalent) return;
  menus::MenuItem item;
  // The id is what a press is traced back by, since several items may share a title and positions
  // shift with each insertion.
  item.id = menus::nextMenuItemId();
  item.title = *name;
  item.keyEquivalent = *keyEquivalent;
  // Unlike a global hot key, an item whose mask is 0 is still added.
  item.keyEquivalentModifierMask = menuModifiersOf(r.find("modifierkeylist"));
  // Newer items go on top.
  localHotKeyMenu_->items.insert(localHotKeyMenu_->items.begin(), std::move(item));
}

void HotKeys::removeLocalHotKey(const List& names) {
  // Before the first registration there is no menu, and both calls below dereference it.
  if (!localHotKeyMenu_) return;
  for (const Value& v : names)
    if (auto name = keyTextOf(v)) removeLocalOne(*name);
  publishKeyEquivalents();
}

// Removes the first match from the top. New items are put in front, so with equal names the newest
// goes first, the reverse of removeOne.
void HotKeys::removeLocalOne(const std::string& name) {
  auto& items = localHotKeyMenu_->items;
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const menus::MenuItem& i) { return i.title == name; });
  if (it != items.end()) items.erase(it);
}

void HotKeys::publishKeyEquivalents() {
  // The two vectors are filled in step, so the index reported for a press selects the id of the
  // item at the same place.
  std::vector<platform::KeyEquivalent> list;
  std::vector<std::uint64_t> ids;
  for (const auto& item : localHotKeyMenu_->items) {
    list.push_back({item.keyEquivalent, item.keyEquivalentModifierMask});
    ids.push_back(item.id);
  }
  // The callback owns its copy of the ids, which fits the list handed over with it even if the
  // menu changes before the next publication. With three items, index 0 is the newest.
  delegate_.desktop().keyEquivalents().setKeyEquivalents(std::move(list),
                                                         [this, ids](std::size_t index) {
                                                           if (index < ids.size())
                                                             hitLocalHotKey(ids[index]);
                                                         });
}

void HotKeys::hitLocalHotKey(std::uint64_t itemId) {
  if (!localHotKeyMenu_) return;
  const menus::MenuItem* item = localHotKeyMenu_->findItem(itemId);
  // The item can be gone by the time its press arrives.
  if (!item) return;
  // Copied because the handler may change the menu, and inserting or erasing items would leave the
  // pointer dangling.
  std::string title = item->title;
  delegate_.desktop().runLoop().postAndWait([&] { doLocalHotKeyWithName(title); });
}

void HotKeys::doLocalHotKeyWithName(const std::string& name) {
  delegate_.runner().doAppleScriptWithFunction("doAppHotKey" + name, List{});
}

}  // namespace lumetto::events
