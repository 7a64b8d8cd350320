// The simulated sound player.

#include "platform/sim/sim_sound.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace lumetto::platform::sim {

namespace {
// A few names of the freedesktop sound theme, always present on the simulated desktop.
constexpr std::array<const char*, 8> kThemeSounds = {
    "bell",
    "complete",
    "message",
    "message-new-instant",
    "dialog-warning",
    "dialog-error",
    "dialog-information",
    "window-attention",
};
// Tried in this order, each appended straight to the name, which is why every entry carries its
// own dot.
constexpr std::array<const char*, 6> kSoundExtensions = {".oga", ".ogg",  ".wav",
                                                         ".mp3", ".flac", ".aiff"};

// The error_code overload makes a missing or inaccessible path come back as false instead of
// throwing. A folder is refused, and opening the file shows whether it may be read.
bool isReadableFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  return f.good();
}
}  // namespace

// The player keeps a bare pointer to the sound while the caller owns it, so the player has to
// outlive each sound.
SimSound::SimSound(SimSoundPlayer& player, std::string source)
    : player_(player), source_(std::move(source)) {
  player_.sounds_.push_back(this);
}

// Leaving the list here keeps dangling pointers out of it; finishSound() relies on that to tell
// which sounds are still alive.
SimSound::~SimSound() {
  auto& v = player_.sounds_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

double SimSound::clockNow() const {
  return player_.clock_.monotonic().count();
}

// While playing, the time since `since_` is added to the stored position: position 3 set at clock
// 10 reads 5 at clock 12. Otherwise the stored position stands still.
double SimSound::currentTime() const {
  return playing_ ? position_ + (clockNow() - since_) : position_;
}

// Starts from the stored position, so after pause() it goes on from there, and unlike resume() it
// counts as a start.
void SimSound::play() {
  if (playing_) return;
  playing_ = true;
  paused_ = false;
  since_ = clockNow();
  ++timesStarted_;
}

void SimSound::stop() {
  playing_ = false;
  paused_ = false;
  position_ = 0;
}

void SimSound::pause() {
  if (!playing_) return;
  // Must come before `playing_` is cleared, because currentTime() adds the elapsed time only while
  // playing.
  position_ = currentTime();
  playing_ = false;
  paused_ = true;
}

void SimSound::resume() {
  if (!paused_) return;
  paused_ = false;
  playing_ = true;
  since_ = clockNow();
}

void SimSound::setCurrentTime(double seconds) {
  position_ = seconds < 0 ? 0 : seconds;
  // Restarts the elapsed count, or time played before the jump would be added to the new position.
  since_ = clockNow();
}

void SimSound::finish() {
  if (!playing_) return;
  // A looping sound rewinds and keeps playing, without calling the callback.
  if (loops_) {
    position_ = 0;
    since_ = clockNow();
    return;
  }
  // Stopping first lets the callback find the sound idle at 0 and start it again. The callback is
  // then run from a local copy, which survives the sound's destruction.
  stop();
  // The callback may release this sound: nothing of it is touched afterwards.
  auto callback = didFinish_;
  if (callback) callback(true);
}

std::unique_ptr<Sound> SimSoundPlayer::soundWithContentsOfFile(const std::string& path) {
  if (!isReadableFile(path)) return nullptr;
  return std::make_unique<SimSound>(*this, path);
}

std::unique_ptr<Sound> SimSoundPlayer::soundNamed(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  // Known names win over files in the folders, and the sound's source is then the bare name, not a
  // path.
  if (extraNames_.count(name) ||
      std::find(kThemeSounds.begin(), kThemeSounds.end(), name) != kThemeSounds.end())
    return std::make_unique<SimSound>(*this, name);
  for (const auto& folder : folders_) {
    if (isReadableFile(folder + "/" + name))
      return std::make_unique<SimSound>(*this, folder + "/" + name);
    for (const char* ext : kSoundExtensions) {
      std::string path = folder + "/" + name + ext;
      if (isReadableFile(path)) return std::make_unique<SimSound>(*this, path);
    }
  }
  return nullptr;
}

// Works on a snapshot, since callbacks may add or remove sounds in the list during the loop. A
// looping sound is counted too, although it plays on.
int SimSoundPlayer::finishSound(const std::string& name) {
  std::vector<SimSound*> playing;
  for (SimSound* s : sounds_)
    if (s->name() == name && s->isPlaying()) playing.push_back(s);
  // A finish callback can destroy sounds; finish only those still alive.
  int n = 0;
  for (SimSound* s : playing) {
    if (std::find(sounds_.begin(), sounds_.end(), s) == sounds_.end()) continue;
    s->finish();
    ++n;
  }
  return n;
}

}  // namespace lumetto::platform::sim
