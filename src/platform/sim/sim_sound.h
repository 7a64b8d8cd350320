// The simulated sound player: sounds play on the simulated clock until the driver
// finishes them; named sounds are the sound theme's names, the applet's resources and
// what the driver adds.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_run_loop.h"
#include "platform/sound_player.h"

namespace lumetto::platform::sim {

class SimSoundPlayer;

class SimSound final : public Sound {
 public:
  SimSound(SimSoundPlayer& player, std::string source);
  ~SimSound() override;

  void setName(const std::string& name) override { name_ = name; }
  const std::string& name() const override { return name_; }
  void play() override;
  void stop() override;
  void pause() override;
  void resume() override;
  bool isPlaying() const override { return playing_; }
  void setLoops(bool loops) override { loops_ = loops; }
  void setVolume(float volume) override { volume_ = volume; }
  void setCurrentTime(double seconds) override;
  double currentTime() const override;
  void setDidFinishPlaying(std::function<void(bool)> callback) override {
    didFinish_ = std::move(callback);
  }

  // Driver: the sound reached its end.
  void finish();
  const std::string& source() const { return source_; }
  bool isPaused() const { return paused_; }
  bool loops() const { return loops_; }
  float volume() const { return volume_; }
  int timesStarted() const { return timesStarted_; }

 private:
  double clockNow() const;

  SimSoundPlayer& player_;
  std::string source_;
  std::string name_;
  bool playing_ = false;
  bool paused_ = false;
  bool loops_ = false;
  float volume_ = 1.0f;
  double position_ = 0;  // at `since` while playing
  double since_ = 0;
  int timesStarted_ = 0;
  std::function<void(bool)> didFinish_;
};

class SimSoundPlayer final : public SoundPlayer {
 public:
  explicit SimSoundPlayer(SimClock& clock) : clock_(clock) {}

  std::unique_ptr<Sound> soundWithContentsOfFile(const std::string& path) override;
  std::unique_ptr<Sound> soundNamed(const std::string& name) override;

  // Driver.
  void addNamedSound(const std::string& name) { extraNames_.insert(name); }
  // Folders searched for "name.ext" files (the applet's resources).
  void addSoundFolder(const std::string& folder) { folders_.push_back(folder); }
  // Every loaded sound, oldest first.
  const std::vector<SimSound*>& sounds() const { return sounds_; }
  // Finishes every playing sound of that name; answers how many there were.
  int finishSound(const std::string& name);

 private:
  friend class SimSound;
  SimClock& clock_;
  std::set<std::string> extraNames_;
  std::vector<std::string> folders_;
  std::vector<SimSound*> sounds_;
};

}  // namespace lumetto::platform::sim
