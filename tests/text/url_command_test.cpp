// The URL and encoding command: percent escapes in each encoding, HTML escapes, URLs.
#include "text/url_command.h"

#include <gtest/gtest.h>

#include "text/encoding.h"

namespace lumetto::host {
// Failures show values as scripts would see them.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace lumetto::host

namespace lumetto::text {
namespace {

using host::List;
using host::Record;
using host::Value;

Value url(List args) {
  return urlUtil(args);
}

TEST(URLCommand, EncodesAndDecodesComponents) {
  struct Case {
    const char* sub;
    const char* subject;
    Value encoding;
    Value expected;
  };
  const Case cases[] = {
      {"encodeuricomponent", "a b/&ä-_.!~*'()", Value::missing(), "a%20b%2F%26%C3%A4-_.!~*'()"},
      {"encodeuricomponent", ";,/?:@&=+$#", "", "%3B%2C%2F%3F%3A%40%26%3D%2B%24%23"},
      {"EncodeURIComponent", "日本", "SJIS", "%93%FA%96%7B"},
      {"encodeuricomponent", "日本", "euc-jp", "%C6%FC%CB%DC"},
      {"encodeuricomponent", "日本", "jis", "%46%7C%4B%5C"},
      {"encodeuricomponent", "a日", "jis", "a%46%7C"},
      {"encodeuricomponent", "a b", "jis", Value::missing()},
      {"encodeuricomponent", "〜−", "shift_jis", "%81%60%81%7C"},
      {"encodeuricomponent", "～－", "shift_jis", "%81%60%81%7C"},
      {"encodeuricomponent", "〜", "eucjp", "%A1%C1"},
      {"encodeuricomponent", "①", "sjis", "%87%40"},
      {"encodeuricomponent", "é", "sjis", Value::missing()},
      {"encodeuricomponent", "a ä", "unicode", "a%FF%FE%20%00%E4%00"},
      {"encodeuricomponent", "😀", "utf16", "%FF%FE%3D%D8%00%DE"},
      {"encodeuricomponent", "a", "latin-9", Value::missing()},
      {"decodeuricomponent", "a+b%20c", "", "a b c"},
      {"decodeuricomponent", "%C3%A4%2B", "utf-8", "ä+"},
      {"decodeuricomponent", "%C3", "", Value::missing()},
      {"decodeuricomponent", "100%", "", Value::missing()},
      {"decodeuricomponent", "%zz", "", Value::missing()},
      {"decodeuricomponent", "%93%FA%96%7B", "sjis", "日本"},
      {"decodeuricomponent", "%81%60%81%7C", "sjis", "〜−"},
      {"decodeuricomponent", "%A1%C1%A1%DD", "euc_jp", "〜−"},
      {"decodeuricomponent", "%81", "sjis", Value::missing()},
      {"decodeuricomponent", "%46%7Cx", "jis", "日x"},
      {"decodeuricomponent", "%46", "jis", Value::missing()},
      {"decodeuricomponent", "%C6%FC", "jis", Value::missing()},
      {"decodeuricomponent", "a%FF%FE%20%00%E4%00", "unicode", "a ä"},
      {"decodeuricomponent", "%FE%FF%00%E4", "utf16", "ä"},
      {"decodeuricomponent", "%E4%00", "utf16", "ä"},
      {"decodeuricomponent", "%00%D8", "utf16", Value::missing()},
      {"decodeuricomponent", "%E4", "utf16", Value::missing()},
      {"decodeuricomponent", "abc", "no such encoding", Value::missing()},
      {"htmlspecialchars", "<a href=\"x\">Tom's &lt;</a>", Value::missing(),
       "&lt;a href=&quot;x&quot;&gt;Tom&#039;s &amp;lt;&lt;/a&gt;"},
      {"decodehtmlspecialchars", "&amp;lt; &quot;&#039;&lt;&gt; &#39; &nbsp;", Value::missing(),
       "&lt; \"'<> &#39; &nbsp;"},
      {"whatever", "x", Value::missing(), Value::missing()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url({c.sub, c.subject, c.encoding}), c.expected) << c.sub << " " << c.subject;
  }
}

TEST(URLCommand, JapaneseTextRoundTrips) {
  const char* typed = "〜−‖¢£¬―ー①Ⅰ㈱髙ｱ\\~ 日本語";
  for (auto e : {TextEncoding::ShiftJIS, TextEncoding::EUCJP}) {
    auto bytes = encodeText(typed, e);
    ASSERT_TRUE(bytes) << int(e);
    EXPECT_EQ(decodeBytes(*bytes, e), std::optional<std::string>(typed)) << int(e);
  }
  auto raw = encodeText("〜日本語", TextEncoding::JIS);
  ASSERT_TRUE(raw);
  EXPECT_EQ(decodeBytes(*raw, TextEncoding::JIS), std::optional<std::string>("〜日本語"));
}

TEST(URLCommand, ParsesURLsIntoRecords) {
  host::setSetObjectNullValue(Value::missing());  // as start-up sets it
  Value v =
      url({"parseurl",
           "https://ann:se%20cret@Example.com:8443/a/b%20c/file.tar.gz;v=1?a=1&b=2&a=3&c#top"});
  const Record* r = v.record();
  ASSERT_TRUE(r);
  const std::pair<const char*, Value> expected[] = {
      {"absoluteString",
       "https://ann:se%20cret@Example.com:8443/a/b%20c/file.tar.gz;v=1?a=1&b=2&a=3&c#top"},
      {"baseURL", Value::missing()},
      {"fragment", "top"},
      {"host", "Example.com"},
      {"lastPathComponent", "file.tar.gz"},
      {"parameterString", "v=1"},
      {"password", "se cret"},
      {"path", "/a/b c/file.tar.gz"},
      {"pathComponents", Value(List{"/", "a", "b c", "file.tar.gz"})},
      {"pathExtension", "gz"},
      {"port", Value::integer(8443)},
      {"query", "a=1&b=2&a=3&c"},
      {"resourceSpecifier",
       "//ann:se%20cret@Example.com:8443/a/b%20c/file.tar.gz;v=1?a=1&b=2&a=3&c#top"},
      {"scheme", "https"},
      {"user", "ann"},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(r->find(key)) << key;
    EXPECT_EQ(*r->find(key), value) << key;
  }
  Record query;
  query.set("a", Value(List{"1", "3"}));
  query.set("b", Value(List{"2"}));
  EXPECT_EQ(*r->find("queryRecord"), Value(query));
  ASSERT_EQ(r->size(), 20u);
  EXPECT_EQ(r->entries().back().first.text, "URL");

  Value plain = url({"parseurl", "http://example.com/dir/"});
  const Record* p = plain.record();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->find("path"), "/dir");
  EXPECT_EQ(*p->find("query"), Value::missing());
  EXPECT_EQ(*p->find("queryRecord"), Value::missing());
  EXPECT_EQ(*p->find("port"), Value::missing());
  EXPECT_EQ(*p->find("user"), Value::missing());

  for (const char* bad : {"", "http://exa mple.com/", "http://x/ä", "a%zz", "http://h:port/",
                          "a#b#c", "http://[::1/"}) {
    EXPECT_EQ(url({"parseurl", bad}), Value::missing()) << bad;
  }
  Value ipv6 = url({"parseurl", "http://[::1]:80"});
  ASSERT_TRUE(ipv6.record());
  EXPECT_EQ(*ipv6.record()->find("host"), "::1");
}

}  // namespace
}  // namespace lumetto::text
