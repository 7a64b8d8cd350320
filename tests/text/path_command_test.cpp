// The path and file command: path texts, and file operations on a scratch folder.
#include "text/path_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/applet_harness.h"

namespace lumetto::host {
// Failures show values as scripts would see them.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace lumetto::host

namespace lumetto::text {
namespace {

namespace fs = std::filesystem;
using host::List;
using host::Value;

// Takes the list by value so that a call can pass its items in braces.
Value path(List args) {
  return pathUtil(args);
}
// The command answers yes and no as the integers 1 and 0, not as booleans.
Value yes() {
  return Value::integer(1);
}
Value no() {
  return Value::integer(0);
}

// HOME set for the test's length, so tilde answers are known.
class HomeIs {
 public:
  explicit HomeIs(const char* home) {
    // The old value is copied into a string at once, since the pointer from getenv may not outlive
    // the setenv below.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", home, 1);
  }
  // An empty saved_ stands for a HOME that wasn't set, so the variable is removed again and not
  // set to an empty text.
  ~HomeIs() { saved_.empty() ? unsetenv("HOME") : setenv("HOME", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Rules worth knowing before changing a row: a leading dot starts a name, not an extension, so
// ".profile" has none; just the last extension is removed, so "scratch..tiff" becomes "scratch.";
// the home folder is abbreviated by whole components, so "/home/adam" isn't taken for "/home/ada";
// and ".." is resolved in absolute paths but kept in relative ones.
TEST(PathTexts, AnswerAsThePlatformsPathRules) {
  HomeIs home("/home/ada");
  struct Case {
    const char* sub;
    const char* path;
    Value arg;
    Value expected;
  };
  const Case cases[] = {
      {"lastpathcomponent", "/tmp/scratch.tiff", "", "scratch.tiff"},
      {"lastpathcomponent", "/tmp/lock/", "", "lock"},
      {"lastpathcomponent", "/", "", "/"},
      {"lastpathcomponent", "", "", ""},
      {"pathextension", "/tmp/scratch.tar.gz", "", "gz"},
      {"pathextension", "/tmp/.profile", "", ""},
      {"pathextension", "/tmp/", "", ""},
      {"stringbydeletinglastpathcomponent", "/tmp/scratch.tiff", "", "/tmp"},
      {"stringbydeletinglastpathcomponent", "/tmp/lock/", "", "/tmp"},
      {"stringbydeletinglastpathcomponent", "/tmp", "", "/"},
      {"stringbydeletinglastpathcomponent", "scratch.tiff", "", ""},
      {"stringbydeletingpathextension", "/tmp/scratch.tiff", "", "/tmp/scratch"},
      {"stringbydeletingpathextension", "scratch..tiff", "", "scratch."},
      {"stringbydeletingpathextension", "/tmp/.profile", "", "/tmp/.profile"},
      {"stringbyappendingpathcomponent", "/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
      {"stringbyappendingpathcomponent", "/", "a//b/", "/a/b"},
      {"stringbyappendingpathcomponent", "", "a", "a"},
      {"stringbyappendingpathextension", "/tmp/scratch.old", "tiff", "/tmp/scratch.old.tiff"},
      {"stringbyappendingpathextension", "/tmp/", "tiff", "/tmp.tiff"},
      {"stringbyappendingpathextension", "", "tiff", Value::missing()},
      {"stringbyexpandingtildeinpath", "~/Documents", "", "/home/ada/Documents"},
      {"stringbyexpandingtildeinpath", "~", "", "/home/ada"},
      {"stringbyexpandingtildeinpath", "/a/~/b", "", "/a/~/b"},
      {"stringbyexpandingtildeinpath", "~nosuchuser-lumetto/x", "", "~nosuchuser-lumetto/x"},
      {"stringbyabbreviatingwithtildeinpath", "/home/ada/Documents", "", "~/Documents"},
      {"stringbyabbreviatingwithtildeinpath", "/home/ada", "", "~"},
      {"stringbyabbreviatingwithtildeinpath", "/home/adam/x", "", "/home/adam/x"},
      {"isabsolutepath", "/tmp", "", yes()},
      {"isabsolutepath", "~/x", "", yes()},
      {"isabsolutepath", "tmp/x", "", no()},
      {"stringbystandardizingpath", "~/./a//b/../c/", "", "/home/ada/a/c"},
      {"stringbystandardizingpath", "/../..", "", "/"},
      {"stringbystandardizingpath", "a/../b", "", "a/../b"},
      {"stringsbyappendingpaths", "/tmp", Value(List{"a", "b/"}), Value(List{"/tmp/a", "/tmp/b"})},
      {"stringsbyappendingpaths", "/tmp", "a", Value::missing()},
      {"url", "/tmp/a b/ä#?.txt", "", "file:///tmp/a%20b/%C3%A4%23%3F.txt"},
      {"url", "tmp", "", "file:///tmp/"},
      {"url", "", "", Value::missing()},
      {"StringByDeletingPathExtension", "x.y", "", "x"},
      {"no such sub-command", "/tmp", "", Value::missing()},
  };
  // The "url" row for the relative path "tmp" is resolved against the working folder. From the
  // root it names /tmp, an existing folder, hence the closing slash in the expected address.
  ASSERT_EQ(::chdir("/"), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(path({c.sub, c.path, c.arg}), c.expected) << c.sub << " " << c.path;
  }
}

TEST(PathTexts, FewerThanTwoItemsGiveNoAnswer) {
  host::AppleEvent event;
  // No parameter, a list of one item and a bare text: none of them holds both a sub-command and a
  // path, so there is no reply, not even missing.
  for (auto parameter : {std::optional<Value>(), std::optional<Value>(Value(List{"exists"})),
                         std::optional<Value>(Value("exists"))}) {
    EXPECT_FALSE(handleAppleEvent_pathUtil({parameter, event}).has_value());
  }
}

// Each test gets its own tree: "work" holds the files to operate on, and "outside" beside it holds
// a file that must survive whatever is done in "work".
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "work";
    fs::create_directories(root_ / "folder/inner");
    fs::create_directories(dir_.path() / "outside");
    write(root_ / "file.txt", "one");
    write(root_ / ".hidden", "h");
    write(root_ / "folder/inner/deep.txt", "deep");
    write(dir_.path() / "outside/keep.txt", "keep");
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and can
  // be read right after.
  static void write(const fs::path& p, const std::string& body) { std::ofstream(p) << body; }
  // A file that can't be opened reads as an empty text, so a comparison with real content fails as
  // it should.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Joins as plain text: a closing slash or ".." in rel reaches the command as written.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  // The folder and what is left in it are removed with the fixture, after each test.
  testing::TempDir dir_;
  fs::path root_;
};

TEST_F(FileOperations, TestsCreatesAndLists) {
  struct Case {
    const char* sub;
    std::string path;
    Value arg;
    Value expected;
  };
  const std::string r = root_.string();
  HomeIs home(r.c_str());
  // Shows that "~/file.txt" does exist once expanded, so the "no" for the unexpanded path in the
  // table comes from the tilde and not from a missing file.
  ASSERT_EQ(path({"exists", path({"stringbyexpandingtildeinpath", "~/file.txt"})}), yes());
  // The rows run in order and the listings count on it: "new" shows up because an earlier row
  // created it. A listing without options gives bare names, and one with options gives full paths.
  // Options match in any case, the unknown "x" is passed over, and fileonly wins over folderonly.
  // A missing folder gives missing without options but an empty list with them.
  const Case cases[] = {
      {"exists", at("file.txt"), "", yes()},
      {"exists", at("missing"), "", no()},
      {"exists", "", "", no()},
      {"exists", "~/file.txt", "", no()},  // the home is the scratch folder: not expanded
      {"isdirectory", at("folder"), "", yes()},
      {"isdirectory", at("file.txt"), "", no()},
      {"isdirectory", at("missing"), "", no()},
      {"createdirectory", at("new/nested/deeper"), "", yes()},
      {"createdirectory", at("folder"), "", yes()},
      {"createdirectory", at("file.txt"), "", no()},
      {"createdirectory", "", "", no()},
      {"seticon", at("file.txt"), at("file.txt"), no()},
      {"contentsofdirectory", at("folder"), Value::missing(), Value(List{"inner"})},
      {"contentsofdirectory", r, "", Value(List{".hidden", "file.txt", "folder", "new"})},
      {"contentsofdirectory", r, "SkipsHiddenFiles",
       Value(List{at("file.txt"), at("folder"), at("new")})},
      {"contentsofdirectory", r, "x DIRONLY", Value(List{at("folder"), at("new")})},
      {"contentsofdirectory", r, "folderonly fileOnly", Value(List{at(".hidden"), at("file.txt")})},
      {"contentsofdirectory", at("missing"), "", Value::missing()},
      {"contentsofdirectory", at("missing"), "fileonly", Value(List{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path({c.sub, c.path, c.arg}), c.expected) << c.sub << " " << c.path;
  }
}

TEST_F(FileOperations, MoveAndCopyNeverOverwrite) {
  // The contents differ, so an overwrite in either direction would show in the reads below.
  write(root_ / "other.txt", "two");
  EXPECT_EQ(path({"move", at("file.txt"), at("other.txt")}), no());
  EXPECT_EQ(path({"copy", at("file.txt"), at("other.txt")}), no());
  EXPECT_EQ(read(root_ / "file.txt"), "one");
  EXPECT_EQ(read(root_ / "other.txt"), "two");
  // A dangling link is something in the way too.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  // A plain existence check follows the link, finds no target and would take the place for free,
  // so the link itself has to be noticed.
  EXPECT_EQ(path({"copy", at("file.txt"), at("dangling")}), no());
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));

  EXPECT_EQ(path({"copy", at("folder"), at("copied")}), yes());
  EXPECT_EQ(read(root_ / "copied/inner/deep.txt"), "deep");
  // The target lies inside the source, so a recursive copy would keep meeting its own output. It
  // is refused before anything is created.
  EXPECT_EQ(path({"copy", at("folder"), at("folder/inner/into-itself")}), no());
  EXPECT_FALSE(fs::exists(root_ / "folder/inner/into-itself"));
  EXPECT_EQ(path({"move", at("file.txt"), at("moved.txt")}), yes());
  EXPECT_EQ(read(root_ / "moved.txt"), "one");
  EXPECT_FALSE(fs::exists(root_ / "file.txt"));
  EXPECT_EQ(path({"move", at("missing"), at("x")}), no());
  EXPECT_EQ(path({"move", at("moved.txt"), ""}), no());
}

TEST_F(FileOperations, RemoveStaysInsideTheNamedFolder) {
  // Two links lead out of the work folder, one to a folder and one to a file. Removal has to take
  // the links themselves and not what they point to; keep.txt is read afterwards to prove it.
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "folder/link-out");
  fs::create_symlink(dir_.path() / "outside/keep.txt", root_ / "file-link");
  EXPECT_EQ(path({"remove", at("file-link")}), yes());
  // The closing slash must not change what is removed.
  EXPECT_EQ(path({"remove", at("folder/")}), yes());
  EXPECT_FALSE(fs::exists(root_ / "folder"));
  EXPECT_EQ(read(dir_.path() / "outside/keep.txt"), "keep");
  EXPECT_EQ(path({"remove", at("missing")}), no());
  EXPECT_EQ(path({"remove", ""}), no());
  EXPECT_EQ(path({"remove", "/"}), no());
  // This path names the scratch folder above "work"; the check below shows that it was not
  // removed.
  EXPECT_EQ(path({"remove", at("..")}), no());
  EXPECT_TRUE(fs::exists(root_));
}

// Both sub-commands answer missing even when they succeed, so the results have to be read from the
// disk.
TEST_F(FileOperations, DuplicateAndTrashTakeOneOrManyPaths) {
  EXPECT_EQ(path({"duplicate", Value(List{at("file.txt"), at("folder")})}), Value::missing());
  EXPECT_EQ(path({"duplicate", at("file.txt")}), Value::missing());
  EXPECT_EQ(read(root_ / "file copy.txt"), "one");
  // The second duplicate finds "file copy.txt" taken and adds a number; the suffix goes before the
  // extension.
  EXPECT_EQ(read(root_ / "file copy 2.txt"), "one");
  EXPECT_TRUE(fs::exists(root_ / "folder copy/inner/deep.txt"));

  // A home on the scratch folder's disk, so the Trash is the home's own Trash.
  HomeIs home(dir_.path().c_str());
  // The home Trash lies under XDG_DATA_HOME by the freedesktop rules, so the items land in
  // data/Trash/files within the scratch folder and not in the user's real Trash.
  setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  fs::create_directories(dir_.path() / "data");
  EXPECT_EQ(path({"movetotrash", Value(List{at("file.txt"), at("folder")})}), Value::missing());
  EXPECT_FALSE(fs::exists(root_ / "file.txt"));
  EXPECT_FALSE(fs::exists(root_ / "folder"));
  EXPECT_EQ(read(dir_.path() / "data/Trash/files/file.txt"), "one");
  EXPECT_TRUE(fs::exists(dir_.path() / "data/Trash/files/folder/inner/deep.txt"));
  // An empty path gives the same answer as a success, so the next line checks that the work folder
  // is still in place.
  EXPECT_EQ(path({"movetotrash", ""}), Value::missing());
  EXPECT_TRUE(fs::exists(root_));
}

}  // namespace
}  // namespace lumetto::text
