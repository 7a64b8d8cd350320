// Monitors as screens: the bottom-left convention, the primary first, the panel's strip;
// and the monitors of a real X server of the test's own.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/x11_screens.h"

namespace lumetto::platform::linux_desktop {
namespace {

TEST(ScreensFromMonitors, PrimaryFirstInBottomLeftCoordinates) {
  struct Case {
    const char* what;
    std::vector<MonitorArea> monitors;
    std::vector<Screen> screens;
  } cases[] = {
      {"one monitor", {{0, 0, 1024, 768, true}}, {{{0, 0, 1024, 768}, {0, 0, 1024, 744}}}},
      {"a second, lower and to the left, listed first",
       {{-1280, 300, 1280, 1024, false}, {0, 0, 1920, 1080, true}},
       {{{0, 0, 1920, 1080}, {0, 0, 1920, 1056}},
        {{-1280, -244, 1280, 1024}, {-1280, -244, 1280, 1024}}}},
      {"no primary: the first",
       {{0, 0, 800, 600, false}, {800, 0, 800, 600, false}},
       {{{0, 0, 800, 600}, {0, 0, 800, 576}}, {{800, 0, 800, 600}, {800, 0, 800, 600}}}},
      {"nothing usable: one default",
       {{0, 0, 0, 0, true}},
       {{{0, 0, 1920, 1080}, {0, 0, 1920, 1056}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(screensFromMonitors(c.monitors, 24), c.screens) << c.what;
}

TEST(X11Screens, ReadsTheMonitorsOfARealServer) {
  gchar* program = g_find_program_in_path("Xvfb");
  if (!program) GTEST_SKIP() << "Xvfb is not installed";
  g_free(program);
  // -displayfd: the server writes its display number once it takes connections.
  GSubprocess* server = g_subprocess_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr,
      "Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
  ASSERT_NE(server, nullptr);
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server));
  gchar* number = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
  g_object_unref(in);
  ASSERT_NE(number, nullptr);
  std::string display = std::string(":") + number;
  g_free(number);
  {
    X11Screens screens(display);
    EXPECT_TRUE(screens.connected());
    EXPECT_EQ(screens.screens(), (std::vector<Screen>{{{0, 0, 800, 600}, {0, 0, 800, 576}}}));
  }
  g_subprocess_force_exit(server);
  g_subprocess_wait(server, nullptr, nullptr);
  g_object_unref(server);
}

TEST(X11Screens, WithoutADisplayOneDefaultScreen) {
  X11Screens screens(":999999");
  EXPECT_FALSE(screens.connected());
  EXPECT_EQ(screens.screens().size(), 1u);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
