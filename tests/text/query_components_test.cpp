// Splitting URL queries into names and lists of values.
#include "text/query_components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/url_percent.h"

namespace lumetto::text {
namespace {

using host::List;
using host::Record;
using host::Value;

using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Builds the expected record. Each value goes into a List even when it stands alone, because
// queryComponents answers "b=2" as b with the list {"2"}, not as a bare text.
Record recordOf(const Pairs& pairs) {
  Record r;
  for (const auto& [name, values] : pairs) {
    List l;
    for (const auto& v : values) l.emplace_back(v);
    r.set(name, Value(std::move(l)));
  }
  return r;
}

TEST(QueryComponents, SplitsAndDecodes) {
  struct Case {
    const char* query;
    Pairs expected;
  };
  // A piece splits at its first "=", so "x=a=b" gives x the value "a=b". Empty pieces and a name
  // without "=" leave no entry, yet a lone "=" gives an empty name with an empty value.
  const Case cases[] = {
      {"a=1&b=2&a=3&c", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"", {}},
      {"&&=&", {{"", {""}}}},
      {"sig=YWJjZA==&x=a=b", {{"sig", {"YWJjZA=="}}, {"x", {"a=b"}}}},
      {"q=a+b%20c&n%C3%A4me=%E6%97%A5", {{"q", {"a b c"}}, {"näme", {"日"}}}},
      {"k=%2B+%26%3D", {{"k", {"+ &="}}}},
      // Escapes that are not UTF-8 keep their raw text; good neighbours still decode.
      {"k=%FF%C3%A4%C3", {{"k", {"%FFä%C3"}}}},
      {"k=%ED%A0%80", {{"k", {"%ED%A0%80"}}}},
      {"k=100%&j=%4&i=%zz", {{"k", {"100%"}}, {"j", {"%4"}}, {"i", {"%zz"}}}},
      {"A=1&a=2", {{"A", {"1"}}, {"a", {"2"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryComponents(c.query), recordOf(c.expected)) << c.query;
  }
}

TEST(QueryComponents, ManyNamesStayFast) {
  std::string query;
  for (int i = 0; i < 200000; ++i) query += "n" + std::to_string(i) + "=v&";
  // n7 already came near the start, so this repeat must find it among 200000 names and append "w"
  // after "v" without adding a name.
  query += "n7=w";
  Record r = queryComponents(query);
  ASSERT_EQ(r.size(), 200000u);
  EXPECT_EQ(*r.find("n7"), Value(List{Value("v"), Value("w")}));
}

// Decoding here is strict: one broken escape refuses the whole text, where queryComponents keeps
// "100%" as it stands. A plus sign also stays a plus instead of turning into a space.
TEST(PercentEscapes, StrictBytesAndComponentEncoding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"a%20b", "a b"},    {"%c3%A4", "\xC3\xA4"}, {"%FF", "\xFF"},       {"+", "+"},
      {"%", std::nullopt}, {"%2", std::nullopt},   {"%g0", std::nullopt}, {"ok%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecodedBytes(c.text), c.bytes) << c.text;
  EXPECT_EQ(percentEncodedBytes("a b/&ä-_.!~*'()%"), "a%20b%2F%26%C3%A4-_.!~*'()%25");
  EXPECT_EQ(percentEncodedBytes(";,/?:@&=+$#"), "%3B%2C%2F%3F%3A%40%26%3D%2B%24%23");
}

}  // namespace
}  // namespace lumetto::text
