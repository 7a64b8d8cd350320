// pellock's user defaults file.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/defaults.h"

namespace pellock {
namespace {

// Gives each test a temporary folder of its own, standing in for the configuration folder. Neither
// the "pellock" folder nor the file exists at first, so a test starts from the missing-file state.
class DefaultsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("pellock-defaults-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    // Copied before the free, since `g_dir_make_tmp` hands over a string the caller owns.
    dir_ = dir;
    g_free(dir);
    // No home is needed: the first argument is an absolute path, so it decides alone.
    path_ = defaults_path(dir_.c_str(), nullptr);
  }
  void TearDown() override {
    // Has to be recursive, as some tests leave a FIFO or a folder where the file would be.
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void put(const std::string& text) {
    // An output stream does not create folders, so this comes first. The unnamed stream below is
    // closed at the end of its statement, so the text is on disk when `put` returns.
    g_mkdir_with_parents((dir_ + "/pellock").c_str(), 0700);
    std::ofstream(path_) << text;
  }
  std::string get() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    // GDir leaves out "." and "..", so a lone defaults file gives a list of one name. Its order is
    // not defined, which does not matter for the one-name lists compared here.
    if (GDir* d = g_dir_open((dir_ + "/pellock").c_str(), 0, nullptr)) {
      while (const char* n = g_dir_read_name(d)) names.emplace_back(n);
      g_dir_close(d);
    }
    return names;
  }

  std::string dir_;
  std::string path_;
};

// Only an absolute first path counts; null, empty and relative ones fall back to ".config" under
// the home folder.
TEST(DefaultsPath, FollowsXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"/cfg", "/home/u", "/cfg/pellock/defaults.ini"},
      {nullptr, "/home/u", "/home/u/.config/pellock/defaults.ini"},
      {"", "/home/u", "/home/u/.config/pellock/defaults.ini"},
      {"relative/dir", "/home/u", "/home/u/.config/pellock/defaults.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaults_path(c.xdg, c.home), c.path);
}

TEST_F(DefaultsFile, Reads) {
  // `value` and `warns` are apart because a key that is not there and a key that cannot be read
  // both give no value, but only the second warns. The case with a zero byte passes its length, 5,
  // since a plain literal would end at that byte. The one with a 70000-byte comment is well
  // formed, yet is refused for its size and its value is not used.
  struct Case {
    std::string text;
    std::optional<bool> value;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"[Defaults]\ndontPrintSameNotification=false\n", false, false},
      {"# mine\n[Defaults]\ndontPrintSameNotification=true\n", true, false},
      {"[Defaults]\ndontPrintSameNotification=0\n", false, false},
      {"[Defaults]\nsomethingElse=1\n", std::nullopt, false},
      {"[Defaults]\ndontPrintSameNotification=maybe\n", std::nullopt, true},
      {"dontPrintSameNotification=false\n", std::nullopt, true},  // no group: malformed
      {std::string("\xff\xfe[\0\n", 5), std::nullopt, true},
      {"[Defaults]\n#" + std::string(70000, 'x') + "\ndontPrintSameNotification=false\n",
       std::nullopt, true},
  };
  // Must run before the first `put`, while there is no file.
  EXPECT_EQ(read_defaults(path_).dont_print_same_notification, std::nullopt);
  EXPECT_EQ(read_defaults(path_).warning, "") << "a missing file is no error";
  for (const Case& c : cases) {
    put(c.text);
    const DefaultsRead r = read_defaults(path_);
    EXPECT_EQ(r.dont_print_same_notification, c.value) << c.text.substr(0, 60);
    EXPECT_EQ(!r.warning.empty(), c.warns) << c.text.substr(0, 60) << r.warning;
  }
}

// Opening a FIFO for reading normally blocks until something writes to it, and nothing does here,
// so a plain open would hang the test. Both kinds have to come back with a warning.
TEST_F(DefaultsFile, ReadingAFifoOrFolderDoesNotHang) {
  ASSERT_EQ(g_mkdir_with_parents((dir_ + "/pellock").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_NE(read_defaults(path_).warning, "");
  g_unlink(path_.c_str());
  ASSERT_EQ(g_mkdir(path_.c_str(), 0700), 0);
  EXPECT_NE(read_defaults(path_).warning, "");
}

TEST_F(DefaultsFile, WritesAtomicallyAndKeepsTheRest) {
  std::string error;
  // Nothing has been put yet, so the write has to create the "pellock" folder as well as the file.
  ASSERT_TRUE(write_dont_print_same_notification(path_, false, &error)) << error;
  EXPECT_EQ(read_defaults(path_).dont_print_same_notification, false);
  EXPECT_NE(get().find("dontPrintSameNotification=false"), std::string::npos) << get();
  EXPECT_EQ(folder(), std::vector<std::string>{"defaults.ini"}) << "no temporary file left";

  // The value is changed in a file that has a comment, another key and a second group, so writing
  // a fresh file with just this key would fail the checks below.
  put("# kept comment\n[Defaults]\nother=7\ndontPrintSameNotification=false\n[More]\nx=y\n");
  ASSERT_TRUE(write_dont_print_same_notification(path_, true, &error)) << error;
  const std::string text = get();
  EXPECT_EQ(read_defaults(path_).dont_print_same_notification, true);
  for (const char* kept : {"# kept comment", "other=7", "[More]", "x=y"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
  }

  // Text that cannot be parsed does not stop a write; the new value must be readable afterwards.
  put("not a key file at all");
  ASSERT_TRUE(write_dont_print_same_notification(path_, false, &error)) << error;
  EXPECT_EQ(read_defaults(path_).dont_print_same_notification, false);
}

TEST_F(DefaultsFile, FailedWriteLeavesNoTemporaryFile) {
  // Creates `path_` itself as a folder, not just its parents, so the file cannot be put in place.
  // The folder is then the one name left, and a forgotten temporary file would show beside it.
  ASSERT_EQ(g_mkdir_with_parents(path_.c_str(), 0700), 0);  // a folder where the file goes
  std::string error;
  EXPECT_FALSE(write_dont_print_same_notification(path_, false, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(folder(), std::vector<std::string>{"defaults.ini"});
}

}  // namespace
}  // namespace pellock
