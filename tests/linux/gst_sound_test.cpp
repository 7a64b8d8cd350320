// Sounds through GStreamer into its fake audio sink: files the test makes (Ogg/Vorbis
// encoded by GStreamer's own encoder, a WAV written by hand), their transport and end,
// what is no sound, and how names find files in the resources and the sound theme.

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/gst_sound.h"
#include "platform/linux/linux_desktop.h"
#include "services/sound_playback.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;

// Plays real sounds through GstSoundPlayer into GStreamer's fakesink and observes their ends,
// positions and log lines. One Ogg/Vorbis tone is encoded for the whole suite and kept in static
// pointers; if it cannot be made, SetUp skips each test. A test starts a sound and then runs the
// loop in waitFor until a callback's counter moves. To show that an end did not come, it plays
// another sound to its end first and then looks at the counter. The last test takes the same tone
// through a whole applet, from Lua script to delegate.
class RecordingLog final : public SystemLog {
 public:
  void log(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The factory comes back with a reference of its own, which is given up at once. After that f is
// only compared with null, never followed.
bool hasElement(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (f) gst_object_unref(f);
  return f != nullptr;
}

// A fifth of a second of tone as Ogg/Vorbis, through a pipeline run to its end.
bool writeOgg(const fs::path& file) {
  // Ten buffers of 441 samples are 4410 samples, which at 22050 Hz last 0.2 s. The location is
  // quoted so that a space in the path does not split the description.
  std::string description =
      "audiotestsrc num-buffers=10 samplesperbuffer=441 ! audio/x-raw,rate=22050,channels=1 ! "
      "audioconvert ! vorbisenc ! oggmux ! filesink location=\"" +
      file.string() + "\"";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return false;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Blocks on the bus itself, so no GLib loop has to run. The result is null after ten seconds
  // without either message, and then ok stays false.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                             GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  // A pipeline has to be in the NULL state before its last reference goes. The change also closes
  // the output file, so its size is measured only afterwards.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok && fs::file_size(file) > 0;
}

// 16-bit mono PCM at 8 kHz, a fifth of a second of a square wave.
void writeWav(const fs::path& file) {
  // 1600 samples at 8000 Hz last 0.2 s and take 3200 bytes.
  const std::uint32_t rate = 8000, samples = 1600, bytes = samples * 2;
  std::ofstream out(file, std::ios::binary);
  // RIFF numbers are little-endian, so the low byte goes out first: 8000 is 0x1F40 and is written
  // as 40 1F 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(char(v & 0xff));
    out.put(char(v >> 8));
  };
  out << "RIFF";
  // The RIFF size leaves out its own tag and size field, eight bytes. What follows is 36 bytes of
  // headers and 3200 of samples, so 3236 is written for a file of 3244 bytes.
  u32(36 + bytes);
  out << "WAVEfmt ";
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // Bytes per second, then bytes per frame and bits per sample. All three follow from one channel
  // of 16 bits and must change together with it.
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  // The sign flips every 20 samples, so a period is 40 samples, or 200 Hz. The cast keeps the
  // two's complement bits: -8000 becomes 57536, which is 0xE0C0.
  for (std::uint32_t i = 0; i < samples; ++i) u16(std::uint16_t((i / 20) % 2 ? 8000 : -8000));
}

using testing::ScopedEnv;

// The folder and the tone belong to the suite, while the loop, log and player are new for each
// test. The player borrows log_, so log_ is declared before it and destroyed after it.
class GstSoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    // Returning here leaves ogg_ null, which is the mark SetUp looks for. The folder exists by
    // then, and TearDownTestSuite frees both pointers whether or not the tone was made.
    if (!gst_init_check(nullptr, nullptr, nullptr)) return;
    ogg_ = new fs::path(folder_->path() / "tone.ogg");
    if (!hasElement("vorbisenc") || !writeOgg(*ogg_)) {
      delete ogg_;
      ogg_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete ogg_;
    ogg_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!ogg_) GTEST_SKIP() << "GStreamer cannot encode Ogg/Vorbis here";
  }

  std::unique_ptr<GstSound> load(const fs::path& file) {
    auto sound = player_.soundWithContentsOfFile(file.string());
    // Moves ownership from the base pointer to a GstSound pointer, so tests can reach timesLooped
    // and isSeeking. The cast is unchecked and holds because player_ is a GstSoundPlayer. A null
    // result stays null for the caller to assert on.
    return std::unique_ptr<GstSound>(static_cast<GstSound*>(sound.release()));
  }
  // Ends counted per sound; the flag of the last one kept.
  void countEnds(GstSound& sound, int& ends) {
    // The counter is held by reference, so it has to be alive whenever the loop may still report
    // an end. The flag passed to the callback is not looked at.
    sound.setDidFinishPlaying([&ends](bool) { ++ends; });
  }
  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }
  // A second sound played to its end: whatever the first would report has come by then.
  void playAnotherToItsEnd() {
    // Released when the helper returns, so each call loads a sound anew. A failed assertion leaves
    // only this helper; the calling test goes on.
    auto other = load(*ogg_);
    ASSERT_TRUE(other);
    int ends = 0;
    countEnds(*other, ends);
    other->play();
    ASSERT_TRUE(waitFor([&] { return ends == 1; }));
  }

  static TempDir* folder_;
  static fs::path* ogg_;
  GlibRunLoop loop_;
  RecordingLog log_;
  // The options are, in order, the resource folder, the sink element and the sound theme. Here
  // there is no resource folder and no named theme.
  GstSoundPlayer player_{log_, GstSoundPlayer::Options{"", "fakesink", ""}};
};
TempDir* GstSoundTest::folder_ = nullptr;
fs::path* GstSoundTest::ogg_ = nullptr;

TEST_F(GstSoundTest, ASoundPlaysToItsEndReportsItOnceAndIsRewound) {
  auto sound = load(*ogg_);
  ASSERT_TRUE(sound);
  int ends = 0;
  bool finished = false;
  sound->setDidFinishPlaying([&](bool f) {
    ++ends;
    finished = f;
  });
  sound->play();
  // Asked before the loop has run at all: a sound counts as playing as soon as play() returns.
  EXPECT_TRUE(sound->isPlaying());
  sound->play();  // already playing: nothing changes
  ASSERT_TRUE(waitFor([&] { return ends == 1; }));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(sound->isPlaying());
  // Exactly zero, not nearly: the sound is already rewound when its end has been reported, which
  // is why play() below needs no seek first.
  EXPECT_EQ(sound->currentTime(), 0);
  playAnotherToItsEnd();
  // The second play() above must not have queued another end. The other sound's whole run gave it
  // time to arrive.
  EXPECT_EQ(ends, 1);
  // And again from the start.
  sound->play();
  EXPECT_TRUE(waitFor([&] { return ends == 2; }));
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(GstSoundTest, TheEndCallbackMayReleaseTheSound) {
  auto sound = load(*ogg_);
  ASSERT_TRUE(sound);
  bool released = false;
  // Resetting the pointer destroys the sound that is calling, and the closure still writes
  // released afterwards. GstSound therefore has to keep the callable alive until it returns and
  // must not touch its own members after the call.
  sound->setDidFinishPlaying([&](bool) {
    sound.reset();
    released = true;
  });
  sound->play();
  ASSERT_TRUE(waitFor([&] { return released; }));
  // Runs the loop on, so anything still queued for the released sound would be delivered while
  // that sound is gone.
  playAnotherToItsEnd();
}

TEST_F(GstSoundTest, ALoopingSoundGoesBackToItsStartAndNeverEnds) {
  auto sound = load(*ogg_);
  ASSERT_TRUE(sound);
  int ends = 0;
  countEnds(*sound, ends);
  sound->setLoops(true);
  sound->play();
  // Two rounds rather than one show that the return to the start works again after the first time.
  ASSERT_TRUE(waitFor([&] { return sound->timesLooped() >= 2; }));
  EXPECT_TRUE(sound->isPlaying());
  // Stopped before the counter is judged, so both ways of ending without a report are covered:
  // going round, and being stopped.
  sound->stop();
  playAnotherToItsEnd();
  EXPECT_EQ(ends, 0);
}

TEST_F(GstSoundTest, StopPauseResumeAndPosition) {
  auto sound = load(*ogg_);
  ASSERT_TRUE(sound);
  int ends = 0;
  countEnds(*sound, ends);

  // Stopped: no end, back at the start.
  sound->play();
  // No loop runs between play and stop, so the stop may meet a pipeline that is still starting up.
  sound->stop();
  EXPECT_FALSE(sound->isPlaying());
  EXPECT_EQ(sound->currentTime(), 0);
  playAnotherToItsEnd();
  EXPECT_EQ(ends, 0);

  // Paused: resume and play both go on, and it ends once.
  sound->play();
  sound->pause();
  EXPECT_FALSE(sound->isPlaying());
  sound->resume();
  EXPECT_TRUE(sound->isPlaying());
  // The second pause is left through play() instead of resume(). Both have to continue the same
  // run, so a single end is expected for the whole sequence.
  sound->pause();
  sound->play();
  EXPECT_TRUE(sound->isPlaying());
  ASSERT_TRUE(waitFor([&] { return ends == 1; }));

  // A position set while paused is where it stands once the seek settled.
  sound->play();
  sound->pause();
  // A seek finishes later, while the loop runs, hence the wait on isSeeking before the position is
  // read. 0.1 s is the middle of the 0.2 s tone, and 0.03 s is the allowance for where the seek
  // lands.
  sound->setCurrentTime(0.1);
  ASSERT_TRUE(waitFor([&] { return !sound->isSeeking(); }));
  EXPECT_NEAR(sound->currentTime(), 0.1, 0.03);
  // No value is checked for the volume. What matters is that setting it while paused does not keep
  // the sound from resuming and ending.
  sound->setVolume(0.5f);
  sound->resume();
  EXPECT_TRUE(waitFor([&] { return ends == 2; }));
  // Beyond the end: playing ends at once.
  sound->setCurrentTime(5);
  sound->play();
  EXPECT_TRUE(waitFor([&] { return ends == 3; }));
}

TEST_F(GstSoundTest, WhatIsNoSoundAnswersNothing) {
  const fs::path dir = folder_->path();
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the player opens it. The .ogg name shows that the content decides, not the extension.
  std::ofstream(dir / "text.ogg") << "just some words, no sound at all\n";
  std::ofstream(dir / "empty.wav");
  writeWav(dir / "tone.wav");
  struct Case {
    const char* what;
    fs::path file;
    bool sound;
  };
  const Case cases[] = {
      {"text", dir / "text.ogg", false},
      {"empty file", dir / "empty.wav", false},
      {"a folder", dir, false},
      {"missing", dir / "missing.ogg", false},
      // WAV needs wavparse (gstreamer1.0-plugins-good): a sound exactly when it is there.
      {"wav", dir / "tone.wav", hasElement("wavparse")},
      {"ogg", *ogg_, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loaded sound is a temporary and is released straight after the comparison, without being
    // played.
    EXPECT_EQ(player_.soundWithContentsOfFile(c.file.string()) != nullptr, c.sound);
  }
}

TEST_F(GstSoundTest, NamesAreTheResourcesThenTheSoundTheme) {
  TempDir home, system, resources;
  // Writes a single byte, enough for a lookup by path. filesNamed has to list these files although
  // none of them can be played.
  auto touch = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  };
  const fs::path themes = system.path() / "sounds";
  touch(resources.path() / "Chime.aiff");
  touch(resources.path() / "Chime.oga");
  touch(resources.path() / "beep.wav");
  touch(themes / "freedesktop" / "stereo" / "bell.oga");
  touch(themes / "freedesktop" / "stereo" / "complete.oga");
  touch(themes / "freedesktop" / "stereo" / "dialog-warning.oga");
  touch(home.path() / "sounds" / "freedesktop" / "stereo" / "bell.ogg");
  touch(themes / "mine" / "stereo" / "message.wav");
  touch(themes / "mine" / "surround" / "bell.oga");
  // Gives mine a parent and two folders with different output profiles. The parent has no index
  // file of its own, yet its stereo folder is expected to be searched.
  std::ofstream(themes / "mine" / "index.theme")
      << "[Sound Theme]\nName=Mine\nInherits=parent\nDirectories=stereo,surround\n\n"
         "[stereo]\nOutputProfile=stereo\n\n[surround]\nOutputProfile=5.1\n";
  touch(themes / "parent" / "stereo" / "complete.wav");
  // Both variables point into temporary folders, so sounds installed on the machine cannot enter
  // the expected lists. The user's folder comes before the system's, as the two bell files show.
  ScopedEnv dataHome("XDG_DATA_HOME", home.path().string());
  ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().string());
  const std::string r = resources.path().string(), t = themes.string(),
                    h = (home.path() / "sounds").string();

  struct Case {
    const char* theme;
    const char* name;
    std::vector<std::string> files;
  };
  // Each list is in order of preference. Chime gives every extension found, while beep.wav already
  // names its file. A longer name loses its last parts until one fits: dialog-warning-low-battery
  // ends at dialog-warning. Glass and Ping have no files and are answered by complete and bell.
  // For mine, bell exists only under surround, so the freedesktop files answer. A name that climbs
  // out of the folder with dots finds nothing, and neither does an empty one.
  const Case cases[] = {
      {"", "Chime", {r + "/Chime.aiff", r + "/Chime.oga"}},
      {"", "beep.wav", {r + "/beep.wav"}},
      {"", "bell", {h + "/freedesktop/stereo/bell.ogg", t + "/freedesktop/stereo/bell.oga"}},
      {"", "dialog-warning-low-battery", {t + "/freedesktop/stereo/dialog-warning.oga"}},
      {"", "Glass", {t + "/freedesktop/stereo/complete.oga"}},
      {"", "Ping", {h + "/freedesktop/stereo/bell.ogg", t + "/freedesktop/stereo/bell.oga"}},
      // A theme, its parent, then freedesktop; the surround folder is not for stereo.
      {"mine", "message", {t + "/mine/stereo/message.wav"}},
      {"mine",
       "complete",
       {t + "/parent/stereo/complete.wav", t + "/freedesktop/stereo/complete.oga"}},
      {"mine", "bell", {h + "/freedesktop/stereo/bell.ogg", t + "/freedesktop/stereo/bell.oga"}},
      {"", "nothing-like-it", {}},
      {"", "../sounds/freedesktop/stereo/bell", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.name);
    // A player for each row, because the theme is fixed by its options.
    GstSoundPlayer player(log_, GstSoundPlayer::Options{r, "fakesink", c.theme});
    EXPECT_EQ(player.filesNamed(c.name), c.files);
  }

  // A resource that is no sound is passed over for the next file of the name.
  fs::copy_file(*ogg_, resources.path() / "Chime.ogg");
  GstSoundPlayer player(log_, GstSoundPlayer::Options{r, "fakesink", ""});
  auto chime = player.soundNamed("Chime");
  ASSERT_TRUE(chime);
  int ends = 0;
  chime->setDidFinishPlaying([&](bool) { ++ends; });
  chime->play();
  EXPECT_TRUE(waitFor([&] { return ends == 1; }));
  // Two bell files are found in the theme folders, but neither decodes, so the answer is null
  // rather than a sound that cannot play.
  EXPECT_FALSE(player.soundNamed("bell"));  // the theme's files here are no sounds
}

TEST_F(GstSoundTest, AnOutputThatIsNotThereMakesSoundsSilentAndSaysSoOnce) {
  // The sink's name matches no element. Loading still succeeds and the end still comes, so a
  // caller that waits for it is not left hanging.
  GstSoundPlayer player(log_, GstSoundPlayer::Options{"", "no-such-audio-sink", ""});
  auto sound = player.soundWithContentsOfFile(ogg_->string());
  ASSERT_TRUE(sound);
  auto again = player.soundWithContentsOfFile(ogg_->string());
  ASSERT_TRUE(again);
  int ends = 0;
  sound->setDidFinishPlaying([&](bool) { ++ends; });
  sound->play();
  EXPECT_TRUE(waitFor([&] { return ends == 1; }));
  // Two sounds were loaded from the same player and one was played, yet there is one line: the
  // message belongs to the player, not to each sound.
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_NE(log_.lines[0].find("silently"), std::string::npos) << log_.lines[0];
}

// --- an applet on the desktop ---------------------------------------------------------

constexpr char kApplet[] = R"LUA(
function doRun()
  print("chime " .. tostring(lumetto.send("Play", "Snd_", {sound = "Chime", release = 1})))
  print("nothing " .. tostring(lumetto.send("Play", "Snd_", {sound = "No such sound"})))
end
)LUA";

TEST_F(GstSoundTest, AnAppletPlaysASoundOfItsResourcesAndForgetsItAtItsEnd) {
  testing::PrivateBus session;
  if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  // Set before LinuxDesktop is made, since this test hands the desktop no sink through its
  // options.
  ScopedEnv sink("LUMETTO_AUDIO_SINK", "fakesink");
  TempDir dir;
  GDBusConnection* connection = session.connect();
  std::vector<std::string> printed;
  {
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Chimes", kApplet);
    fs::copy_file(*ogg_, bundle / "Contents/Resources/Chime.ogg");
    LinuxOptions options;
    options.appletName = "Chimes";
    options.appletBundlePath = bundle.string();
    options.connection = connection;
    // One private connection serves as both session and system bus, so the machine's own buses are
    // not needed.
    options.systemConnection = connection;
    LinuxDesktop desktop(options);
    auto engine = engine::makeLuaEngine();
    // In place before awakeFromNib, because doRun prints during that call. The lines are compared
    // right after it, without running the loop.
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    delegate.awakeFromNib();
    EXPECT_EQ(printed, (std::vector<std::string>{"chime true", "nothing false"}));
    // A reference to the live table, not a copy, so the wait below sees the entry go. The script
    // asked for release = 1, and the entry has to vanish once the sound has ended.
    auto& table = delegate.soundPlayback().nameToSoundDicDic;
    EXPECT_TRUE(table.count("Chime"));
    EXPECT_TRUE(desktop.glibLoop().runUntil([&] { return table.empty(); }, Seconds(10)));
    delegate.applicationWillTerminate();
  }
  // By now the block has destroyed the delegate, the engine and the desktop, in that order. The
  // desktop uses this connection, so closing comes last.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
