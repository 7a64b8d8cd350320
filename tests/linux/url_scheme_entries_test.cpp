// The desktop entries that register an applet's URL schemes: which schemes go in, the
// text and its quoting as a desktop launches it, writing, removing and finding them.

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/atomic_file.h"
#include "platform/linux/url_scheme_entries.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;
using Change = UrlSchemeEntries::Change;

using testing::ScopedEnv;

// Each helper is checked on plain strings, with no desktop or files involved. A scheme must start
// with a letter, then may hold letters, digits and signs such as "+", "." and "-".
TEST(UrlSchemeTest, OnlySchemeCharactersPass) {
  // The refused characters matter because a scheme is written into a desktop entry: ";" would end
  // an item of the MimeType list and a newline would start a new key. Length is bounded too: 64
  // characters pass, 65 do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x-clock", true},
      {"web+clock.v2", true},
      {"A1", true},
      {"", false},
      {"1abc", false},
      {"-x", false},
      {"a b", false},
      {"a;b", false},
      {"a\nb", false},
      {"a/b", false},
      {"a=b", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
  };
  for (const auto& [scheme, valid] : cases) EXPECT_EQ(isValidURLScheme(scheme), valid) << scheme;
  // Lower-casing comes before the duplicate check, so "X-Clock" and "x-clock" collapse into one.
  // Invalid names are dropped without failing the rest, and the order of first appearance is kept.
  EXPECT_EQ(validURLSchemes({"X-Clock", "x-clock", "bad scheme", "other"}),
            (std::vector<std::string>{"x-clock", "other"}));
  EXPECT_EQ(urlScheme("X-Clock://a:b"), "x-clock");
  EXPECT_EQ(urlScheme("/not/a/url"), std::nullopt);
  // A colon alone is not enough: what stands before it must itself be a valid scheme, and "no
  // scheme" contains a space.
  EXPECT_EQ(urlScheme("no scheme:x"), std::nullopt);
}

TEST(UrlSchemeEntryTest, TheEntryText) {
  UrlSchemeEntries entries("/opt/lu metto/lumetto");
  // The bundle path in Exec passes through two layers of escaping. Quoting an argument puts a
  // backslash before a quote, a dollar or a backslash; string escaping then doubles every
  // backslash. So one quote becomes two backslashes and a quote, and one backslash becomes four.
  // The percent sign is doubled because it would otherwise begin a field code like %u.
  // X-Lumetto-Bundle gets the string layer alone, and the leading blank of Name becomes \s so a
  // reader does not trim it.
  std::string text =
      entries.desktopEntry("/home/me/My \"Best\" $Apps/100% \\ Clock.app", " Clock",
                           {"x-clock", "bad;x-scheme-handler/evil", "new\nline", "X-Alarm"});
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=\\sClock\n"
            "Exec=\"/opt/lu metto/lumetto\" open --applet "
            "\"/home/me/My \\\\\"Best\\\\\" \\\\$Apps/100%% \\\\\\\\ Clock.app\" -- %u\n"
            "MimeType=x-scheme-handler/x-clock;x-scheme-handler/x-alarm;\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            "X-Lumetto-Bundle=/home/me/My \"Best\" $Apps/100% \\\\ Clock.app\n");
}

// The entry as the desktop reads and launches it: the arguments the program receives.
TEST(UrlSchemeEntryTest, TheDesktopLaunchesItWithTheURLAsOneArgument) {
  TempDir dir;
  fs::create_directory(dir.path() / "lu metto");
  std::string program = (dir.path() / "lu metto" / "lumetto").string();
  std::string out = (dir.path() / "argv").string();
  // A shell script stands in for the program and prints each argument on a line of its own, so a
  // wrongly split argument shows up as an extra line. Mode 0755 lets it be executed.
  host::writeFileAtomically(
      program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n",
      0755);
  std::string bundle = (dir.path() / "My \"Best\" $Apps/100% `x` \\ Clock.app").string();
  std::string entry = (dir.path() / "lumetto-test.desktop").string();
  host::writeFileAtomically(entry,
                            UrlSchemeEntries(program).desktopEntry(bundle, "Clock", {"x-clock"}));

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_TRUE(info);
  // The space, "&" and "$(id)" would be split or expanded if a shell ever saw the URL, and "%20"
  // must not be taken for a field code.
  const char* url = "x-clock://host/a b?c=%20&d=$(id)";
  GList* uris = g_list_append(nullptr, const_cast<char*>(url));
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid below. The callback is a plain C
  // function pointer, so the lambda captures nothing and receives the address of pid as its user
  // data.
  ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager(
      info, uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid p, gpointer data) { *static_cast<GPid*>(data) = p; }, &pid, &error))
      << (error ? error->message : "");
  // This frees the list cells only; the URL is a string literal and must not be freed.
  g_list_free(uris);
  g_object_unref(info);
  ASSERT_GT(pid, 0);
  int status = 0;
  // The output file is complete only once the script has exited, so the wait has to come before
  // the read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  auto argv = host::readWholeFile(out);
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, "open\n--applet\n" + bundle + "\n--\n" + url + "\n");
}

TEST(UrlSchemeEntryTest, WrittenWhenChangedRemovedWhenNoSchemeIsLeft) {
  TempDir dir;
  // Entries are written and looked up under XDG_DATA_HOME, so pointing it at the temporary
  // directory keeps the test off the user's own applications.
  ScopedEnv env("XDG_DATA_HOME", dir.path().string());
  UrlSchemeEntries entries("/usr/bin/lumetto");
  fs::path file = dir.path() / "applications" / "lumetto-org.example.Clock.desktop";
  auto update = [&](std::vector<std::string> schemes) {
    return entries.update("org.example.Clock", "/apps/Clock.app", "Clock", schemes, false);
  };

  EXPECT_EQ(update({"x-clock"}), Change::Written);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The scheme is lower-cased first, which gives the same text as the file already holds, so
  // nothing is rewritten.
  EXPECT_EQ(update({"X-CLOCK"}), Change::Unchanged);
  EXPECT_EQ(UrlSchemeEntries::applicationForScheme("x-clock"), "/apps/Clock.app");
  EXPECT_EQ(UrlSchemeEntries::applicationForScheme("x-alarm"), std::nullopt);

  EXPECT_EQ(update({"x-clock", "x-alarm"}), Change::Written);
  EXPECT_EQ(UrlSchemeEntries::applicationForScheme("x-alarm"), "/apps/Clock.app");
  // With no valid scheme left the file is deleted rather than kept with an empty MimeType; asking
  // again with nothing to delete reports Unchanged.
  EXPECT_EQ(update({"not a scheme"}), Change::Removed);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(update({}), Change::Unchanged);

  // A file of that name that is not this applet's entry stays.
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=mine\n";
  EXPECT_EQ(update({}), Change::Unchanged);
  EXPECT_TRUE(fs::exists(file));

  // A hidden entry is the user's way of switching it off.
  host::writeFileAtomically(
      file.string(),
      entries.desktopEntry("/apps/Clock.app", "Clock", {"x-clock"}) + "Hidden=true\n");
  // The entry text ends in a newline inside its only group, so the appended Hidden line belongs to
  // that group. The lookup must skip the entry although its MimeType still names x-clock.
  EXPECT_EQ(UrlSchemeEntries::applicationForScheme("x-clock"), std::nullopt);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
