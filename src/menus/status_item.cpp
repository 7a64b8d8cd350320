// The status item: its creation and removal, the result keys that shape it, its images,
// and the mouse actions that raise events.

#include <unicode/regex.h>

#include <algorithm>
#include <filesystem>

#include "host/quenby_app_delegate.h"
#include "menus/menu_bar.h"

namespace lumetto::menus {

using host::List;
using host::Record;
using host::Value;

namespace {

// Turns the keys of a result record into changes to one menu bar item. registerEffects binds each
// key to a lambda: some lambdas only store settings, others reach the item through
// statusItemWithLength, which creates it on first need, so a title, tooltip, image or menu can
// each be the first to bring it about. Stored settings are read later: the send-action mask when
// an item is created, the size limits when an image is set. Image references go through
// menuBarItemImage before they are sized and shown. In the other direction, clicks on the item
// become named events sent to the delegate.
std::optional<std::vector<std::string>> textList(const Value& v) {
  const List* l = v.list();
  // A value that is no list differs from a list without texts: nullopt makes the callers keep
  // their old setting, while an empty vector replaces it.
  if (!l) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& item : *l)
    if (const std::string* t = item.text()) out.push_back(*t);
  return out;
}

// Both spellings of an event map to the same bit, so giving both adds nothing; names outside the
// table are ignored and case matters. {"LeftMouseDown", "Periodic"} yields those two bits ORed
// together. A list with no known name yields 0, for which statusItemWithLength makes no
// sendActionOn call.
std::uint64_t sendActionMask(const std::vector<std::string>& names) {
  static const std::pair<const char*, std::uint64_t> kNames[] = {
      {"LeftMouseUp", platform::send_action::kLeftMouseUp},
      {"NSLeftMouseUpMask", platform::send_action::kLeftMouseUp},
      {"LeftMouseDown", platform::send_action::kLeftMouseDown},
      {"NSLeftMouseDownMask", platform::send_action::kLeftMouseDown},
      {"LeftMouseDragged", platform::send_action::kLeftMouseDragged},
      {"NSLeftMouseDraggedMask", platform::send_action::kLeftMouseDragged},
      {"Periodic", platform::send_action::kPeriodic},
      {"NSPeriodicMask", platform::send_action::kPeriodic},
  };
  std::uint64_t mask = 0;
  for (auto [name, bit] : kNames)
    if (std::find(names.begin(), names.end(), name) != names.end()) mask |= bit;
  return mask;
}

// The application name after the first "icon " to the end of its line, if any.
std::optional<std::string> iconApplicationName(const std::string& reference) {
  static const char* kPattern = "icon (.+)";
  UErrorCode status = U_ZERO_ERROR;
  // The matcher reads the input in place: it must outlive the matcher.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(reference);
  icu::RegexMatcher m(icu::UnicodeString::fromUTF8(kPattern), input, 0, status);
  // The pattern is searched for anywhere in the text, not matched against the whole, and "." stops
  // at a line end: "my icon Foo" yields "Foo". The status is tested again after find because the
  // search itself can fail.
  if (U_FAILURE(status) || !m.find(status) || U_FAILURE(status)) return std::nullopt;
  std::string out;
  m.group(1, status).toUTF8String(out);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

bool isImageURL(const std::string& s) {
  return s.rfind("http:", 0) == 0 || s.rfind("https:", 0) == 0 || s.rfind("file:", 0) == 0;
}

}  // namespace

// No length at all means a variable one. The two words are matched without regard to case; any
// other text, like a value that is not text, falls through to integerValue and becomes a fixed
// length.
double MenuBar::getMenuBarItemLength(const Value* length) {
  if (!length) return platform::kVariableStatusItemLength;
  if (const std::string* t = length->text()) {
    std::string l = host::lowercase(*t);
    if (l == "square") return platform::kSquareStatusItemLength;
    if (l == "variable") return platform::kVariableStatusItemLength;
  }
  return host::integerValue(*length);
}

// Create-or-get: the length and the send-action mask count only when the item is created here. An
// existing item comes back as it is, whatever length is passed, so a caller that needs the new
// length applied must remove the item first, as the priority path of setMenuBarItemImage does.
platform::StatusItem& MenuBar::statusItemWithLength(const Value* length) {
  if (statusItem) return *statusItem;
  platform::StatusItem& item = statusBar_.statusItemWithLength(getMenuBarItemLength(length));
  item.setHighlightMode(true);
  if (sendActionOnFlag != 0) item.sendActionOn(sendActionOnFlag);
  statusItem = &item;
  return item;
}

void MenuBar::removeStatusItem() {
  if (!statusItem) return;
  platform::StatusItem* item = statusItem;
  // The member is cleared before the status bar is called, so code that runs during the removal
  // already finds no item, and a second call returns early.
  statusItem = nullptr;
  statusBar_.removeStatusItem(*item);
}

void MenuBar::changeStatusItemRightMouseDownMethod() {
  statusBar_.installMouseButtonRouting();
}

void MenuBar::resetMenuBarItemImageMaxHeights() {
  // Both image heights start from the bar's own thickness, brought into the 32-bit range of the
  // settings. The max-height keys can override them afterwards, and calling this again discards
  // such overrides.
  auto h = host::saturateToInt32(delegate_.desktop().statusBar().thickness());
  menuBarItemImageMaxHeight = h;
  menuBarItemAlternateImageMaxHeight = h;
}

void MenuBar::clickStatusItem() {
  delegate_.doAppleScriptWithEvent("clickmenubaritem");
}
void MenuBar::doubleClickStatusItem() {
  delegate_.doAppleScriptWithEvent("doubleclickmenubaritem");
}

// Buttons count from 0 here but from 1 in the event names, hence the + 1: button 2 raises
// "button3clickmenubaritem". Button 1 has its own event, and button 0 raises nothing from here.
void MenuBar::statusItemMouseDown(int button) {
  if (button == 1)
    delegate_.doAppleScriptWithEvent("rightclickmenubaritem");
  else if (button >= 2)
    delegate_.doAppleScriptWithEvent("button" + std::to_string(button + 1) + "clickmenubaritem");
}

// Lookup order matters: a registered name wins over a file or URL of the same spelling, and the
// "icon ..." form is tried only after both. What is left goes to imageWithPathOrURL as an ordinary
// reference.
std::shared_ptr<platform::Image> MenuBar::menuBarItemImage(const std::string& reference) {
  auto named = images_.nameToImageDic.find(reference);
  if (named != images_.nameToImageDic.end()) return named->second;
  // A file that is there, or a URL, is what it says, even in a folder called "icon ...".
  std::string expanded = text::expandTildeInPath(reference);
  std::error_code ec;
  // The error code overload keeps exists from throwing; a path that can't be examined counts as
  // absent and goes on to the icon test. The tilde is expanded only for this check, and the loader
  // gets the reference as written.
  if (isImageURL(expanded) || std::filesystem::exists(expanded, ec))
    return images_.imageWithPathOrURL(reference);
  if (auto app = iconApplicationName(reference)) return images_.iconImageWithPath(*app);
  return images_.imageWithPathOrURL(reference);
}

void MenuBar::setMenuBarItemImage(const Value& value, const Record& result) {
  // Cleared before any early return, so a missing, unreadable or failed image never leaves the
  // flag set from an earlier record and the titles of this one are not skipped by mistake.
  imageSetWithPriority_ = false;
  if (value.isMissing()) return;
  auto reference = textReading(value);
  if (!reference) return;
  const Value* length = result.find("menubaritemlength");
  // Empty text is a request to take the image away, not a failure. The item itself stays, and is
  // even created if there was none.
  if (reference->empty()) {
    statusItemWithLength(length).setImage(nullptr);
    return;
  }
  auto image = menuBarItemImage(*reference);
  // An image that can't be had leaves the item, its old image and its menu untouched; this must
  // come before the priority path, which removes the item.
  if (!image) return;
  text::setSizeWithMaxWidth(*image, float(menuBarItemImageMaxWidth),
                            float(menuBarItemImageMaxHeight));
  if (!priorityToMenuBarItemImage) {
    statusItemWithLength(length).setImage(std::move(image));
    return;
  }
  // A fresh item shows only the image; the menu and the tooltip are carried over.
  std::shared_ptr<Menu> menu;
  std::string toolTip;
  if (statusItem) {
    // Both must be taken before removeStatusItem, which clears the pointer they are read through.
    // The shared pointer also keeps the menu alive while no item holds it.
    menu = statusItem->menu();
    toolTip = statusItem->toolTip();
    removeStatusItem();
  }
  // With the old item gone this creates a new one, so the record's length and the current
  // send-action mask take effect here.
  platform::StatusItem& item = statusItemWithLength(length);
  item.setImage(std::move(image));
  if (menu) item.setMenu(std::move(menu));
  if (!toolTip.empty()) item.setToolTip(toolTip);
  imageSetWithPriority_ = true;
}

// Follows the same rules as setMenuBarItemImage for missing, empty and failed references, but with
// its own size limits. It never replaces the item and does not touch the priority flag, so titles
// are still applied after it.
void MenuBar::setMenuBarItemAlternateImage(const Value& value, const Record& result) {
  if (value.isMissing()) return;
  auto reference = textReading(value);
  if (!reference) return;
  const Value* length = result.find("menubaritemlength");
  if (reference->empty()) {
    statusItemWithLength(length).setAlternateImage(nullptr);
    return;
  }
  auto image = menuBarItemImage(*reference);
  if (!image) return;
  text::setSizeWithMaxWidth(*image, float(menuBarItemAlternateImageMaxWidth),
                            float(menuBarItemAlternateImageMaxHeight));
  statusItemWithLength(length).setAlternateImage(std::move(image));
}

// The lambdas hold a bare this, so the menu bar must outlive the effects registered with the
// delegate's results.
void MenuBar::registerEffects() {
  auto& r = delegate_.results();
  // Only stores the mask; an item that already exists keeps its behaviour until it is removed and
  // created again.
  r.setEffect("sendactionon", [this](const Value& v, const Record&) {
    if (auto names = textList(v)) sendActionOnFlag = sendActionMask(*names);
  });
  r.setEffect("autoaddquitmenuitem",
              [this](const Value& v, const Record&) { isAddQuitMenuItem = host::flagValue(v); });
  // One lambda serves both the long and the short key. They write the same flag, so if a record
  // has both, the one run last decides.
  auto setLaunch = [this](const Value& v, const Record&) {
    isAddLaunchAutomaticallyOnLoginMenuItem = host::flagValue(v);
  };
  r.setEffect("autoaddlaunchautomaticallyonloginmenuitem", setLaunch);
  r.setEffect("autoaddlaunchonloginmenuitem", setLaunch);
  r.setEffect("autoaddquitmenuitemmenutype", [this](const Value& v, const Record&) {
    if (auto types = textList(v)) addQuitMenuItemMenuTypeArray = std::move(*types);
  });
  auto setLaunchTypes = [this](const Value& v, const Record&) {
    if (auto types = textList(v))
      addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray = std::move(*types);
  };
  r.setEffect("autoaddlaunchautomaticallyonloginmenuitemmenutype", setLaunchTypes);
  r.setEffect("autoaddlaunchonloginmenuitemmenutype", setLaunchTypes);
  r.setEffect("autoaddversionmenuitem",
              [this](const Value& v, const Record&) { isAddVersionMenuItem = host::flagValue(v); });
  r.setEffect("autoaddversionmenuitemmenutype", [this](const Value& v, const Record&) {
    if (auto types = textList(v)) addVersionMenuItemTypeArray = std::move(*types);
  });
  r.setEffect("menubaritemimagemaxwidth", [this](const Value& v, const Record&) {
    menuBarItemImageMaxWidth = host::integerValue(v);
  });
  r.setEffect("menubaritemimagemaxheight", [this](const Value& v, const Record&) {
    menuBarItemImageMaxHeight = host::integerValue(v);
  });
  r.setEffect("menubaritemalternateimagemaxwidth", [this](const Value& v, const Record&) {
    menuBarItemAlternateImageMaxWidth = host::integerValue(v);
  });
  r.setEffect("menubaritemalternateimagemaxheight", [this](const Value& v, const Record&) {
    menuBarItemAlternateImageMaxHeight = host::integerValue(v);
  });
  r.setEffect("removemenubaritem", [this](const Value& v, const Record&) {
    if (host::flagValue(v)) removeStatusItem();
  });
  r.setEffect("menubaritelength", [this](const Value& v, const Record&) {
    if (statusItem) statusItem->setLength(getMenuBarItemLength(&v));
  });
  r.setEffect("prioritytomenubaritemimage", [this](const Value& v, const Record&) {
    priorityToMenuBarItemImage = host::flagValue(v);
  });
  r.setEffect("menubaritemtooltip", [this](const Value& v, const Record& result) {
    if (v.isMissing()) return;
    if (auto t = textReading(v))
      statusItemWithLength(result.find("menubaritemlength")).setToolTip(*t);
  });
  r.setEffect("menubaritemimage",
              [this](const Value& v, const Record& result) { setMenuBarItemImage(v, result); });
  r.setEffect("menubaritemalternateimage", [this](const Value& v, const Record& result) {
    setMenuBarItemAlternateImage(v, result);
  });
  // The image key always runs before these when the record has it, so the flag is this record's.
  auto titlesSkipped = [this](const Record& result) {
    return imageSetWithPriority_ && result.find("menubaritemimage") != nullptr;
  };
  // The local titlesSkipped is captured by copy because the effect is called long after
  // registerEffects has returned. Its test for the image key matters too: the flag may still be
  // set from an earlier record that had an image when this one has only a title.
  r.setEffect("menubaritemtitle", [this, titlesSkipped](const Value& v, const Record& result) {
    if (titlesSkipped(result) || v.isMissing()) return;
    if (auto t = textReading(v))
      statusItemWithLength(result.find("menubaritemlength")).setTitle(*t);
  });
  r.setEffect("menubaritemhtmltitle", [this, titlesSkipped](const Value& v, const Record& result) {
    if (titlesSkipped(result) || v.isMissing()) return;
    auto html = textReading(v);
    if (!html) return;
    // Stays empty when the record has no base URL or one that can't be read as text; the title is
    // then set without a base.
    std::string base;
    if (const Value* b = result.find("menubaritemhtmltitlebaseurl"))
      if (auto t = textReading(*b)) base = *t;
    statusItemWithLength(result.find("menubaritemlength"))
        .setAttributedTitle(styledTextFromHTML(*html, base));
  });
  r.setEffect("menuitemlist", [this](const Value& v, const Record& result) {
    const List* list = v.list();
    if (!list) return;
    platform::StatusItem& item = statusItemWithLength(result.find("menubaritemlength"));
    // An empty list detaches the menu but keeps the item, whereas the popup and context menu keys
    // below ignore an empty list.
    if (list->empty()) {
      item.setMenu(nullptr);
      return;
    }
    auto menu = menuFromMenuRawTextArray(menuTextArray(*list), kMenuType);
    // The build may not remove the item, but keep to the item there is now.
    statusItemWithLength(result.find("menubaritemlength")).setMenu(std::move(menu));
  });
  r.setEffect("popupmenuitemlist", [this](const Value& v, const Record& result) {
    const List* list = v.list();
    if (!list || list->empty()) return;
    auto menu = menuFromMenuRawTextArray(menuTextArray(*list), kPopupMenuType);
    statusItemWithLength(result.find("menubaritemlength")).popUpStatusItemMenu(std::move(menu));
  });
  r.setEffect("contextmenuitemlist", [this](const Value& v, const Record&) {
    const List* list = v.list();
    if (!list || list->empty()) return;
    // The position is the one this menu's own text gave, taken now, not at showing time.
    CachedMenu entry = menuEntry(menuTextArray(*list), kContextMenuType);
    // The timer's id is known only once addTimer has returned, yet the callback needs it to strike
    // itself off the list. The shared slot solves this: the callback holds the slot, which is
    // filled right after. The menu entry is captured by value, so it lasts until the timer fires.
    auto id = std::make_shared<platform::TimerId>(0);
    *id = delegate_.desktop().runLoop().addTimer(platform::Seconds(0.1), false, [this, entry, id] {
      // Taken off before the menu is shown, so while it is open the list no longer names a timer
      // that has already fired.
      std::erase(contextMenuTimers_, *id);
      showContextMenu(entry.menu, entry.contextMenuX, entry.contextMenuY);
    });
    contextMenuTimers_.push_back(*id);
  });
}

}  // namespace lumetto::menus
