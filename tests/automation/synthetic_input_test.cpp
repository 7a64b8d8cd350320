// Key events, mouse moves and clicks posted by the script, read back from the simulated
// desktop's log of posted events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/synthetic_input.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using platform::sim::PostedEvent;
using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Key events as "55v" (down) and "55^" (up), with "@pid" when aimed at one application.
std::string keyLog(const std::vector<PostedEvent>& posted) {
  // Mouse events are skipped, so a test that mixes both kinds still compares key events alone, in
  // the order they were posted.
  std::string out;
  for (const auto& e : posted) {
    if (e.kind != PostedEvent::Kind::Key) continue;
    // The separator goes in front of later entries only, so a log with one event, or none, has no
    // stray space to match.
    if (!out.empty()) out += ' ';
    out += std::to_string(e.keyCode) + (e.keyDown ? "v" : "^");
    if (e.targetProcess) out += "@" + std::to_string(*e.targetProcess);
  }
  return out;
}

// Builds a fresh applet for each call and pastes the Lua record into a handler. setUp runs after
// the start and before the handler, which is the moment to change the simulated desktop. Whatever
// the outcome, no key may stay down and no modifier flag may stay set, so refused and ignored
// commands are held to the same rule as complete ones.
std::string runKeyEvent(const std::string& record, std::function<void(AppletHarness&)> setUp = {}) {
  AppletHarness h("function doHandlerGo() lumetto.cmd.postKeyEvent(" + record + ") end");
  h.start();
  // Calling an empty std::function throws, and empty is the default here.
  if (setUp) setUp(h);
  h.delegate().runner().doAppleScriptWithFunction("doHandlerGo", {});
  const auto& input = h.desktop().simInput();
  EXPECT_THAT(input.keysDown, IsEmpty()) << record;
  EXPECT_EQ(input.flags, 0u) << record;
  return keyLog(h.desktop().simInputSynthesis().posted());
}

// Modifiers go down before the key and come up after it. Their order is fixed, not taken from the
// list: option, control, shift, command is pressed as 55, 56, 59, 58 and released in that same
// order, not in reverse; fn adds no event. A keychar decides even when it names no key, so keycode
// 36 beside "nosuchkey" posts nothing. Key codes behave as 16-bit values: 65536 + 3 posts key 3,
// and -1 ends up like 65535, which posts nothing.
TEST(PostKeyEvent, WhatIsPosted) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({keychar = "a", modifierkeylist = {"command"}})", "55v 0v 0^ 55^"},
      {R"({KeyChar = "a", ModifierKeyList = {"Command"}})", "0v 0^"},  // items compare exactly
      {R"({keycode = 36, keychar = "nosuchkey"})", ""},
      {R"({modifierkeylist = {"shift"}})", "56v 56^"},
      {R"({keycode = 36, modifierkeylist = {"option", "control", "shift", "command", "fn"}})",
       "55v 56v 59v 58v 36v 36^ 55^ 56^ 59^ 58^"},
      {R"({keycode = 65535})", ""},
      {R"({keycode = -1})", ""},
      {R"({keycode = 65536 + 3})", "3v 3^"},
      {R"({keychar = "F5"})", "96v 96^"},
      {R"({keychar = 1})", "83v 83^"},
      {R"({app = "", keycode = 2})", "2v 2^"},
      {R"({app = "Editor", keychar = "a"})", "0v@501 0^@501"},
      {R"({app = "org.lumetto.sim.Editor", keycode = 1})", "1v@501 1^@501"},
      {R"({app = "NoSuchApp", keychar = "a"})", ""},
      // The applet is running but not in front: its keys would land in the editor.
      {R"({app = "Test", keychar = "a"})", ""},
      {R"({app = 12, keychar = "a"})", ""},
      {R"("not a record")", ""},
  };
  // The record text is repeated on failure because the expected logs alone do not tell the cases
  // apart; several of them are empty.
  for (const auto& [record, expected] : cases) EXPECT_EQ(runKeyEvent(record), expected) << record;
}

// An application named in the record gets its keys only while it is in front. With the applet
// active its own keys arrive, and the editor, which took keys in the table above, now gets none.
TEST(PostKeyEvent, KeysForTheAppletReachItOnceItIsInFront) {
  // Filled in by the callback while runKeyEvent runs, because the process number exists only once
  // the harness does. The expected text must therefore be built after that call returns.
  int pid = 0;
  auto activate = [&](AppletHarness& h) {
    h.desktop().simApplicationControl().activateIgnoringOtherApps(true);
    pid = h.desktop().simWorkspace().self.processIdentifier;
  };
  std::string log = runKeyEvent(R"({app = "Test", keycode = 4})", activate);
  EXPECT_EQ(log, "4v@" + std::to_string(pid) + " 4^@" + std::to_string(pid));
  EXPECT_EQ(runKeyEvent(R"({app = "Editor", keycode = 4})", activate), "");
}

// The sequence stops at the first refused press, and only keys that really went down are released.
// With shift refused, command (55) is already down, so it alone comes up again; option and the key
// itself are never tried. A release for 56 would show up in the log, since the predicate refuses
// only its press.
TEST(PostKeyEvent, ARefusedPressEndsTheCommandAndReleasesWhatWasPressed) {
  auto refuseShift = [](AppletHarness& h) {
    h.desktop().simInputSynthesis().refuse = [](const PostedEvent& e) {
      return e.kind == PostedEvent::Kind::Key && e.keyCode == 56 && e.keyDown;
    };
  };
  EXPECT_EQ(runKeyEvent(R"({keychar = "q", modifierkeylist = {"command", "shift", "option"}})",
                        refuseShift),
            "55v 55^");
  // Here the modifiers succeed and the key itself (12, "q") is refused, which must still lead to
  // the release of command.
  auto refuseKey = [](AppletHarness& h) {
    h.desktop().simInputSynthesis().refuse = [](const PostedEvent& e) {
      return e.keyCode == 12 && e.keyDown;
    };
  };
  EXPECT_EQ(runKeyEvent(R"({keychar = "q", modifierkeylist = {"command"}})", refuseKey), "55v 55^");
}

struct Click {
  int type;
  double x, y;
  int button;
  std::int64_t clickState;
  std::uint64_t flags;
  // Seconds on the simulated monotonic clock, counted from just before the handler ran.
  double at;
};

// Subtracting the start makes the times independent of where the clock stood after the applet had
// started.
std::vector<Click> clicks(const std::vector<PostedEvent>& posted, double start) {
  std::vector<Click> out;
  for (const auto& e : posted)
    if (e.kind == PostedEvent::Kind::Mouse)
      out.push_back({e.mouse.type, e.mouse.location.x, e.mouse.location.y, e.mouse.button,
                     e.mouse.clickState, e.mouse.flags, e.monotonicSeconds - start});
  return out;
}

// Leaves out the time, which the tests compare separately with a tolerance. The flags are written
// as plain int literals, so they are widened to the unsigned type of the event before comparing.
MATCHER_P6(IsClick, type, x, y, button, clickState, flags, "") {
  return arg.type == type && arg.x == x && arg.y == y && arg.button == button &&
         arg.clickState == clickState && arg.flags == std::uint64_t(flags);
}

class MouseTest : public ::testing::Test {
 protected:
  // Each call gets its own applet and desktop, so several runs in one test do not affect each
  // other. The clock is read after start(), which keeps start-up time out of the results, and no
  // button may still be down at the end.
  std::vector<Click> run(const std::string& call) {
    AppletHarness h("function doHandlerGo() " + call + " end");
    h.start();
    double start = h.desktop().clock().monotonic().count();
    h.delegate().runner().doAppleScriptWithFunction("doHandlerGo", {});
    EXPECT_THAT(h.desktop().simInput().buttonsDown, IsEmpty()) << call;
    // Copied out because the harness, and the desktop with it, is destroyed when this method
    // returns.
    mouse = h.desktop().simInput().mouse;
    return clicks(h.desktop().simInputSynthesis().posted(), start);
  }
  // Where the pointer stood at the end of the latest run; each run overwrites it.
  platform::Point mouse;
};

// A list of one or three items posts nothing at all. With two items, each is read as a number on
// its own: '12.5' gives 12.5, and 'x' gives 0 without stopping the move.
TEST_F(MouseTest, MoveTakesExactlyTwoItems) {
  auto moved = run("lumetto.cmd.moveMouse{100, 200}");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_THAT(moved[0], IsClick(5, 100, 200, 0, 0, 0));
  EXPECT_EQ(mouse, (platform::Point{100, 200}));  // the pointer stays there
  EXPECT_THAT(run("lumetto.cmd.moveMouse{100}"), IsEmpty());
  EXPECT_THAT(run("lumetto.cmd.moveMouse{1, 2, 3}"), IsEmpty());
  EXPECT_THAT(run("lumetto.cmd.moveMouse{'12.5', 'x'}"), ElementsAre(IsClick(5, 12.5, 0, 0, 0, 0)));
}

TEST_F(MouseTest, ClickDefaults) {
  auto c = run("lumetto.cmd.mouseClick{x = 100, y = 200}");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_THAT(c[0], IsClick(1, 100, 200, 0, 1, 0));
  EXPECT_THAT(c[1], IsClick(2, 100, 200, 0, 0, 0));
  EXPECT_NEAR(c[1].at - c[0].at, 0.1, 1e-6);
  EXPECT_EQ(mouse, (platform::Point{100, 200}));
  // An empty record is still a record and clicks at 0, 0. It has to be written lumetto.record{},
  // because a bare {} leaves Lua as an empty list. Text and numbers post nothing.
  EXPECT_THAT(run("lumetto.cmd.mouseClick(lumetto.record{})"),
              ElementsAre(IsClick(1, 0, 0, 0, 1, 0), IsClick(2, 0, 0, 0, 0, 0)));
  EXPECT_THAT(run("lumetto.cmd.mouseClick('x')"), IsEmpty());
  EXPECT_THAT(run("lumetto.cmd.mouseClick(3)"), IsEmpty());
}

// The button picks the event types: 1 and 2 for left, 3 and 4 for right, 25 and 26 for middle.
// Modifier names are found inside one text whatever their case or separator: "Command+Shift" gives
// 0x100000 + 0x20000 = 0x120000, and "optioncontrol" gives 0x80000 + 0x40000 = 0xC0000. Flags and
// click count go on the press only.
TEST_F(MouseTest, ButtonsCountsAndModifiers) {
  auto right = run(
      R"(lumetto.cmd.mouseClick{button = "right", modifierkeys = "Command+Shift", presssec = 0, x = 5, y = 6})");
  EXPECT_THAT(right, ElementsAre(IsClick(3, 5, 6, 1, 1, 0x120000), IsClick(4, 5, 6, 1, 0, 0)));
  EXPECT_EQ(right[1].at, right[0].at);
  EXPECT_THAT(
      run(R"(lumetto.cmd.mouseClick{button = "middle", ClickCount = 2, modifierkeys = "optioncontrol"})"),
      ElementsAre(IsClick(25, 0, 0, 2, 2, 0xC0000), IsClick(26, 0, 0, 2, 0, 0)));
  // Field names may be written in any case, as ClickCount shows, but the button's value may not:
  // "Right" falls back to the left button.
  EXPECT_THAT(run(R"(lumetto.cmd.mouseClick{button = "Right"})"),
              ElementsAre(IsClick(1, 0, 0, 0, 1, 0), IsClick(2, 0, 0, 0, 0, 0)));
}

// NaN and both infinities give 0, while a large finite time is cut to 60 seconds. The test for a
// finite value therefore has to come before the upper bound, or math.huge would hold the button
// for a minute.
TEST_F(MouseTest, PressTimesFromTheScriptAreBounded) {
  const std::pair<const char*, double> cases[] = {
      {"2.5", 2.5},     {"0", 0},          {"-1", 0},   {"0/0", 0},
      {"math.huge", 0}, {"-math.huge", 0}, {"1e9", 60}, {"'0.5'", 0.5},
  };
  for (const auto& [seconds, held] : cases) {
    auto c = run(std::string("lumetto.cmd.mouseClick{presssec = ") + seconds + "}");
    ASSERT_EQ(c.size(), 2u) << seconds;
    EXPECT_NEAR(c[1].at - c[0].at, held, 1e-6) << seconds;
  }
  // Called directly as well, so the bound is checked apart from how the value travels from Lua.
  EXPECT_EQ(automation::pressDuration(std::nan("")), 0);
  EXPECT_EQ(automation::pressDuration(61), automation::kMaxPressSeconds);
}

// When the press fails there is neither a release nor a wait.
TEST(MouseClick, ARefusedPressPostsNoRelease) {
  AppletHarness h("function doHandlerGo() lumetto.cmd.mouseClick{x = 1, y = 1} end");
  h.start();
  // Refuses the left press alone, so a release posted by mistake would still be logged.
  h.desktop().simInputSynthesis().refuse = [](const PostedEvent& e) { return e.mouse.type == 1; };
  double before = h.desktop().clock().monotonic().count();
  h.delegate().runner().doAppleScriptWithFunction("doHandlerGo", {});
  EXPECT_THAT(h.desktop().simInputSynthesis().posted(), IsEmpty());
  // Exact equality is intended: the simulated clock must not have advanced by the default hold
  // time.
  EXPECT_EQ(h.desktop().clock().monotonic().count(), before);
}

}  // namespace
}  // namespace lumetto
