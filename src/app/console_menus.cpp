// Status item commands of the headless console.

#include "app/console_menus.h"

#include <charconv>

namespace lumetto::app {

using nlohmann::json;

namespace {

// Drives the simulated status item from the console and prints its menus as JSON. The click,
// choose and close-menu commands hand their request to the status bar, which answers with an error
// text; an empty text means success, and the command then prints nothing itself. menuJson walks a
// menu recursively, and the menu command and both state parts use it, so a menu looks the same
// wherever it is printed. The handlers keep references to the status bar and the console, which
// must outlive them.
const char* stateName(menus::ItemState s) {
  switch (s) {
    case menus::ItemState::On:
      return "on";
    case menus::ItemState::Mixed:
      return "mixed";
    case menus::ItemState::Off:
      break;
  }
  return "off";
}

// Describes the image by source and size, without its pixels; a missing image becomes null.
json imageJson(const std::shared_ptr<platform::Image>& image) {
  if (!image) return nullptr;
  return {{"source", image->source}, {"width", image->width}, {"height", image->height}};
}

json styledJson(const std::optional<menus::StyledText>& styled) {
  if (!styled) return nullptr;
  json runs = json::array();
  // An empty color and an unset font size both become null, so a reader can tell that the run sets
  // neither.
  for (const auto& r : styled->runs)
    runs.push_back({{"text", r.text},
                    {"bold", r.bold},
                    {"italic", r.italic},
                    {"underline", r.underline},
                    {"color", r.color.empty() ? json(nullptr) : json(r.color)},
                    {"fontSize", r.fontSize ? json(*r.fontSize) : json(nullptr)}});
  return {{"text", styled->plainText()}, {"runs", runs}};
}

json lengthJson(double length) {
  // The variable and square lengths are marker constants, not widths, so they are tested before
  // the number is printed as it is.
  if (length == platform::kVariableStatusItemLength) return "variable";
  if (length == platform::kSquareStatusItemLength) return "square";
  return length;
}

// The menu pointer is followed without a check, so an OpenMenu must hold a menu whenever the
// optional has a value.
json openMenuJson(const std::optional<platform::sim::OpenMenu>& open) {
  if (!open) return nullptr;
  return {{"type", open->type},
          {"x", open->position.x},
          {"y", open->position.y},
          {"menu", menuJson(*open->menu)}};
}

// "left", "right", "middle" or the desktop's button number (0 left, 1 right, 2 middle ...).
std::optional<int> buttonNumber(const std::string& word) {
  if (word == "left") return 0;
  if (word == "right") return 1;
  if (word == "middle") return 2;
  int n = -1;
  auto r = std::from_chars(word.data(), word.data() + word.size(), n);
  // Refuses an empty word, trailing text such as "1x" and numbers outside 0 to 31.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size() || n < 0 || n > 31)
    return std::nullopt;
  return n;
}

}  // namespace

// Recursion ends at items without a submenu, so the menus must form a tree: one that contained
// itself would never finish.
json menuJson(const menus::Menu& menu) {
  json items = json::array();
  for (const auto& item : menu.items) {
    json j = {{"title", item.title},
              {"state", stateName(item.state)},
              {"tag", item.tag},
              {"enabled", item.enabled},
              {"separator", item.separator},
              {"submenu", item.submenu ? menuJson(*item.submenu) : json(nullptr)}};
    // These two keys appear only when set, unlike "submenu", which is printed as null. A reader
    // must accept their absence.
    if (item.styledTitle) j["styledTitle"] = styledJson(item.styledTitle);
    if (item.image) j["image"] = imageJson(item.image);
    items.push_back(std::move(j));
  }
  return items;
}

json statusItemJson(const platform::sim::SimStatusItem& item) {
  auto menu = item.menu();
  return {{"title", item.title},
          {"styledTitle", styledJson(item.styledTitle)},
          {"image", imageJson(item.image)},
          {"alternateImage", imageJson(item.alternateImage)},
          {"tooltip", item.toolTip()},
          {"length", lengthJson(item.length)},
          {"sendActionOn", item.sendActionMask},
          {"menu", menu ? menuJson(*menu) : json(nullptr)}};
}

void addMenusConsole(Console& console, platform::sim::SimDesktop& desktop,
                     host::QuenbyAppDelegate&) {
  auto& bar = desktop.simStatusBar();
  auto fail = [&console](const std::string& message) {
    console.emit({{"type", "error"}, {"message", message}});
  };
  console.addCommand(
      "click", "click [left|right|middle|BUTTON] [COUNT]",
      [&bar, fail](const std::vector<std::string>& args) {
        // Without arguments this is one left click. A single number is taken as the button, so
        // "click 2" is one middle click, while "click right 2" is a right double click.
        int button = 0, count = 1;
        if (args.size() > 2) return fail("usage: click [left|right|middle|BUTTON] [COUNT]");
        if (!args.empty()) {
          auto b = buttonNumber(args[0]);
          if (!b) return fail("click: not a mouse button: " + args[0]);
          button = *b;
        }
        if (args.size() == 2) {
          const std::string& c = args[1];
          auto r = std::from_chars(c.data(), c.data() + c.size(), count);
          if (r.ec != std::errc() || r.ptr != c.data() + c.size() || count < 1 || count > 100)
            return fail("click: not a click count: " + c);
        }
        if (auto error = bar.click(button, count); !error.empty()) fail("click: " + error);
      });
  console.addCommand("menu", "menu", [&bar, &console](const std::vector<std::string>&) {
    json j = {{"type", "menu"}};
    // An open menu takes precedence over the one attached to the item. With nothing open, "open"
    // is null and "menu" still shows the attached menu, or null if there is no item or no menu.
    if (const auto& open = bar.openMenu()) {
      j["open"] = open->type;
      j["menu"] = menuJson(*open->menu);
    } else {
      j["open"] = nullptr;
      auto* item = bar.item();
      auto menu = item ? item->menu() : nullptr;
      j["menu"] = menu ? menuJson(*menu) : json(nullptr);
    }
    console.emit(j);
  });
  console.addCommand("choose", "choose TITLE[/TITLE...]",
                     [&bar, fail](const std::vector<std::string>& args) {
                       if (args.empty()) return fail("usage: choose TITLE[/TITLE...]");
                       // A title with spaces arrives as several arguments. "File/Open" and
                       // "Recent" are joined back into "File/Open Recent", with one space at each
                       // joint.
                       std::string path = args[0];
                       for (std::size_t i = 1; i < args.size(); ++i) path += " " + args[i];
                       if (auto error = bar.choose(path); !error.empty()) fail("choose: " + error);
                     });
  console.addCommand("close-menu", "close-menu", [&bar, fail](const std::vector<std::string>&) {
    if (auto error = bar.closeMenu(); !error.empty()) fail("close-menu: " + error);
  });
  console.addStatePart([&bar](json& j) {
    // The item is looked up each time the state is printed, since it may not exist yet or may be
    // gone.
    j["statusItem"] = bar.item() ? statusItemJson(*bar.item()) : json(nullptr);
    j["openMenu"] = openMenuJson(bar.openMenu());
  });
}

}  // namespace lumetto::app
