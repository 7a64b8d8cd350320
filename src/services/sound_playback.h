// Sounds for the script: loaded once under the text that named them (a file path or a
// sound name), then played, paused, resumed, looped, moved and stopped by later requests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/command_channel.h"
#include "host/value.h"
#include "platform/sound_player.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::services {

class SoundPlayback {
 public:
  explicit SoundPlayback(host::QuenbyAppDelegate& delegate);
  ~SoundPlayback();
  SoundPlayback(const SoundPlayback&) = delete;
  SoundPlayback& operator=(const SoundPlayback&) = delete;

  // "Play"/"Snd_": answers whether a sound exists for `sound` afterwards; nothing when
  // the parameter is no record.
  std::optional<host::Value> handleAppleEvent_playSound(const host::CommandInput& input);
  bool playSound(const host::Record& request);
  // The start-up step: an empty table.
  void resetTable() { nameToSoundDicDic.clear(); }

  struct SoundEntry {
    host::Record settings;  // the latest request, keys lower-cased
    std::shared_ptr<platform::Sound> sound;
  };
  std::map<std::string, SoundEntry> nameToSoundDicDic;

 private:
  void soundDidFinishPlaying(const std::string& name, const platform::Sound* sound);

  platform::SoundPlayer& player_;
};

}  // namespace lumetto::services
