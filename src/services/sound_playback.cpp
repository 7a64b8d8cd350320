// The play-sound command and the end of a sound.

#include "services/sound_playback.h"

#include <algorithm>
#include <cmath>

#include "host/quenby_app_delegate.h"

namespace lumetto::services {

using host::Record;
using host::Value;

// The command handler registered here captures `this`, so the object has to stay in place for as
// long as the channel can call it.
SoundPlayback::SoundPlayback(host::QuenbyAppDelegate& delegate)
    : player_(delegate.desktop().soundPlayer()) {
  delegate.commands().provide("Play", "Snd_", [this](const host::CommandInput& in) {
    return handleAppleEvent_playSound(in);
  });
}

SoundPlayback::~SoundPlayback() {
  // A sound that outlives the table must not call back into it.
  for (auto& [name, entry] : nameToSoundDicDic)
    if (entry.sound) entry.sound->setDidFinishPlaying(nullptr);
}

std::optional<Value> SoundPlayback::handleAppleEvent_playSound(const host::CommandInput& input) {
  if (!input.parameter || !input.parameter->isRecord()) return std::nullopt;
  return Value::boolean(playSound(*input.parameter->record()));
}

// True means that a sound object exists for the name, not that it is playing: an unknown transport
// word or a stop also answers true.
bool SoundPlayback::playSound(const Record& received) {
  Record request = host::lowercaseKeyDictionary(received);
  const Value* soundValue = request.find("sound");
  if (!soundValue || !soundValue->text() || soundValue->text()->empty()) return false;
  const std::string name = *soundValue->text();

  std::shared_ptr<platform::Sound> sound;
  if (auto it = nameToSoundDicDic.find(name); it != nameToSoundDicDic.end())
    sound = it->second.sound;
  if (!sound) {
    // The check for empty text above is what makes `name[0]` a valid read here.
    sound = name[0] == '/' ? player_.soundWithContentsOfFile(name) : player_.soundNamed(name);
    if (!sound) return false;
  }
  // The settings are replaced whole, not merged: a `release` given earlier is forgotten if this
  // request leaves it out.
  nameToSoundDicDic[name] = SoundEntry{request, sound};
  sound->setName(name);
  // The callback keeps a bare pointer, for comparison only. A shared pointer held by the sound's
  // own callback would keep the sound alive forever.
  const platform::Sound* identity = sound.get();
  sound->setDidFinishPlaying(
      [this, name, identity](bool) { soundDidFinishPlaying(name, identity); });

  const Value* command = request.find("command");
  // Without a transport word the request restarts the sound from its beginning.
  if (!command) sound->stop();
  if (const Value* loops = request.find("loops")) sound->setLoops(host::integerValue(*loops) != 0);
  if (const Value* volume = request.find("volume")) {
    float v = host::realValue(*volume);
    // A volume of 1.5 becomes 1 and -0.2 becomes 0. NaN is left out beforehand because clamp would
    // pass it through.
    if (!std::isnan(v)) sound->setVolume(std::clamp(v, 0.0f, 1.0f));
  }
  // A command that is not text gives an empty word, which matches no branch and leaves the
  // transport alone; only a missing command means play.
  std::string word = command && command->text() ? host::lowercase(*command->text()) : "";
  if (!command || word == "play")
    sound->play();
  else if (word == "stop")
    sound->stop();
  else if (word == "pause")
    sound->pause();
  else if (word == "resume")
    sound->resume();
  else if (word == "pauseresume") {
    if (sound->isPlaying())
      sound->pause();
    else
      sound->resume();
  }
  // The position is set after the transport step, so one request can start a sound and jump to
  // 12.5 seconds. A negative time means the beginning.
  if (const Value* at = request.find("currenttime")) {
    float seconds = host::realValue(*at);
    if (std::isfinite(seconds)) sound->setCurrentTime(seconds < 0 ? 0 : seconds);
  }
  // Checked last, so a true `stop` flag wins over a `play` in the same request.
  if (const Value* stop = request.find("stop"); stop && host::flagValue(*stop)) sound->stop();
  return true;
}

// The name may by now belong to a newly loaded sound. Comparing pointers keeps a late end of the
// old one from releasing its successor.
void SoundPlayback::soundDidFinishPlaying(const std::string& name, const platform::Sound* sound) {
  auto it = nameToSoundDicDic.find(name);
  if (it == nameToSoundDicDic.end() || it->second.sound.get() != sound) return;
  const Value* release = it->second.settings.find("release");
  // The next request for the name loads the sound afresh.
  if (release && host::flagValue(*release)) nameToSoundDicDic.erase(it);
}

}  // namespace lumetto::services
