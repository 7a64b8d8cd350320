// Sounds through GStreamer: one playbin per sound, prerolled when it is loaded, its bus
// served on the main loop. Named sounds are the applet's resources, then the desktop's
// sound theme.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_player.h"
#include "platform/system_log.h"

// GStreamer's and GIO's types, kept out of everyone else's headers.
struct _GstElement;
struct _GstBus;
struct _GstMessage;
struct _GSettings;

namespace lumetto::platform::linux_desktop {

class GstSound final : public Sound {
 public:
  // A sound that prerolled: a file GStreamer reads as audio. Nothing otherwise, and
  // `outputFailed` tells whether the output rather than the file was at fault.
  static std::unique_ptr<GstSound> load(const std::string& path, _GstElement* audioSink,
                                        bool* outputFailed = nullptr);
  ~GstSound() override;
  GstSound(const GstSound&) = delete;
  GstSound& operator=(const GstSound&) = delete;

  void setName(const std::string& name) override { name_ = name; }
  const std::string& name() const override { return name_; }
  void play() override;
  void stop() override;
  void pause() override;
  void resume() override;
  bool isPlaying() const override { return state_ == State::Playing; }
  void setLoops(bool loops) override { loops_ = loops; }
  void setVolume(float volume) override;
  void setCurrentTime(double seconds) override;
  double currentTime() const override;
  void setDidFinishPlaying(std::function<void(bool)> callback) override {
    didFinish_ = std::move(callback);
  }

  // How often a looping sound went back to its start.
  int timesLooped() const { return timesLooped_; }
  // Until the pipeline stands where it was last sent.
  bool isSeeking() const { return seeking_; }

 private:
  enum class State { Stopped, Playing, Paused };
  explicit GstSound(_GstElement* playbin);
  static gboolean onBusMessage(_GstBus* bus, _GstMessage* message, gpointer self);
  void seekTo(double seconds);
  void endOfStream(_GstMessage* message);
  void failed();

  _GstElement* playbin_;
  guint busWatch_ = 0;
  std::string name_;
  State state_ = State::Stopped;
  bool loops_ = false;
  bool broken_ = false;           // an error took the pipeline down; the next play starts afresh
  bool seeking_ = false;          // until the pipeline settled at `position_`
  std::uint32_t seekSeqnum_ = 0;  // the end of an earlier segment is not the end of this one
  bool sought_ = false;
  double position_ = 0;
  int timesLooped_ = 0;
  std::function<void(bool)> didFinish_;
};

class GstSoundPlayer final : public SoundPlayer {
 public:
  struct Options {
    // Searched first by soundNamed (the applet's Contents/Resources).
    std::string resourceFolder;
    // A GStreamer element name for the output; empty: $LUMETTO_AUDIO_SINK, else the
    // desktop's output (fakesink plays in real time without a sound).
    std::string audioSink;
    // Empty: the desktop's setting, else "freedesktop".
    std::string soundTheme;
  };

  explicit GstSoundPlayer(SystemLog& log, Options options = {});
  ~GstSoundPlayer() override;

  void setResourceFolder(std::string folder) { options_.resourceFolder = std::move(folder); }

  std::unique_ptr<Sound> soundWithContentsOfFile(const std::string& path) override;
  std::unique_ptr<Sound> soundNamed(const std::string& name) override;

  // The files a name may stand for, in the order tried: the resources, the theme chain
  // (name, then name shortened at its last "-"), the theme name of a system sound.
  std::vector<std::string> filesNamed(const std::string& name) const;
  // The sound theme name a system sound ("Glass", "Ping" ...) stands for, or empty.
  static std::string themeNameOfSystemSound(const std::string& name);

 private:
  bool initialised();
  _GstElement* makeSink();
  std::unique_ptr<GstSound> load(const std::string& path);
  void goSilent(const std::string& why);
  std::string desktopTheme() const;
  std::vector<std::string> themeFiles(const std::string& name) const;

  SystemLog& log_;
  Options options_;
  int init_ = 0;  // 0 not yet, 1 ready, -1 failed
  bool silent_ = false;
  mutable _GSettings* soundSettings_ = nullptr;
  mutable bool settingsLooked_ = false;
};

}  // namespace lumetto::platform::linux_desktop
