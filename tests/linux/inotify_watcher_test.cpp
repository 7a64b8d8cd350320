// Folder event streams over inotify, with real files in a scratch folder: what each kind
// of change reports, folders coming and going, links not followed, the watch limit, the
// queue's overflow, ended streams, and an applet hearing its folder. Waits are for the
// report itself; "nothing heard" is checked behind a later change that is heard, since
// one stream's events arrive in order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/inotify_watcher.h"
#include "platform/linux/linux_desktop.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;

class RecordingLog final : public SystemLog {
 public:
  void log(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

void write(const fs::path& file, const std::string& text = "x") {
  std::ofstream(file, std::ios::app) << text;
}

class InotifyTest : public ::testing::Test {
 protected:
  InotifyTest() : root_(dir_.path() / "root") { fs::create_directories(root_); }

  std::unique_ptr<FolderEventStream> watch(std::vector<std::string> paths,
                                           std::vector<std::string>& heard) {
    return watcher_.watchFolders(std::move(paths),
                                 [&heard](const std::string& folder) { heard.push_back(folder); });
  }
  std::unique_ptr<FolderEventStream> watchRoot() { return watch({root_.string()}, heard_); }

  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }
  static bool has(const std::vector<std::string>& heard, const fs::path& folder) {
    return std::find(heard.begin(), heard.end(), folder.string()) != heard.end();
  }
  bool waitHeard(const fs::path& folder) {
    return waitFor([&] { return has(heard_, folder); });
  }
  // Everything before this change has been read once it is heard.
  bool settle(const fs::path& folder = {}) {
    fs::path at = folder.empty() ? root_ : folder;
    write(at / ".marker");
    return waitHeard(at);
  }

  GlibRunLoop loop_;
  RecordingLog log_;
  TempDir dir_;
  fs::path root_;
  InotifyWatcher watcher_{log_};
  std::vector<std::string> heard_;
};

TEST_F(InotifyTest, EachKindOfChangeReportsTheFolderHoldingTheItem) {
  fs::create_directories(root_ / "sub" / "deeper");
  write(root_ / "old");
  write(root_ / "sub" / "deeper" / "kept");
  auto stream = watchRoot();
  struct Case {
    const char* what;
    fs::path folder;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"create", root_, [&] { write(root_ / "new"); }},
      {"modify", root_ / "sub" / "deeper", [&] { write(root_ / "sub" / "deeper" / "kept", "y"); }},
      {"rename", root_, [&] { fs::rename(root_ / "new", root_ / "renamed"); }},
      {"attributes", root_, [&] { fs::permissions(root_ / "renamed", fs::perms::owner_read); }},
      {"delete", root_, [&] { fs::remove(root_ / "old"); }},
      {"new folder", root_, [&] { fs::create_directory(root_ / "made"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard_.clear();
    c.change();
    EXPECT_TRUE(waitHeard(c.folder));
    for (const auto& folder : heard_) EXPECT_EQ(folder, c.folder.string());
  }
}

TEST_F(InotifyTest, NewFoldersAreWatchedAndWhatTheyHeldAtOnceIsReported) {
  auto stream = watchRoot();
  fs::create_directory(root_ / "a");
  ASSERT_TRUE(waitHeard(root_));
  write(root_ / "a" / "file");
  EXPECT_TRUE(waitHeard(root_ / "a"));

  // Made with its contents before the stream could see inside: the contents still count.
  heard_.clear();
  fs::create_directories(root_ / "b" / "c" / "d");
  write(root_ / "b" / "c" / "d" / "file");
  ASSERT_TRUE(waitHeard(root_ / "b" / "c" / "d"));
  EXPECT_TRUE(has(heard_, root_));
  EXPECT_TRUE(has(heard_, root_ / "b"));
  heard_.clear();
  write(root_ / "b" / "c" / "d" / "later");
  EXPECT_TRUE(waitHeard(root_ / "b" / "c" / "d"));

  // A name that is no UTF-8 reaches the script with the bad byte replaced.
  fs::create_directory(root_ / "bad\xff");
  write(root_ / "bad\xff" / "file");
  EXPECT_TRUE(waitHeard(root_ / "bad\xEF\xBF\xBD"));
}

TEST_F(InotifyTest, FoldersMovedAwayAreDroppedAndFoldersMovedInAreWatched) {
  fs::create_directories(root_ / "leaving" / "inner");
  fs::create_directories(dir_.path() / "outside" / "arriving" / "inner");
  write(dir_.path() / "outside" / "arriving" / "inner" / "old");
  auto stream = watchRoot();

  fs::rename(root_ / "leaving", dir_.path() / "left");
  fs::rename(dir_.path() / "outside" / "arriving", root_ / "arrived");
  ASSERT_TRUE(waitHeard(root_));
  write(dir_.path() / "left" / "inner" / "file");
  write(root_ / "arrived" / "inner" / "file");
  ASSERT_TRUE(waitHeard(root_ / "arrived" / "inner"));
  ASSERT_TRUE(settle());
  for (const auto& folder : heard_) {
    EXPECT_EQ(folder.find("left"), std::string::npos) << folder;
    EXPECT_EQ(folder.find("leaving"), std::string::npos) << folder;
  }

  // Moved within the tree, and written to before the stream heard of the move: heard
  // under its new name only.
  heard_.clear();
  fs::rename(root_ / "arrived", root_ / "moved");
  write(root_ / "moved" / "inner" / "again");
  EXPECT_TRUE(waitHeard(root_ / "moved" / "inner"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(has(heard_, root_ / "arrived" / "inner"));
}

TEST_F(InotifyTest, SymbolicLinksAreNotFollowed) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(root_, root_ / "loop");
  fs::create_directory_symlink(dir_.path() / "elsewhere", root_ / "away");
  auto stream = watchRoot();
  write(dir_.path() / "elsewhere" / "file");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(has(heard_, dir_.path() / "elsewhere"));
  EXPECT_FALSE(has(heard_, root_ / "away"));
  EXPECT_FALSE(has(heard_, root_ / "loop"));
  // A link given as the watched path is the folder it names, reported by the given name.
  std::vector<std::string> viaLink;
  auto linked = watch({(root_ / "away").string()}, viaLink);
  write(dir_.path() / "elsewhere" / "second");
  EXPECT_TRUE(waitFor([&] { return has(viaLink, root_ / "away"); }));
}

TEST_F(InotifyTest, APathThatIsNoFolderYetIsPickedUpWhenItIs) {
  const fs::path later = dir_.path() / "later" / "deep";
  auto stream = watch({later.string()}, heard_);
  fs::create_directory(dir_.path() / "later");
  write(dir_.path() / "later" / "beside");
  fs::create_directory(later);
  write(later / "file");
  ASSERT_TRUE(waitHeard(later));
  EXPECT_FALSE(has(heard_, dir_.path() / "later"));

  // Gone and back again: still watched.
  fs::remove_all(later);
  write(dir_.path() / "later" / "deep");  // a file by that name is no folder
  fs::remove(dir_.path() / "later" / "deep");
  heard_.clear();
  fs::create_directories(later / "inner");
  write(later / "inner" / "file");
  EXPECT_TRUE(waitHeard(later / "inner"));
}

TEST_F(InotifyTest, AnEndedStreamReportsNothingNotEvenWhatWasAlreadyRead) {
  std::vector<std::string> ended;
  auto gone = watch({root_.string()}, ended);
  auto kept = watchRoot();
  gone.reset();
  write(root_ / "file");
  ASSERT_TRUE(waitHeard(root_));
  EXPECT_TRUE(ended.empty());

  // Ended by its own callback with more events of the same read still to come.
  heard_.clear();
  int calls = 0;
  std::unique_ptr<FolderEventStream> self;
  self = watcher_.watchFolders({root_.string()}, [&](const std::string&) {
    ++calls;
    self.reset();
  });
  for (int i = 0; i < 5; ++i) write(root_ / ("f" + std::to_string(i)));
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls, 1);
}

TEST_F(InotifyTest, BeyondTheWatchLimitFoldersAreNotWatchedAndOneLineSaysSo) {
  fs::create_directories(root_ / "sub");
  InotifyWatcher small(log_, 1);
  auto stream = small.watchFolders({root_.string()},
                                   [&](const std::string& folder) { heard_.push_back(folder); });
  write(root_ / "sub" / "file");
  fs::create_directory(root_ / "new");
  write(root_ / "new" / "file");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(has(heard_, root_ / "sub"));
  EXPECT_FALSE(has(heard_, root_ / "new"));
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_NE(log_.lines[0].find("not watched"), std::string::npos) << log_.lines[0];
}

TEST_F(InotifyTest, AnOverflowIsAChangeOfEveryRootAndTheWatchesAreRenewed) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  if (!(limitFile >> queued) || queued <= 0 || queued > 200000)
    GTEST_SKIP() << "the kernel's queue length is unknown or too long to fill";
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  fs::create_directories(root_ / "sub");
  auto stream = watch({root_.string(), other.string()}, heard_);
  // Writes to two files in turn are never merged: each one queues an event.
  int a = ::open((root_ / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int b = ::open((root_ / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (long i = 0; i < queued; ++i) ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
  ::close(a);
  ::close(b);
  ASSERT_TRUE(waitHeard(other));
  EXPECT_TRUE(has(heard_, root_));
  heard_.clear();
  write(root_ / "sub" / "file");
  EXPECT_TRUE(waitHeard(root_ / "sub"));
}

// --- an applet on the desktop ---------------------------------------------------------

std::string folderApplet(const fs::path& folder) {
  return "function doRun() return {fseventfolderlist = {[==[" + folder.string() +
         "]==]}} end\n"
         "function doFSEvent(paths) print(\"changed \" .. table.concat(paths, \",\")) end\n";
}

TEST(InotifyApplet, AFileWrittenInTheWatchedFolderReachesDoFSEvent) {
  testing::PrivateBus session;
  if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  const fs::path watched = dir.path() / "watched";
  fs::create_directories(watched / "sub");
  GDBusConnection* connection = session.connect();
  std::vector<std::string> printed;
  {
    LinuxOptions options;
    options.appletName = "Folders";
    options.connection = connection;
    options.systemConnection = connection;
    LinuxDesktop desktop(options);
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Folders", folderApplet(watched));
    auto engine = engine::makeLuaEngine();
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    delegate.awakeFromNib();
    write(watched / "one");
    write(watched / "sub" / "two");
    // The core gathers changes for a second from the first: both folders, one call.
    const std::string both = "changed " + watched.string() + "," + (watched / "sub").string();
    EXPECT_TRUE(desktop.glibLoop().runUntil(
        [&] { return std::find(printed.begin(), printed.end(), both) != printed.end(); },
        Seconds(10)));
    delegate.applicationWillTerminate();
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
