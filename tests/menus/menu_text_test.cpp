// The menu text grammar: every directive, in its order, and the odd lines around them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "menus/menu_text.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::menus {
namespace {

// One line per menu, readable by eye: items by title, "-" for a separator,
// (on|mixed, disabled, tag N, image WxH, html TEXT) after a title, {...} for a submenu.
std::string outline(const Menu& menu) {
  std::string out;
  bool first = true;
  for (const auto& item : menu.items) {
    // The space goes in front of an item, and `first` is cleared before the separator's
    // `continue`, so a separator at the head is spaced like a titled item: "- A{B -}".
    if (!first) out += " ";
    first = false;
    if (item.separator) {
      out += "-";
      continue;
    }
    out += item.title;
    std::vector<std::string> marks;
    if (item.state == ItemState::On) marks.push_back("on");
    if (item.state == ItemState::Mixed) marks.push_back("mixed");
    if (!item.enabled) marks.push_back("disabled");
    // Tag 0 counts as no tag, so a case cannot tell "---tag x" from a line that was never there;
    // both give a bare title.
    if (item.tag != 0) marks.push_back("tag " + std::to_string(item.tag));
    if (item.image)
      marks.push_back("image " + std::to_string(int(item.image->width)) + "x" +
                      std::to_string(int(item.image->height)));
    if (item.styledTitle) marks.push_back("html " + item.styledTitle->plainText());
    if (!marks.empty()) {
      out += "(";
      for (std::size_t i = 0; i < marks.size(); ++i) out += (i ? "," : "") + marks[i];
      out += ")";
    }
    // The submenu follows the marks of its own item, as in "A(on){B}", and the recursion gives
    // each level its own `first`. An empty submenu would still show, as "{}".
    if (item.submenu) out += "{" + outline(*item.submenu) + "}";
  }
  return out;
}

struct GrammarCase {
  std::vector<std::string> texts;
  std::string expected;
};

class MenuTextGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(MenuTextGrammar, BuildsTheTree) {
  // Declared ahead of the helpers and the builder, which are made from it, so that it is destroyed
  // after them.
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  auto lmto = std::make_shared<platform::Image>();
  lmto->width = 64;
  lmto->height = 32;
  // Storing the image under its name lets "---image lmto:chart" resolve without a file. Each case
  // needs a fresh 64x32 image, because a size limit changes the stored object itself and would
  // otherwise leak into the next case.
  images.nameToImageDic["lmto:chart"] = lmto;
  MenuTextBuilder builder(images);
  EXPECT_EQ(outline(*builder.menuWithArray(GetParam().texts).menu), GetParam().expected);
}

// Directives act on the current item, so those ahead of any item change nothing, while image
// limits given early hold for later images: a width limit of 16 turns 64x32 into 16x8, a quarter
// on both sides. Words are matched exactly: "on" and "true" switch on, "mixed" and "-1" give
// mixed, but "On" and "1" leave the item off. A tag too large for an int ends at the largest one,
// so 3000000000 becomes 2147483647. Only "---title" keeps text after a newline; "---state
// on\nmore" still reads as "on".
INSTANTIATE_TEST_SUITE_P(
    Directives, MenuTextGrammar,
    ::testing::Values(
        GrammarCase{{"Open", "---state on", "---tag 7", "Close", "---disable"},
                    "Open(on,tag 7) Close(disabled)"},
        GrammarCase{{"---title ---x"}, "---x"}, GrammarCase{{"---title two\nlines"}, "two\nlines"},
        GrammarCase{{"---titlex"}, "---titlex"},
        GrammarCase{{"A", "---submenu", "B", "C", "---end submenu", "D"}, "A{B C} D"},
        // After a submenu closes, the current item is still the last one inside it.
        GrammarCase{{"A", "---submenu", "B", "---end submenu", "---tag 5", "D"}, "A{B(tag 5)} D"},
        GrammarCase{{"A", "---submenu", "B", "---end submenu", "---submenu", "C"}, "A{B{C}}"},
        GrammarCase{{"---end submenu", "A", "---end submenu", "B"}, "A B"},
        GrammarCase{{"A", "---submenu", "B", "---end submenu", "---end submenu", "C"}, "A{B} C"},
        GrammarCase{{"A", "---state On"}, "A"},
        GrammarCase{{"A", "---state mixed", "B", "---state -1", "C", "---state true", "D",
                     "---state 1", "E", "---state off", "F", "---state on\nmore"},
                    "A(mixed) B(mixed) C(on) D(on) E F(on)"},
        GrammarCase{{"---fontSize 12", "---baseURL http://x/", "---imageMaxWidth 9"}, ""},
        GrammarCase{{"---disable", "---tag 3", "---state on", "---html <b>x</b>", "A"}, "A"},
        GrammarCase{{"A", "---tag x", "B", "---tag -12", "C", "---tag 3000000000"},
                    "A B(tag -12) C(tag 2147483647)"},
        GrammarCase{{"---tagless", "---disabled"}, "---tagless(disabled)"},
        GrammarCase{{"A", "---separatorItem", "---separatorItem", "B"}, "A - - B"},
        GrammarCase{{"---separatorItem", "A", "---submenu", "B", "---separatorItem"}, "- A{B -}"},
        GrammarCase{{"A", "---html <b>Bold</b> and <i>it</i>"}, "A(html Bold and it)"},
        GrammarCase{{"---contextMenuPositionX center", "---contextMenuPositionY 12", "A"}, "A"},
        GrammarCase{{"A", "---image lmto:chart", "B", "---image lmto:none"}, "A(image 64x32) B"},
        GrammarCase{{"---imageMaxWidth 16", "A", "---image lmto:chart"}, "A(image 16x8)"},
        GrammarCase{{"---imageMaxHeight 16", "A", "---icon TextEdit"}, "A(image 16x16)"},
        GrammarCase{{"A", "---icon NoSuchApp", "B", "---image /no/such/file.png"}, "A B"},
        GrammarCase{{"", "---", "-- x"}, " --- -- x"}));

// Position texts are handed back unparsed, cut at the first newline: "12 px\nx" comes back as "12
// px", with no number made of it.
TEST(MenuText, KeepsTheContextMenuPositionTextsOfItsOwnBuild) {
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  MenuTextBuilder builder(images);
  auto built = builder.menuWithArray(
      {"---contextMenuPositionX center", "---contextMenuPositionY 12 px\nx", "A"});
  EXPECT_EQ(built.contextMenuX, "center");
  EXPECT_EQ(built.contextMenuY, "12 px");
  // The same builder is used again on purpose: positions left over from the first build would show
  // up here, where no directive sets them.
  auto plain = builder.menuWithArray({"A"});
  EXPECT_EQ(plain.contextMenuX, "");
  EXPECT_EQ(plain.contextMenuY, "");
}

// The limit is applied to the shared image, not to a copy. With a width limit of 32, 64x32 is
// halved to 32x16, and whoever looks the name up later gets the smaller size too.
TEST(MenuText, AnImageStoredByNameKeepsTheSizeAMenuGaveIt) {
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  auto chart = std::make_shared<platform::Image>();
  chart->width = 64;
  chart->height = 32;
  images.nameToImageDic["lmto:chart"] = chart;
  MenuTextBuilder builder(images);
  auto built = builder.menuWithArray({"---imageMaxWidth 32", "A", "---image lmto:chart"});
  // Compares pointers: the item must hold the very object that was put in the dictionary, which is
  // why the new size can be read from `chart` below.
  EXPECT_EQ(built.menu->items[0].image, chart);
  EXPECT_EQ(chart->width, 32);
  EXPECT_EQ(chart->height, 16);
}

TEST(MenuText, ItemIdsAreUniqueAcrossTheTree) {
  platform::sim::SimDesktop desktop;
  text::ImageHelpers images(desktop.images(), desktop.workspace());
  MenuTextBuilder builder(images);
  auto built = builder.menuWithArray(
      {"A", "---submenu", "B", "---separatorItem", "C", "---end submenu", "D"});
  std::vector<std::uint64_t> ids;
  // A lambda cannot name itself, so it receives itself as `self`. The written `-> void` is needed
  // because a deduced return type would not be known yet at the recursive call.
  auto collect = [&](auto& self, const Menu& m) -> void {
    for (const auto& item : m.items) {
      ids.push_back(item.id);
      if (item.submenu) self(self, *item.submenu);
    }
  };
  collect(collect, *built.menu);
  // `adjacent_find` sees only neighbours, so equal ids must be brought together first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // No item may have id 0, separators included, since they are collected like the rest.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
  // After the sort the last id is the largest. That it belongs to "D" shows that ids keep rising
  // through the submenu and on into the items after it, rather than starting again at each level.
  EXPECT_EQ(built.menu->findItem(ids.back())->title, "D");
}

}  // namespace
}  // namespace lumetto::menus
