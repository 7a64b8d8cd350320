// The notification key, the entry text and the checkedDic rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor.h"
#include "core/notification.h"

namespace pellock {
namespace {

// An argument left out becomes std::nullopt, which entry_text prints as (null). make("n", "")
// instead gives an object that is present but empty, and the cases below depend on that
// difference.
Notification make(std::string name, std::optional<std::string> object = std::nullopt,
                  std::optional<std::string> info = std::nullopt) {
  return Notification{std::move(name), std::move(object), std::move(info)};
}

TEST(NotificationText, KeyAndEntry) {
  struct Case {
    Notification n;
    std::string key;
    std::string entry;
  };
  // The key is the name followed directly by the object, with no separator, so "n" and "o" give
  // "no"; userInfo never enters it. An entry ends with a blank line, two dashes and another blank
  // line.
  const std::vector<Case> cases = {
      {make("com.example.Ping"), "com.example.Ping",
       "name: com.example.Ping\nobject: (null)\nuserInfo: (null)\n\n--\n\n"},
      {make("com.example.Ping", "/a/b"), "com.example.Ping/a/b",
       "name: com.example.Ping\nobject: /a/b\nuserInfo: (null)\n\n--\n\n"},
      // An empty but present object still counts as an object.
      {make("n", ""), "n", "name: n\nobject: \nuserInfo: (null)\n\n--\n\n"},
      {make("n", "o", "{\n    k = v;\n}"), "no",
       "name: n\nobject: o\nuserInfo: {\n    k = v;\n}\n\n--\n\n"},
      // No printf underneath: format characters in the data stay as they are.
      {make("%@%s", "%n", "%d"), "%@%s%n", "name: %@%s\nobject: %n\nuserInfo: %d\n\n--\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notification_key(c.n), c.key) << c.n.name;
    EXPECT_EQ(entry_text(c.n), c.entry) << c.n.name;
  }
}

TEST(NotificationText, TruncateKeepsWholeCodePoints) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
    bool cut;
  };
  // The limit counts bytes. In "a" plus é the second character would end at byte 3, past the limit
  // of 2, so the cut falls back to just after "a". The last string is a single four-byte code
  // point, so a limit of 3 leaves nothing.
  const std::vector<Case> cases = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {"a\xC3\xA9", 2, "a", true},                            // é would be split
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC", true},  // €€
      {"\xF0\x9F\x98\x80", 3, "", true},
  };
  for (const Case& c : cases) {
    // truncate_utf8 shortens its argument in place and returns whether it cut anything, so it
    // needs a copy of the const case.
    std::string s = c.in;
    EXPECT_EQ(truncate_utf8(s, c.max), c.cut);
    EXPECT_EQ(s, c.out);
  }
  // 1 + 2 + 3 + 4 = 10 bytes, but four code points.
  EXPECT_EQ(utf8_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

// Records what the monitor appends.
struct Recorder {
  std::vector<std::string> texts;
  // The returned function holds this, so the Recorder must outlive the monitor; the tests declare
  // it first, so it is destroyed last.
  NotificationMonitor::AppendText sink() {
    return [this](std::string_view t) { texts.emplace_back(t); };
  }
};

TEST(CheckedDicRule, EachKeyOnceWhileDontPrintSame) {
  Recorder out;
  NotificationMonitor m(true, out.sink());
  m.receive(make("a.B", "/x"));
  m.receive(make("a.B", "/y"));  // same name, other object: shown
  m.receive(make("a.B", "/x"));  // repeat: not shown
  m.receive(make("a.B"));        // no object: keyed by the name alone, a new key
  m.receive(make("a.B"));
  m.receive(make("a.B/x"));  // collides with name+object, as the key rule implies
  ASSERT_EQ(out.texts.size(), 3u);
  EXPECT_EQ(out.texts[0], entry_text(make("a.B", "/x")));
  EXPECT_EQ(out.texts[1], entry_text(make("a.B", "/y")));
  EXPECT_EQ(out.texts[2], entry_text(make("a.B")));
  EXPECT_EQ(m.checked_dic().size(), 3u);
  EXPECT_TRUE(m.checked_dic().contains("a.B/x"));
  EXPECT_TRUE(m.checked_dic().contains("a.B/y"));
  EXPECT_TRUE(m.checked_dic().contains("a.B"));
}

TEST(CheckedDicRule, RepeatsShownInFullWhenOff) {
  Recorder out;
  NotificationMonitor m(false, out.sink());
  m.receive(make("a.B", "/x", "first"));
  // Taken after the first notification: if a repeat were charged again, the byte total would show
  // it even while the key count stayed at 1.
  const std::size_t bytes = m.checked_dic().bytes();
  m.receive(make("a.B", "/x", "second"));
  m.receive(make("a.B", "/x", "second"));
  ASSERT_EQ(out.texts.size(), 3u);
  EXPECT_EQ(out.texts[1], entry_text(make("a.B", "/x", "second")));
  EXPECT_EQ(out.texts[2], out.texts[1]);
  // The repeats leave checkedDic as it was.
  EXPECT_EQ(m.checked_dic().size(), 1u);
  EXPECT_EQ(m.checked_dic().bytes(), bytes);
}

TEST(CheckedDicRule, BoundForgetsOldestAndSaysSo) {
  // The names made below are exactly 10 bytes long, so a bound of 8 * kKeyCost holds eight of
  // these keys and no more.
  constexpr std::size_t kKeyCost = 10 + CheckedDic::kOverheadPerKey;
  Recorder out;
  NotificationMonitor m(true, out.sink(), 8 * kKeyCost);
  auto name = [](int i) {
    std::string s = "key." + std::to_string(i);
    // Pads with underscores, so "key.0" becomes "key.0_____" and each key costs the same.
    s.resize(10, '_');
    return s;
  };
  for (int i = 0; i < 8; ++i) m.receive(make(name(i)));
  EXPECT_EQ(out.texts.size(), 8u);
  EXPECT_EQ(m.checked_dic().size(), 8u);

  // Nine costs against a bound of eight. Three quarters of the bound is six, so keys 0 to 2 go and
  // 3 to 8 stay. The notice is appended before the entry itself, which takes texts from 8 to 10.
  m.receive(make(name(8)));  // over the bound: down to three quarters
  ASSERT_EQ(out.texts.size(), 10u);
  EXPECT_NE(out.texts[8].find("forgot the 3 oldest"), std::string::npos) << out.texts[8];
  EXPECT_EQ(out.texts[9], entry_text(make(name(8))));
  EXPECT_EQ(m.checked_dic().size(), 6u);
  EXPECT_LE(m.checked_dic().bytes(), m.checked_dic().max_bytes());
  EXPECT_FALSE(m.checked_dic().contains(name(0)));
  EXPECT_TRUE(m.checked_dic().contains(name(3)));

  m.receive(make(name(3)));  // still remembered
  EXPECT_EQ(out.texts.size(), 10u);
  m.receive(make(name(0)));  // forgotten, so shown again
  EXPECT_EQ(out.texts.back(), entry_text(make(name(0))));
}

TEST(CheckedDicRule, KeyLargerThanTheBoundIsKept) {
  CheckedDic dic(CheckedDic::kDefaultCapacity, 100);
  EXPECT_EQ(dic.insert("small"), 0u);
  // insert returns how many older keys it forgot. This key exceeds the bound of 100 on its own,
  // yet only "small" goes: the key just added is never the one dropped.
  EXPECT_EQ(dic.insert(std::string(500, 'x')), 1u);
  EXPECT_TRUE(dic.contains(std::string(500, 'x')));
  EXPECT_EQ(dic.size(), 1u);
}

}  // namespace
}  // namespace pellock
