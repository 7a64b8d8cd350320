// The session ends under a running applet: its X server goes away before any signal comes.
// The applet keeps what a quit keeps (its properties, the variable store) and ends.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::makeApplet;
using lumetto::testing::TempDir;
using testing::lumettoProgram;
using testing::PrivateBus;
using testing::PrivateX;

// The script puts state in two places that the test later looks for on disk: `launches` is a
// property, kept in the bundle's own script file, and `dictSet` fills the JSON store. Both changes
// are made before "up" is printed, so that line tells the test they are in place. `doQuit` prints
// so that running it would leave an extra line on stdout.
constexpr char kScript[] = R"LUA(
property{launches = 0}
function doRun()
  launches = launches + 1
  lumetto.cmd.dictSet{"kept", "answer", 42}
  print("up")
  return {menubaritemtitle = "Kept"}
end
function doQuit() print("quit handler") end
)LUA";

// A file that cannot be opened gives an empty string, so a missing file fails the caller's `find`
// check instead of throwing.
std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for the process to end, at most `seconds`; answers whether it did.
bool waitForExit(GSubprocess* process, double seconds) {
  bool done = false;
  // The callback gets `done` through its user data pointer and runs only while the main context is
  // iterated, which both loops below do.
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  // Monotonic time counts microseconds, so 10 seconds puts the deadline 10,000,000 ahead. The
  // first loop must not block: with no event due, a blocking iteration could sleep past the
  // deadline.
  gint64 deadline = g_get_monotonic_time() + gint64(seconds * G_USEC_PER_SEC);
  while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  // The callback must not outlive `done`.
  if (!done) g_subprocess_force_exit(process);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // A process ended by a signal, the forced exit above included, gives false here. The exit status
  // means something only after true.
  return g_subprocess_get_if_exited(process);
}

TEST(XServerLoss, TheAppletSavesItsStateAndEnds) {
  std::string program = lumettoProgram();
  if (program.empty()) GTEST_SKIP() << "the lumetto program is not built";
  PrivateBus bus;
  PrivateX x;
  if (bus.address().empty() || x.display().empty()) GTEST_SKIP() << "dbus-daemon or Xvfb missing";
  TempDir dir;
  fs::path bundle = makeApplet(dir.path(), "Kept", kScript);
  fs::create_directory(dir.path() / "run");
  // A runtime directory must be open to its owner alone, so the mode is set explicitly, whatever
  // the umask left.
  fs::permissions(dir.path() / "run", fs::perms::owner_all);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv(launcher, "DISPLAY", x.display().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (dir.path() / "config").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir.path() / "data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "HOME", dir.path().c_str(), TRUE);
  GSubprocess* applet = g_subprocess_launcher_spawn(launcher, nullptr, program.c_str(), "run",
                                                    "--desktop", bundle.c_str(), nullptr);
  g_object_unref(launcher);
  ASSERT_NE(applet, nullptr);

  // The applet is up once its run handler printed.
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(applet));
  // This blocks until a line or the end of the pipe. An applet that dies early gives null, which
  // fails the comparison instead of hanging the test.
  gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  EXPECT_STREQ(line, "up");
  g_free(line);

  // The private bus keeps running, so the display is all that the applet loses.
  x.stop();
  EXPECT_TRUE(waitForExit(applet, 10)) << "the applet did not end with its X server";
  EXPECT_EQ(g_subprocess_get_exit_status(applet), 0);
  // The applet has ended, so its side of the pipe is closed: null means that nothing was printed
  // after "up".
  line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  EXPECT_EQ(line, nullptr) << "no handler runs once the session is gone: " << line;
  g_free(line);
  g_object_unref(out);
  g_object_unref(applet);

  std::string script = contents(bundle / "Contents/Resources/Scripts/main.scpt");
  // `kScript` holds no such marker.
  EXPECT_NE(script.find("--@lumetto-state"), std::string::npos) << "properties not kept";
  std::string defaults = contents(dir.path() / "config/lumetto/lumetto.applet.Kept.json");
  EXPECT_NE(defaults.find("answer"), std::string::npos) << "the store was not kept: " << defaults;
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
