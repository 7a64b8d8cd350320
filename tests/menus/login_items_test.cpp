// Login items as XDG autostart entries: the quoting rules and the membership test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/atomic_file.h"
#include "platform/sim/sim_login_items.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::sim {
namespace {

using ::testing::HasSubstr;

// Every argument is put in double quotes, which is enough for spaces. Inside them a double quote,
// dollar sign, backtick or backslash gets a backslash. A percent sign is doubled instead, since it
// starts a field code in an Exec line: /100%/x becomes "/100%%/x".
TEST(DesktopEntryQuoting, QuotesExecArgumentsAndEscapesStrings) {
  struct Row {
    std::string in, quoted;
  } rows[] = {
      {"/plain/path", "\"/plain/path\""},
      {"/with space/My App.app", "\"/with space/My App.app\""},
      {"/q\"uote", "\"/q\\\"uote\""},
      {"/$HOME/`x`", "\"/\\$HOME/\\`x\\`\""},
      {"/back\\slash", "\"/back\\\\slash\""},
      {"/100%/x", "\"/100%%/x\""},
  };
  for (const auto& row : rows) EXPECT_EQ(quoteExecArgument(row.in), row.quoted) << row.in;
  // A leading space becomes \s, as readers drop blanks after the equals sign. The input has both a
  // backslash before "tab" and a real tab; doubling the backslash keeps the two apart when read
  // back.
  EXPECT_EQ(escapeDesktopEntryString(" lead\\tab\there\nnew"), "\\slead\\\\tab\\there\\nnew");
  for (std::string s : {" lead", "a\\b", "x\ny\tz\r", "plain"})
    EXPECT_EQ(unescapeDesktopEntryString(escapeDesktopEntryString(s)), s);
}

class AutostartTest : public ::testing::Test {
 protected:
  // The environment is shared by the whole process, so the old value is saved before the temporary
  // folder replaces it.
  AutostartTest() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~AutostartTest() override {
    if (old_)
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  testing::TempDir dir_;
  // Empty when the variable was not set, which lets the destructor unset it again instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST_F(AutostartTest, AddsFindsAndRemovesOnlyItsOwnApplet) {
  XdgAutostartLoginItems items("/opt/lumetto bin/lumetto");
  // Both bundles have the same file name and title, so only the full path tells them apart, and
  // neither entry may overwrite the other.
  const std::string a = "/apps/My \"Clock\".app", b = "/other/My \"Clock\".app";
  EXPECT_FALSE(items.contains(a));
  EXPECT_TRUE(items.add(a, "My \"Clock\""));
  EXPECT_TRUE(items.add(b, "My \"Clock\""));
  EXPECT_TRUE(items.contains(a));
  EXPECT_TRUE(items.contains(b));
  // Which of the two entries is listed first is unspecified, so the checks below use only text
  // that both contain.
  auto text = host::readWholeFile(
      dir_.path().string() + "/autostart/" +
      std::filesystem::directory_iterator(dir_.path() / "autostart")->path().filename().string());
  ASSERT_TRUE(text);
  // Quoted as an argument, then escaped as a string value.
  EXPECT_THAT(*text, HasSubstr("Exec=\"/opt/lumetto bin/lumetto\" run \"/"));
  // Quoting turns each inner quote into \" and the string escape then doubles that backslash,
  // giving \\" in the file.
  EXPECT_THAT(*text, HasSubstr("/My \\\\\"Clock\\\\\".app\"\n"));
  EXPECT_TRUE(items.remove(a));
  EXPECT_FALSE(items.contains(a));
  EXPECT_TRUE(items.contains(b));
}

TEST_F(AutostartTest, AHiddenOrForeignEntryIsNoMember) {
  std::filesystem::create_directories(dir_.path() / "autostart");
  auto folder = (dir_.path() / "autostart").string();
  // The group and the bundle key are right here, so only the Hidden line keeps the entry out.
  host::writeFileAtomically(
      folder + "/hidden.desktop",
      "[Desktop Entry]\nType=Application\nHidden=true\nX-Lumetto-Bundle=/a.app\n");
  host::writeFileAtomically(folder + "/other-group.desktop",
                            "[Desktop Action x]\nX-Lumetto-Bundle=/b.app\n");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  host::writeFileAtomically(folder + "/garbage.desktop", std::string("\0\xff[[[", 5));
  XdgAutostartLoginItems items("/usr/bin/lumetto");
  EXPECT_FALSE(items.contains("/a.app"));
  EXPECT_FALSE(items.contains("/b.app"));
}

TEST(Autostart, WithoutAUsableConfigFolderNothingChanges) {
  std::optional<std::string> config, home;
  if (const char* c = std::getenv("XDG_CONFIG_HOME")) config = c;
  if (const char* h = std::getenv("HOME")) home = h;
  // A relative XDG_CONFIG_HOME does not count, and without HOME there is no default folder to fall
  // back on.
  setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
  unsetenv("HOME");
  XdgAutostartLoginItems items("/usr/bin/lumetto");
  EXPECT_FALSE(items.add("/a.app", "A"));
  EXPECT_FALSE(items.contains("/a.app"));
  if (config)
    setenv("XDG_CONFIG_HOME", config->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  if (home) setenv("HOME", home->c_str(), 1);
}

}  // namespace
}  // namespace lumetto::platform::sim
