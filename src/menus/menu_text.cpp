// The menu text builder: each text is tested against the directives in their fixed
// order and the first that matches decides; any other text makes an item.

#include "menus/menu_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <array>

#include "host/value.h"

namespace lumetto::menus {

namespace {

enum Directive {
  kPositionX,
  kPositionY,
  kImageMaxWidth,
  kImageMaxHeight,
  kFontSize,
  kBaseURL,
  kSubmenu,
  kEndSubmenu,
  kDisable,
  kState,
  kImage,
  kTag,
  kSeparator,
  kHTML,
  kTitle,  // not a directive: the title form of an item line
  kPatternCount,
};

// ICU patterns, anchored and case-sensitive; "(.+)" stops at the end of the first line.
constexpr std::array<const char*, kPatternCount> kPatterns = {
    R"(^---contextMenuPositionX (.+))",
    R"(^---contextMenuPositionY (.+))",
    R"(^---imageMaxWidth (.+))",
    R"(^---imageMaxHeight (.+))",
    R"(^---fontSize (.+))",
    R"(^---baseURL (.+))",
    R"(^---submenu)",
    R"(^---end submenu)",
    R"(^---disable)",
    R"(^---state (.+))",
    R"(^---(image|icon) (.+))",
    R"(^---tag (.+))",
    R"(^---separatorItem)",
    R"(^---html ((?:.|\n|\r)+))",
    R"(^---title ((?:.|\n|\r)+))",
};

// The literal start each pattern needs: a text without it cannot match, so the regular
// expression runs only where it can (and for its captures).
constexpr std::array<std::array<const char*, 2>, kPatternCount> kLiteralStarts = {{
    {"---contextMenuPositionX ", nullptr},
    {"---contextMenuPositionY ", nullptr},
    {"---imageMaxWidth ", nullptr},
    {"---imageMaxHeight ", nullptr},
    {"---fontSize ", nullptr},
    {"---baseURL ", nullptr},
    {"---submenu", nullptr},
    {"---end submenu", nullptr},
    {"---disable", nullptr},
    {"---state ", nullptr},
    {"---image ", "---icon "},
    {"---tag ", nullptr},
    {"---separatorItem", nullptr},
    {"---html ", nullptr},
    {"---title ", nullptr},
}};

bool startsWithDirectiveMark(const std::string& s) {
  return s.compare(0, 3, "---") == 0;
}

bool mayMatch(const std::string& s, int which) {
  for (const char* start : kLiteralStarts[which])
    if (start && s.compare(0, std::char_traits<char>::length(start), start) == 0) return true;
  return false;
}

}  // namespace

struct MenuTextBuilder::Patterns {
  std::array<std::unique_ptr<icu::RegexMatcher>, kPatternCount> matchers;
  // The text being tested, read by the matchers in place as UTF-8: captures are byte
  // ranges of it, so nothing is converted back and forth.
  const std::string* text = nullptr;
  UText utext = UTEXT_INITIALIZER;
  int current = -1;

  Patterns() {
    for (std::size_t i = 0; i < kPatternCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      matchers[i].reset(
          new icu::RegexMatcher(icu::UnicodeString::fromUTF8(kPatterns[i]), 0, status));
      if (U_FAILURE(status)) matchers[i].reset();
    }
  }
  ~Patterns() { utext_close(&utext); }

  void setText(const std::string& t) {
    text = &t;
    current = -1;
  }

  // Answers whether the pattern matches at the start of the text.
  bool match(int which) {
    if (!mayMatch(*text, which)) return false;
    icu::RegexMatcher* m = matchers[which].get();
    if (!m) return false;
    if (current < 0) {
      UErrorCode status = U_ZERO_ERROR;
      utext_openUTF8(&utext, text->data(), std::int64_t(text->size()), &status);
      if (U_FAILURE(status)) return false;
    }
    current = which;
    UErrorCode status = U_ZERO_ERROR;
    m->reset(&utext);
    bool found = m->lookingAt(status);
    return U_SUCCESS(status) && found;
  }

  std::string group(int which, int n) {
    UErrorCode status = U_ZERO_ERROR;
    std::int64_t start = matchers[which]->start64(n, status);
    std::int64_t end = matchers[which]->end64(n, status);
    if (U_FAILURE(status) || start < 0 || end < start || std::size_t(end) > text->size()) return {};
    return text->substr(std::size_t(start), std::size_t(end - start));
  }
};

MenuTextBuilder::MenuTextBuilder(text::ImageHelpers& images)
    : images_(images), patterns_(std::make_unique<Patterns>()) {}

MenuTextBuilder::~MenuTextBuilder() = default;

BuiltMenu MenuTextBuilder::menuWithArray(const std::vector<std::string>& texts) {
  BuiltMenu built;
  built.menu = std::make_shared<Menu>();
  // Front of the stack receives new items. Items are found by index: appending moves them.
  std::vector<Menu*> stack{built.menu.get()};
  Menu* currentMenu = nullptr;
  std::size_t currentIndex = 0;
  auto current = [&]() -> MenuItem* {
    return currentMenu ? &currentMenu->items[currentIndex] : nullptr;
  };
  std::int32_t imageMaxWidth = 0, imageMaxHeight = 0;
  std::string baseURL;
  Patterns& p = *patterns_;

  auto newItem = [&](std::string title) {
    MenuItem item;
    item.title = std::move(title);
    item.action = ItemAction::Choose;
    Menu* into = stack.back();
    into->append(std::move(item));
    currentMenu = into;
    currentIndex = into->items.size() - 1;
  };

  for (const std::string& text : texts) {
    // Every directive begins with three hyphens: other texts skip the patterns.
    if (!startsWithDirectiveMark(text)) {
      newItem(text);
      continue;
    }
    p.setText(text);
    int which = -1;
    for (int d = 0; d < kTitle; ++d)
      if (p.match(d)) {
        which = d;
        break;
      }
    MenuItem* item = current();
    switch (which) {
      case kPositionX:
        built.contextMenuX = p.group(which, 1);
        break;
      case kPositionY:
        built.contextMenuY = p.group(which, 1);
        break;
      case kImageMaxWidth:
        imageMaxWidth = host::integerValue(host::Value(p.group(which, 1)));
        break;
      case kImageMaxHeight:
        imageMaxHeight = host::integerValue(host::Value(p.group(which, 1)));
        break;
      case kFontSize:
        break;
      case kBaseURL:
        baseURL = p.group(which, 1);
        break;
      case kSubmenu:
        if (item) {
          item->submenu = std::make_shared<Menu>();
          stack.push_back(item->submenu.get());
        }
        break;
      case kEndSubmenu:
        // Without an open submenu there is nothing to close; the top level stays.
        if (stack.size() > 1) stack.pop_back();
        break;
      case kDisable:
        if (item) item->enabled = false;
        break;
      case kState:
        if (item) {
          std::string word = p.group(which, 1);
          if (word == "on" || word == "1" || word == "true")
            item->state = ItemState::On;
          else if (word == "mixed" || word == "-1")
            item->state = ItemState::Mixed;
        }
        break;
      case kImage:
        if (item) {
          std::string kind = p.group(which, 1);
          std::string ref = text::expandTildeInPath(p.group(which, 2));
          std::shared_ptr<platform::Image> image;
          if (kind == "icon")
            image = images_.iconImageWithPath(ref);
          else if (ref.rfind("http:", 0) == 0 || ref.rfind("https:", 0) == 0 ||
                   ref.rfind("file:", 0) == 0)
            image = images_.imageWithPathOrURL(ref);
          else if (ref.rfind("lmto:", 0) == 0) {
            auto it = images_.nameToImageDic.find(ref);
            if (it != images_.nameToImageDic.end()) image = it->second;
          } else
            image = images_.imageWithPathOrURL(ref);
          if (image) {
            text::setSizeWithMaxWidth(*image, float(imageMaxWidth), float(imageMaxHeight));
            item = current();
            item->image = std::move(image);
          }
        }
        break;
      case kTag:
        if (item) item->tag = host::integerValue(host::Value(p.group(which, 1)));
        break;
      case kSeparator:
        stack.back()->appendSeparator();
        break;
      case kHTML:
        if (item) item->styledTitle = styledTextFromHTML(p.group(which, 1), baseURL);
        break;
      default:
        newItem(p.match(kTitle) ? p.group(kTitle, 1) : text);
        break;
    }
  }
  return built;
}

}  // namespace lumetto::menus
