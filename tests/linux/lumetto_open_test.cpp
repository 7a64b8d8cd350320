// The lumetto program on a private session bus: a second launch reopens the running
// applet, `lumetto open` hands it URLs and files, and the desktop entry it writes starts
// it with a URL when it does not run.

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/atomic_file.h"
#include "platform/linux/glib_run_loop.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::makeApplet;
using lumetto::testing::TempDir;

using testing::lumettoProgram;

// Each handler prints a line of its own, so the output tells which one ran. "plain start" marks a
// start that brought nothing to open; "up" comes either way.
constexpr char kScript[] = R"LUA(
function doRun() print("up") return {menubaritemtitle = "Opener"} end
function doRunWithNoServiceNoOpenFileNoOpenURL() print("plain start") end
function doReopen() print("reopen") end
function doOpenURL(url) print("url " .. url) end
function doOpenFile(paths) print("files " .. table.concat(paths, " ")) end
)LUA";

// The identifier returns in the file names the tests look for (socket, info file, desktop entry)
// and x-opener in the URLs they open, so a change here must be made there too.
constexpr char kPlist[] = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>org.lumetto.test.Opener</string>
  <key>CFBundleURLTypes</key><array><dict>
    <key>CFBundleURLSchemes</key><array><string>x-opener</string></array>
  </dict></array>
</dict></plist>
)XML";

// The lines a process writes, read as they come while the loop runs.
class LineReader {
 public:
  // The first read starts in the body because cancel_ and alive_ are declared after in_ and are
  // not yet set in the initializer list.
  explicit LineReader(GInputStream* stream) : in_(g_data_input_stream_new(stream)) { next(); }
  ~LineReader() {
    // A read is usually still pending here and its callback runs later from the loop. Cancelling
    // ends that read; clearing *alive_ tells the callback that the reader is gone.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    g_object_unref(in_);
    *alive_ = false;
  }
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> lines;

 private:
  // Travels with one read. The shared flag outlives the reader, so the callback can look at it
  // before it touches self.
  struct Pending {
    LineReader* self;
    std::shared_ptr<bool> alive;
  };
  void next() {
    g_data_input_stream_read_line_async(in_, G_PRIORITY_DEFAULT, cancel_, onLine,
                                        new Pending{this, alive_});
  }
  static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    gchar* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
    // Null at the end of the output, on an error and after a cancel. The chain of reads stops
    // there, since nothing asks for another line.
    if (!line) return;
    if (*p->alive) {
      p->self->lines.emplace_back(line);
      p->self->next();
    }
    g_free(line);
  }
  GDataInputStream* in_;
  GCancellable* cancel_ = g_cancellable_new();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The applet runs as a real child process and its printed lines are the evidence: startApplet
// leaves it running with a reader on its output, runToEnd launches a second lumetto that passes
// its request on and exits, and waitForLine runs the loop until the applet reports what arrived.
class LumettoOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = lumettoProgram();
    if (program_.empty()) GTEST_SKIP() << "the lumetto program is not built";
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    fs::create_directory(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"HOME", dir_.path().string()}};
    bundle_ = makeApplet(dir_.path(), "Opener", kScript, kPlist).string();
  }
  void TearDown() override {
    // Kills and reaps what a test left running, for example after a failed assertion; terminate()
    // has already taken out what it released.
    for (GSubprocess* p : running_) {
      g_subprocess_force_exit(p);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
  }

  GSubprocessLauncher* launcher(GSubprocessFlags flags) {
    GSubprocessLauncher* l = g_subprocess_launcher_new(flags);
    g_subprocess_launcher_unsetenv(l, "DISPLAY");
    g_subprocess_launcher_unsetenv(l, "WAYLAND_DISPLAY");
    for (const auto& [name, value] : env_)
      g_subprocess_launcher_setenv(l, name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_set_cwd(l, dir_.path().c_str());
    return l;
  }

  // The applet's process, its standard output read line by line.
  GSubprocess* startApplet(std::vector<std::string> args) {
    GSubprocessLauncher* l = launcher(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    GSubprocess* p = spawn(l, args);
    g_object_unref(l);
    if (p) {
      // running_ takes over the reference from spawn, so the returned pointer holds until
      // terminate() or TearDown.
      running_.push_back(p);
      output_ = std::make_unique<LineReader>(g_subprocess_get_stdout_pipe(p));
    }
    return p;
  }

  // A short-lived lumetto; its exit status.
  int runToEnd(std::vector<std::string> args) {
    GSubprocessLauncher* l = launcher(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    GSubprocess* p = spawn(l, args);
    g_object_unref(l);
    if (!p) return -1;
    g_subprocess_wait(p, nullptr, nullptr);
    // A death by signal gives -1, as a failed spawn does above, so neither can pass for the
    // statuses 0, 1 and 2 the test expects.
    int status = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1;
    g_object_unref(p);
    return status;
  }

  GSubprocess* spawn(GSubprocessLauncher* l, std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    std::vector<const gchar*> argv;
    // The pointers lead into args, which must not change between here and the spawn.
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return g_subprocess_launcher_spawnv(l, argv.data(), nullptr);
  }

  // Ends the applet as the session's end does, and waits for it.
  bool terminate(GSubprocess* p) {
    // Shared with the callback on the heap: if the wait below times out, this function returns
    // first and the callback would otherwise write to a dead local.
    auto exited = std::make_shared<bool>(false);
    g_subprocess_wait_async(
        p, nullptr,
        [](GObject*, GAsyncResult*, gpointer d) {
          std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(d));
          **flag = true;
        },
        new std::shared_ptr<bool>(exited));
    g_subprocess_send_signal(p, SIGTERM);
    // After a timeout p stays in running_, and TearDown kills it.
    if (!loop_.runUntil([&] { return *exited; }, Seconds(10))) return false;
    running_.erase(std::remove(running_.begin(), running_.end(), p), running_.end());
    // An applet that SIGTERM simply kills has not exited in this sense and gives false; it must
    // catch the signal and end with status 0.
    bool clean = g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
    g_object_unref(p);
    return clean;
  }

  // Searches everything printed so far, so a line that came earlier counts at once. A test should
  // wait for a line it has not seen yet.
  bool waitForLine(const std::string& line) {
    return loop_.runUntil([&] { return output_ && output_->has(line); }, Seconds(10));
  }

  GlibRunLoop loop_;
  testing::PrivateBus bus_;
  TempDir dir_;
  std::string program_, bundle_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<GSubprocess*> running_;
  std::unique_ptr<LineReader> output_;
};

TEST_F(LumettoOpenTest, ReopenURLsAndFilesReachTheRunningApplet) {
  GSubprocess* applet = startApplet({"run", "--desktop", bundle_});
  ASSERT_TRUE(applet);
  ASSERT_TRUE(waitForLine("up"));
  ASSERT_TRUE(waitForLine("plain start"));

  // Found by the scheme it announced; the URL unchanged.
  EXPECT_EQ(runToEnd({"open", "x-opener://hello/a%20b?x=1&y=2"}), 0);
  EXPECT_TRUE(waitForLine("url x-opener://hello/a%20b?x=1&y=2"));

  EXPECT_EQ(runToEnd({"run", "--desktop", bundle_}), 0);
  EXPECT_TRUE(waitForLine("reopen"));

  host::writeFileAtomically((dir_.path() / "a.txt").string(), "a");
  host::writeFileAtomically((dir_.path() / "b c.txt").string(), "b");
  // The names are relative to the launcher's working folder, dir_, and must arrive absolute. If "b
  // c.txt" were split at its space, the applet would report two paths, one ending in /b and one in
  // /c.txt.
  EXPECT_EQ(runToEnd({"open", "--applet", bundle_, "a.txt", "b c.txt"}), 0);
  std::string dir = dir_.path().string();
  EXPECT_TRUE(waitForLine("files " + dir + "/a.txt " + dir + "/b c.txt"));

  // What `lumetto open` cannot place is an error, not a guess.
  EXPECT_EQ(runToEnd({"open", "x-nobody:1"}), 1);
  // A file has no scheme to find an applet by. Without --applet that gives status 2, apart from
  // the 1 of an unknown scheme.
  EXPECT_EQ(runToEnd({"open", "a.txt"}), 2);

  ASSERT_TRUE(terminate(applet));
  EXPECT_FALSE(fs::exists(dir_.path() / "run/lumetto/org.lumetto.test.Opener.sock"));
  EXPECT_FALSE(fs::exists(dir_.path() / "run/lumetto/org.lumetto.test.Opener.info"));
}

TEST_F(LumettoOpenTest, TheDesktopEntryStartsTheAppletWithTheURL) {
  // A first run writes the entry.
  GSubprocess* first = startApplet({"run", "--desktop", bundle_});
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitForLine("up"));
  // The applet must have ended, or the launch below would reach it instead of starting a new one.
  ASSERT_TRUE(terminate(first));
  std::string entry =
      (dir_.path() / "data/applications/lumetto-org.lumetto.test.Opener.desktop").string();
  auto text = host::readWholeFile(entry);
  ASSERT_TRUE(text) << "no desktop entry";
  EXPECT_NE(text->find("\nMimeType=x-scheme-handler/x-opener;\n"), std::string::npos);
  EXPECT_NE(text->find("\nNoDisplay=true\n"), std::string::npos);

  // The desktop runs the entry's command with the URL; the applet starts and receives it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_TRUE(info);
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& [name, value] : env_)
    g_app_launch_context_setenv(context, name.c_str(), value.c_str());
  g_app_launch_context_unsetenv(context, "DISPLAY");
  GList* uris = g_list_append(nullptr, const_cast<char*>("x-opener:via-entry"));
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the waitpid below, and the callback hands out
  // its pid. The three descriptors are standard input, output and error; just the output goes to
  // the pipe.
  gboolean launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info, uris, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid p, gpointer data) { *static_cast<GPid*>(data) = p; }, &pid, -1,
      out[1], -1, &error);
  g_list_free(uris);
  g_object_unref(context);
  g_object_unref(info);
  ::close(out[1]);
  // Must stop here when nothing was launched: pid would still be 0, and kill(0, ...) signals the
  // test's own process group.
  ASSERT_TRUE(launched) << (error ? error->message : "");
  GInputStream* stream = g_unix_input_stream_new(out[0], TRUE);
  // A fresh reader, so the first run's lines do not count in the exact comparison at the end.
  output_ = std::make_unique<LineReader>(stream);
  g_object_unref(stream);
  // Kept, not asserted at once, so that the applet is ended and reaped whatever the outcome.
  bool delivered = waitForLine("url x-opener:via-entry");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(delivered);
  // Delivered after start-up, and so the plain start never came.
  EXPECT_EQ(output_->lines, (std::vector<std::string>{"up", "url x-opener:via-entry"}));
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
