// The applet's life: start-up order, the launch event, quitting and what it writes back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "host/atomic_file.h"
#include "host/script_runner.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each handler prints its own word, so the order of events can be read from the output. count is
// declared through property, which makes its value outlast a quit; the number after "run"
// therefore tells a restored state (2) from a fresh one (1).
constexpr char kLifeScript[] = R"LUA(
property{count = 0}
function doInit() print("init") end
function doRun() count = count + 1; print("run " .. count) end
function doRunWithNoServiceNoOpenFileNoOpenURL() print("launched") end
function doReopen() print("reopen") end
function doQuit() print("quit") end
)LUA";

// The launch event waits 0.4 seconds after start: at 0.39 nothing has been added, and the last
// 0.01 brings it. Reopening needs no further wait.
TEST(Lifecycle, RaisesInitRunAndTheLaunchEventInOrder) {
  AppletHarness h(kLifeScript);
  h.start();
  EXPECT_THAT(h.printed(), ElementsAre("init", "run 1"));
  h.advance(0.39);
  EXPECT_THAT(h.printed(), ElementsAre("init", "run 1"));
  h.advance(0.01);
  EXPECT_THAT(h.printed(), ElementsAre("init", "run 1", "launched"));
  h.desktop().simApp().reopen();
  EXPECT_EQ(h.printed().back(), "reopen");
}

// The first run raises count from 0 to 1 and quitting stores the 1, so the relaunched applet
// counts on to 2. Output is cleared in between so that the check covers the second launch alone.
TEST(Lifecycle, QuitWritesPropertiesBackAndTheNextRunRestoresThem) {
  AppletHarness h(kLifeScript);
  h.start();
  h.quit();
  EXPECT_EQ(h.printed().back(), "quit");
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  h.clearOutput();
  h.relaunch();
  EXPECT_THAT(h.printed(), ElementsAre("init", "run 2"));
}

// A one-shot applet: the quit in the run handler's result comes before the application
// runs, and must not be lost.
TEST(Lifecycle, AQuitInTheRunResultEndsTheApplet) {
  AppletHarness h(R"LUA(
property{count = 0}
function doRun() count = count + 1; return {quit = 1} end
function doRunWithNoServiceNoOpenFileNoOpenURL() print("launched") end
function doQuit() print("quit " .. count) end
)LUA");
  // The whole life passes inside start: the run handler sets count to 1, its result asks to quit,
  // and the quit handler prints that 1.
  h.start();
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  EXPECT_TRUE(h.desktop().simApp().hasEnded());
  // One second is well past the 0.4 second mark of the launch event, so "launched" would appear
  // here if the quit had left it pending.
  h.advance(1);
  EXPECT_THAT(h.printed(), ElementsAre("quit 1"));
}

// The running applet holds count = 1 from the old source. That value must not be carried into the
// edited script, so the relaunch prints "run 1" and not "run 2".
TEST(Lifecycle, AnEditedScriptStartsFromItsDefaultsAndIsNotOverwritten) {
  AppletHarness h(kLifeScript);
  h.start();
  std::string edited = std::string(kLifeScript) + "-- edited while running\n";
  h.writeMainScript(edited);
  // Quitting runs the new script's quit handler and keeps the edited source.
  h.quit();
  auto text = host::readWholeFile(h.mainScriptPath().string());
  ASSERT_TRUE(text);
  // Only the leading part is compared, which leaves room for saved state after the source.
  EXPECT_EQ(text->substr(0, edited.size()), edited);
  h.clearOutput();
  h.relaunch();
  EXPECT_THAT(h.printed(), ElementsAre("init", "run 1"));
}

}  // namespace
}  // namespace lumetto

namespace lumetto {
namespace {

// The run handler changes n from 1 to 2, so there is a new value to write back. The mode is set
// before start, and a write that replaces the file has to carry it over.
TEST(Lifecycle, WritingBackKeepsTheFileModeAndLeavesNoTemporaryFiles) {
  testing::AppletHarness h("property{n = 1}\nfunction doRun() n = n + 1 end\n");
  std::filesystem::permissions(h.mainScriptPath(), std::filesystem::perms(0750));
  h.start();
  h.quit();
  EXPECT_EQ(std::filesystem::status(h.mainScriptPath()).permissions(),
            std::filesystem::perms(0750));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(h.mainScriptPath().parent_path())) {
    (void)e;
    ++files;
  }
  // The script must be the only entry in its folder; a leftover temporary file would make the
  // count 2.
  EXPECT_EQ(files, 1);
}

// Five values go in and three come out, in their original order. The missing path and the number 3
// are dropped. The plain folder gains a trailing slash, while Thing.app, also a directory, is
// treated as a package and stays as it is.
TEST(ScriptPaths, CorrectPathKeepsExistingPathsAndMarksPlainFolders) {
  testing::TempDir dir;
  auto folder = dir.path() / "folder";
  auto package = dir.path() / "Thing.app";
  auto file = dir.path() / "file.txt";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(package);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // correctPath looks at it.
  std::ofstream(file) << "x";
  host::List in{host::Value(folder.string()), host::Value((dir.path() / "gone").string()),
                host::Value(package.string()), host::Value(file.string()), host::Value(3)};
  host::List out = host::correctPath(in);
  EXPECT_EQ(out, (host::List{host::Value(folder.string() + "/"), host::Value(package.string()),
                             host::Value(file.string())}));
}

}  // namespace
}  // namespace lumetto
