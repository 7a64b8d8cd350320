// Sound playback: transport sequences, shared and separate sound objects, release.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/sound_playback.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using host::Record;
using host::Value;
using testing::AppletHarness;

// Sends play requests to the sound service and compares the simulated player's state with what
// each request should leave behind. A request record names a sound and may carry a command, a
// position, loop and volume settings, or a release mark. The service files sound objects under the
// text that named them, so later requests with the same text act on the same object, and tests
// reach that object through simSound. Time moves only through h.advance, which makes positions
// exact, and a sound ends when a test calls finishSound.
Record rec(std::initializer_list<std::pair<const char*, Value>> entries) {
  Record r;
  for (const auto& [k, v] : entries) r.set(std::string(k), v);
  return r;
}

class SoundPlaybackTest : public ::testing::Test {
 protected:
  SoundPlaybackTest() : h("") { h.start(); }
  services::SoundPlayback& sounds() { return h.delegate().soundPlayback(); }
  // Finds a sound by the text it was loaded under, or returns null. A released sound leaves the
  // player's list, so look it up again after a release instead of keeping an old pointer.
  platform::sim::SimSound* simSound(const std::string& name) {
    for (auto* s : h.desktop().simSoundPlayer().sounds())
      if (s->name() == name) return s;
    return nullptr;
  }
  AppletHarness h;
};

TEST_F(SoundPlaybackTest, TransportSequences) {
  enum State { Playing, Paused, Stopped };
  struct Case {
    const char* what;
    std::vector<Record> requests;
    double advanceBetween;
    State state;
    double position;
    int timesStarted;
  };
  // In the double pauseresume case the sound plays 1 s, pauses at 1, stays there through the next
  // second and resumes, so it ends at position 1 with one start. Only a request without a command
  // begins again from 0 and raises the count to 2.
  const Case cases[] = {
      {"only sound restarts each time",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}})},
       2,
       Playing,
       0,
       2},
      {"play while playing goes on where it is",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}, {"command", "play"}})},
       2,
       Playing,
       2,
       1},
      {"pauseresume twice pauses, then resumes",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}, {"command", "PauseResume"}}),
        rec({{"sound", "bell"}, {"command", "pauseresume"}})},
       1,
       Playing,
       1,
       1},
      {"pause keeps the position",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}, {"command", "pause"}})},
       3,
       Paused,
       3,
       1},
      {"currenttime with play starts there",
       {rec({{"sound", "bell"}, {"command", "play"}, {"currenttime", 10}})},
       0,
       Playing,
       10,
       1},
      {"pause with stop ends stopped",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}, {"command", "pause"}, {"stop", 1}})},
       1,
       Stopped,
       0,
       1},
      {"an unknown word leaves the transport alone",
       {rec({{"sound", "bell"}}), rec({{"sound", "bell"}, {"command", "rewind"}})},
       1,
       Playing,
       1,
       1},
      {"resume of a stopped sound does nothing",
       {rec({{"sound", "bell"}, {"command", "resume"}})},
       0,
       Stopped,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases use "bell", so the table is emptied first; otherwise position and start count
    // would run on from the previous case.
    sounds().resetTable();
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      // The clock moves between requests only, not after the last, so the expected position is the
      // one right after the final request.
      if (i) h.advance(c.advanceBetween);
      EXPECT_TRUE(sounds().playSound(c.requests[i]));
    }
    auto* s = simSound("bell");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->isPlaying(), c.state == Playing);
    EXPECT_EQ(s->isPaused(), c.state == Paused);
    EXPECT_DOUBLE_EQ(s->currentTime(), c.position);
    EXPECT_EQ(s->timesStarted(), c.timesStarted);
  }
}

TEST_F(SoundPlaybackTest, SettingsStayOnTheSoundUntilChanged) {
  sounds().playSound(rec({{"sound", "bell"}, {"loops", 1}, {"volume", 0.25}}));
  // Names neither loops nor volume, so both must keep the values of the first request.
  sounds().playSound(rec({{"sound", "bell"}, {"command", "play"}}));
  auto* s = simSound("bell");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->loops());
  EXPECT_FLOAT_EQ(s->volume(), 0.25f);
  // A looping sound never finishes.
  EXPECT_EQ(h.desktop().simSoundPlayer().finishSound("bell"), 1);
  EXPECT_TRUE(s->isPlaying());
  // A volume of 7 is brought down to 1.0, the top of the range.
  sounds().playSound(rec({{"sound", "bell"}, {"loops", 0}, {"volume", 7}}));
  EXPECT_FALSE(s->loops());
  EXPECT_FLOAT_EQ(s->volume(), 1.0f);
}

TEST_F(SoundPlaybackTest, OneSoundObjectPerNamingText) {
  std::filesystem::path file = h.bundlePath().parent_path() / "ding.wav";
  std::ofstream(file) << "RIFF";
  // The extra "." makes a different text for the same file. Sounds are filed by text and not by
  // resolved path, so this one gets its own object and plays while the first stays paused.
  std::filesystem::path same = h.bundlePath().parent_path() / "." / "ding.wav";
  EXPECT_TRUE(sounds().playSound(rec({{"sound", file.string()}})));
  EXPECT_TRUE(sounds().playSound(rec({{"sound", file.string()}, {"command", "pause"}})));
  EXPECT_EQ(h.desktop().simSoundPlayer().sounds().size(), 1u);
  EXPECT_TRUE(sounds().playSound(rec({{"sound", same.string()}})));
  ASSERT_EQ(h.desktop().simSoundPlayer().sounds().size(), 2u);
  EXPECT_TRUE(simSound(file.string())->isPaused());
  EXPECT_TRUE(simSound(same.string())->isPlaying());
}

TEST_F(SoundPlaybackTest, ReleaseForgetsTheSoundOnceItFinished) {
  sounds().playSound(rec({{"sound", "bell"}, {"release", 1}}));
  // Has no release mark, so its entry must survive finishing, in contrast to "bell".
  sounds().playSound(rec({{"sound", "complete"}}));
  h.desktop().simSoundPlayer().finishSound("bell");
  h.desktop().simSoundPlayer().finishSound("complete");
  EXPECT_EQ(sounds().nameToSoundDicDic.count("bell"), 0u);
  EXPECT_EQ(sounds().nameToSoundDicDic.count("complete"), 1u);
  EXPECT_EQ(simSound("bell"), nullptr);
  // The next request loads it afresh.
  EXPECT_TRUE(sounds().playSound(rec({{"sound", "bell"}})));
  // A count of 1 shows a new object, since a reused one would already have been started before.
  EXPECT_EQ(simSound("bell")->timesStarted(), 1);
}

TEST(SoundCommand, AnswersWhetherASoundIsThere) {
  // The command returns true even for "stop" on a sound that was not playing: the answer tells
  // whether the sound could be found, not whether it plays. Unknown names, missing files, an empty
  // name and no name at all give false.
  AppletHarness h(R"LUA(
function doRun()
  local function show(v) if v == nil then return "none" end return tostring(v) end
  print(show(lumetto.cmd.playSound{Sound = "bell", Command = "stop"}))
  print(show(lumetto.cmd.playSound{sound = "no-such-sound"}))
  print(show(lumetto.cmd.playSound{sound = "/no/such/file.wav"}))
  print(show(lumetto.cmd.playSound{sound = ""}))
  print(show(lumetto.cmd.playSound{command = "play"}))
  -- A single text reads as an empty record: no sound named.
  print(show(lumetto.cmd.playSound("bell")))
end
)LUA");
  h.start();
  EXPECT_THAT(h.printed(),
              ::testing::ElementsAre("true", "false", "false", "false", "false", "false"));
  // Only "bell" is filed; the failed lookups must leave no entries behind.
  EXPECT_EQ(h.delegate().soundPlayback().nameToSoundDicDic.size(), 1u);
}

}  // namespace
}  // namespace lumetto
