// Sound playback: a sound loaded from a file or found by name, with its transport.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumetto::platform {

class Sound {
 public:
  virtual ~Sound() = default;
  // The name the owner looks the sound up by when it reports its end.
  virtual void setName(const std::string& name) = 0;
  virtual const std::string& name() const = 0;
  // Does nothing while playing; a paused sound goes on from where it is.
  virtual void play() = 0;
  // Ends playback and rewinds; no end is reported.
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isPlaying() const = 0;
  virtual void setLoops(bool loops) = 0;
  virtual void setVolume(float volume) = 0;
  virtual void setCurrentTime(double seconds) = 0;
  virtual double currentTime() const = 0;
  // Called on the main thread when the sound played to its end (a looping one never
  // does). The callback may release the sound: nothing of it is touched afterwards.
  virtual void setDidFinishPlaying(std::function<void(bool finished)> callback) = 0;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Nothing when the file cannot be read as a sound.
  virtual std::unique_ptr<Sound> soundWithContentsOfFile(const std::string& path) = 0;
  // The platform's named sounds (its sound theme, the applet's own resources).
  virtual std::unique_ptr<Sound> soundNamed(const std::string& name) = 0;
};

}  // namespace lumetto::platform
