// HTML titles read into styled text.

#include <gtest/gtest.h>

#include "menus/styled_text.h"

namespace lumetto::menus {
namespace {

// A run as "text[b,i,u,#color,size]", only the marks that are set.
std::string describe(const StyledText& t) {
  std::string out;
  for (const auto& r : t.runs) {
    // Runs are parted by "|", so a case also pins where one run ends and the next begins, not only
    // the joined text.
    if (!out.empty()) out += "|";
    out += r.text;
    std::string marks;
    auto add = [&](const std::string& m) { marks += (marks.empty() ? "" : ",") + m; };
    if (r.bold) add("b");
    if (r.italic) add("i");
    if (r.underline) add("u");
    if (!r.color.empty()) add(r.color);
    // The size is optional and is shown only when the HTML set one; it is cut to a whole number.
    if (r.fontSize) add(std::to_string(int(*r.fontSize)));
    if (!marks.empty()) out += "[" + marks + "]";
  }
  return out;
}

struct HtmlCase {
  std::string html;
  std::string expected;
};

class StyledTitles : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(StyledTitles, ReadsTheStyles) {
  EXPECT_EQ(describe(styledTextFromHTML(GetParam().html)), GetParam().expected);
}

// Values are brought to one form: "#0A0" doubles each digit to #00aa00, and in rgb(1, 2, 300) the
// 300 is held at 255, giving #0102ff. A style that cannot be read is dropped and its text kept.
// Breaks and paragraphs give a newline between lines but none at the end, and runs of white space
// become one space.
INSTANTIATE_TEST_SUITE_P(
    Html, StyledTitles,
    ::testing::Values(
        HtmlCase{"plain", "plain"}, HtmlCase{"<b>Bold</b> text", "Bold[b]| text"},
        HtmlCase{"<strong><em>both</em></strong>", "both[b,i]"},
        HtmlCase{"<u>under</u>", "under[u]"},
        HtmlCase{"<font color=\"red\">red</font>", "red[#ff0000]"},
        HtmlCase{"<span style=\"color: #0A0; font-size: 18px; font-weight: bold\">x</span>",
                 "x[b,#00aa00,18]"},
        HtmlCase{"<span style=\"color: rgb(1, 2, 300)\">x</span>", "x[#0102ff]"},
        HtmlCase{"<span style=\"color: nonsense; font-size: huge\">x</span>", "x"},
        HtmlCase{"<font size=\"7\">big</font>", "big[48]"},
        HtmlCase{"line one<br>line two", "line one\nline two"},
        HtmlCase{"<p>first</p><p>second</p>", "first\nsecond"},
        HtmlCase{"  spaced \n\t out  ", "spaced out"},
        HtmlCase{"<script>alert(1)</script><style>b{}</style>shown", "shown"},
        HtmlCase{"a &amp; b &lt;c&gt; &#x263A;", "a & b <c> \u263A"},
        HtmlCase{"<b>unclosed <i>tags", "unclosed[b]| tags[b,i]"},
        HtmlCase{"<img src=\"http://example.invalid/x.png\">", ""}, HtmlCase{"", ""}));

TEST(StyledTitles, LeavesBrokenInputReadable) {
  // Bytes that are not UTF-8, stray brackets and closing tags with no opening. Only some text has
  // to survive; what exactly is left open.
  std::string broken = "<b>\xff\xfe<<<>>>&&&;;</i></b></p>";
  auto t = styledTextFromHTML(broken);
  EXPECT_FALSE(t.plainText().empty());
  // The spans are never closed, so `depth` is the real nesting at the point where "deep" stands.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<span>";
    return s + "deep";
  };
  // 200 levels must still be read in full; the far deeper input after it only has to return, and
  // its result is not looked at.
  EXPECT_EQ(styledTextFromHTML(nested(200)).plainText(), "deep");
  // Past the reader's depth limit the text is dropped, never the process.
  styledTextFromHTML(nested(100000));
}

}  // namespace
}  // namespace lumetto::menus
