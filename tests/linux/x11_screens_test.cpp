// Monitors as screens: the bottom-left convention, the primary first, the panel's strip;
// and the monitors of a real X server of the test's own.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/x11_screens.h"
#include "tests/linux/linux_fixtures.h"

namespace lumetto::platform::linux_desktop {
namespace {

// Each expected screen is a full frame followed by its usable frame. X measures y downwards from
// the top, while a screen's y counts upwards from the bottom of the primary. The second monitor in
// the second case thus gets 1080 - (300 + 1024) = -244. The 24 pixel strip comes off the top of
// the primary only, so 768 leaves 744 with the origin unchanged. Without a flagged primary the
// first monitor takes that role, and a monitor of zero size is dropped.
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
  testing::PrivateX server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string& display = server.display();
  {
    X11Screens screens(display);
    EXPECT_TRUE(screens.connected());
    // The usable height shows that the strip is also taken off here: 600 - 24 = 576.
    EXPECT_EQ(screens.screens(), (std::vector<Screen>{{{0, 0, 800, 600}, {0, 0, 800, 576}}}));
  }
}

TEST(X11Screens, WithoutADisplayOneDefaultScreen) {
  X11Screens screens(":999999");
  EXPECT_FALSE(screens.connected());
  EXPECT_EQ(screens.screens().size(), 1u);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
