// The view's bound: the edits BoundedLog asks for, applied to a mirror the way the text view
// applies them (offsets in characters), must leave the notice and the newest entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bounded_log.h"
#include "core/notification.h"

namespace pellock {
namespace {

// Turns a count of characters into a byte position by stepping over UTF-8 continuation bytes,
// those of the form 10xxxxxx. For "é€" two characters give 5, as they take 2 and 3 bytes. A count
// past the end stops at the size.
std::size_t byte_offset(const std::string& s, std::size_t chars) {
  std::size_t i = 0;
  while (chars > 0 && i < s.size()) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

struct Mirror {
  BoundedLog log;
  std::string view;
  std::vector<std::string> appended;

  explicit Mirror(std::size_t max) : log(max) {}

  // The order matters: the cut is counted on the view as it was before this entry, so it is made
  // first, then the notice goes in front, and the new text is added last. Each cut must also cover
  // the notice of the previous one, or notices would pile up.
  void append(const std::string& text) {
    if (auto trim = log.append(text)) {
      ASSERT_LE(trim->remove_chars, utf8_length(view));
      view.erase(0, byte_offset(view, trim->remove_chars));
      view.insert(0, trim->notice);
    }
    view += text;
    appended.push_back(text);
  }

  // `n` must not exceed the number of entries appended, as the unsigned start index would wrap
  // round.
  std::string newest(std::size_t n) const {
    std::string out;
    for (std::size_t i = appended.size() - n; i < appended.size(); ++i) out += appended[i];
    return out;
  }
};

TEST(BoundedLog, UnderTheBoundNothingIsCut) {
  Mirror m(1000);
  // Nine entries of 100 bytes make 900, below the bound of 1000.
  for (int i = 0; i < 9; ++i) m.append(std::string(100, 'a' + i));
  EXPECT_EQ(m.view, m.newest(9));
  EXPECT_EQ(m.log.dropped(), 0u);
}

TEST(BoundedLog, DropsOldestWithANoticeAndCountsCharactersNotBytes) {
  // Multi-byte entries: a byte offset passed where characters are meant cuts mid-entry.
  const std::string e = "\xC3\xA9\xE2\x82\xAC entry \xF0\x9F\x98\x80\n";
  // The bound is in bytes. `e` takes 17 of them, so it is 340, while the offsets in a trim count
  // characters, of which `e` has only 11.
  Mirror m(20 * e.size());
  for (int i = 0; i < 200; ++i) {
    m.append(std::to_string(i) + e);
    ASSERT_LE(m.log.bytes(), 20 * e.size() + 8) << i;
  }
  ASSERT_GT(m.log.dropped(), 0u);
  const std::string notice =
      "pellock: dropped the " + std::to_string(m.log.dropped()) + " oldest entries";
  EXPECT_EQ(m.view.rfind(notice, 0), 0u) << m.view.substr(0, 80);
  EXPECT_EQ(m.view.find("pellock:", 1), std::string::npos) << "one notice only";
  const std::size_t kept = m.log.entries();
  EXPECT_EQ(m.view.substr(m.view.size() - m.newest(kept).size()), m.newest(kept));
  // Every entry is either still held or counted as dropped.
  EXPECT_EQ(m.log.dropped() + kept, 200u);
}

// The newest entry is kept even at 300 bytes against a bound of 100, uncut and without a notice.
// It goes as a whole when the next entry arrives.
TEST(BoundedLog, OversizedEntryStaysWhole) {
  Mirror m(100);
  m.append(std::string(300, 'z'));
  EXPECT_EQ(m.view, std::string(300, 'z'));
  m.append("next\n");
  EXPECT_EQ(m.log.dropped(), 1u);
  EXPECT_EQ(m.view.substr(m.view.size() - 5), "next\n");
  EXPECT_EQ(m.view.find('z'), std::string::npos);
}

}  // namespace
}  // namespace pellock
