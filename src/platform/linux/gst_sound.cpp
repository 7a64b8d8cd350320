// Sounds through GStreamer.

#include "platform/linux/gst_sound.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>

namespace lumetto::platform::linux_desktop {

namespace {

// playbin's flags: audio only, with its own volume element.
constexpr guint kPlayFlagAudio = 1 << 1;
constexpr guint kPlayFlagSoftVolume = 1 << 4;
// Local files preroll in milliseconds; a file that takes longer is not worth the wait.
constexpr gint64 kPrerollTimeout = 5 * G_TIME_SPAN_SECOND;

// The order is the order of trial: when a resource exists in several formats, the earlier
// extension comes first.
constexpr std::array<const char*, 10> kResourceExtensions = {
    ".aiff", ".aif", ".wav", ".oga", ".ogg", ".mp3", ".flac", ".opus", ".m4a", ".caf"};
constexpr std::array<const char*, 3> kThemeExtensions = {".oga", ".ogg", ".wav"};

// The system's own sound names, as the freedesktop theme's nearest sounds.
struct SystemSound {
  // Must be lower case, because the lookup lower-cases the name it is asked for before comparing.
  const char* name;
  const char* themeName;
};
constexpr std::array<SystemSound, 14> kSystemSounds = {{
    {"basso", "dialog-error"},
    {"blow", "message"},
    {"bottle", "message-new-instant"},
    {"frog", "dialog-warning"},
    {"funk", "dialog-warning"},
    {"glass", "complete"},
    {"hero", "complete"},
    {"morse", "message-new-instant"},
    {"ping", "bell"},
    {"pop", "message"},
    {"purr", "dialog-information"},
    {"sosumi", "dialog-warning"},
    {"submarine", "message-new-instant"},
    {"tink", "bell"},
}};

bool isReadableFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A directory can be opened for reading too, so the type is checked as well.
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

// Empty items are dropped and spaces kept: "a,,b," gives "a" and "b". A null text gives an empty
// list, which lets callers pass on a missing key or variable unchecked.
std::vector<std::string> splitList(const char* text, char separator) {
  std::vector<std::string> out;
  std::string item;
  for (const char* c = text; c && *c; ++c) {
    if (*c == separator) {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += *c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

// $XDG_DATA_HOME, then $XDG_DATA_DIRS, read each time (GLib caches its own answers).
std::vector<std::string> dataDirs() {
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  // A relative $XDG_DATA_HOME counts as unset, just as relative entries of $XDG_DATA_DIRS are
  // skipped below. That loop may look at `d[0]` because `splitList` yields no empty items.
  if (home && *home == '/') {
    dirs.push_back(home);
  } else {
    const char* h = std::getenv("HOME");
    dirs.push_back(std::string(h && *h ? h : g_get_home_dir()) + "/.local/share");
  }
  const char* system = std::getenv("XDG_DATA_DIRS");
  auto rest = splitList(system && *system ? system : "/usr/local/share:/usr/share", ':');
  for (auto& d : rest)
    if (d[0] == '/') dirs.push_back(d);
  return dirs;
}

// A theme's index.theme: its parents and its stereo folders.
struct ThemeIndex {
  std::vector<std::string> inherits;
  std::vector<std::string> stereoDirs;
};

// The first data folder whose index loads decides alone, and indexes further down the list are not
// merged in. Only the index is settled this way: `themeFiles` still looks for the sounds in every
// data folder.
ThemeIndex readThemeIndex(const std::vector<std::string>& dirs, const std::string& theme) {
  ThemeIndex index;
  for (const auto& dir : dirs) {
    std::string file = dir + "/sounds/" + theme + "/index.theme";
    GKeyFile* keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
      g_key_file_free(keys);
      continue;
    }
    gchar* inherits = g_key_file_get_string(keys, "Sound Theme", "Inherits", nullptr);
    index.inherits = splitList(inherits, ',');
    g_free(inherits);
    gchar* directories = g_key_file_get_string(keys, "Sound Theme", "Directories", nullptr);
    for (auto& d : splitList(directories, ',')) {
      gchar* profile = g_key_file_get_string(keys, d.c_str(), "OutputProfile", nullptr);
      // A folder that names no output profile counts as stereo.
      if (!profile || std::string(profile) == "stereo") index.stereoDirs.push_back(d);
      g_free(profile);
    }
    g_free(directories);
    g_key_file_free(keys);
    break;
  }
  // Without an index, or with one that lists no stereo folder, the usual folder name is tried, so
  // a theme with no index can still supply sounds.
  if (index.stereoDirs.empty()) index.stereoDirs.push_back("stereo");
  return index;
}

// Names become one component of a path, so anything that would step to another folder is refused.
bool isThemeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// --- a sound ---------------------------------------------------------------------

GstSound::GstSound(GstElement* playbin) : playbin_(playbin) {
  // Takes over the caller's reference to the playbin. The watch is added only here, after `load`
  // has finished reading the bus itself, and from then on the main loop delivers the messages.
  GstBus* bus = gst_element_get_bus(playbin_);
  busWatch_ = gst_bus_add_watch(bus, onBusMessage, this);
  gst_object_unref(bus);
}

GstSound::~GstSound() {
  GstBus* bus = gst_element_get_bus(playbin_);
  // The watch goes first, as its callback holds a bare pointer to this object. The pipeline must
  // then reach the NULL state before its last reference is dropped.
  if (busWatch_) gst_bus_remove_watch(bus);
  gst_element_set_state(playbin_, GST_STATE_NULL);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  gst_object_unref(playbin_);
}

std::unique_ptr<GstSound> GstSound::load(const std::string& path, GstElement* audioSink,
                                         bool* outputFailed) {
  if (outputFailed) *outputFailed = false;
  if (!audioSink) return nullptr;
  // Turns the sink's floating reference into one held by this function. That keeps the pointer
  // valid for the comparisons in the wait loop, whatever the playbin does with it, and each way
  // out below releases it.
  gst_object_ref_sink(audioSink);
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!playbin || !uri) {
    if (playbin) gst_object_unref(playbin);
    g_free(uri);
    gst_object_unref(audioSink);
    return nullptr;
  }
  g_object_set(playbin, "uri", uri, "audio-sink", audioSink, "flags",
               kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  g_free(uri);

  // A file is a sound when it prerolls with an audio stream; the wait is bounded.
  GstBus* bus = gst_element_get_bus(playbin);
  // Pausing makes the pipeline open the file, decode its start and fill the sink without playing.
  // This usually goes on in the background, so the result arrives as a bus message.
  GstStateChangeReturn change = gst_element_set_state(playbin, GST_STATE_PAUSED);
  bool prerolled = change == GST_STATE_CHANGE_SUCCESS || change == GST_STATE_CHANGE_NO_PREROLL;
  gint64 deadline = g_get_monotonic_time() + kPrerollTimeout;
  while (!prerolled) {
    // After an immediate failure the wait is 0: only messages already on the bus are read, to
    // learn which element raised the error. Otherwise what is left until the deadline counts, in
    // microseconds, and is turned into nanoseconds for the pop.
    gint64 left = change == GST_STATE_CHANGE_FAILURE ? 0 : deadline - g_get_monotonic_time();
    if (left < 0) break;
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GstClockTime(left) * GST_USECOND,
                                   GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    if (!message) break;
    GstMessageType type = GST_MESSAGE_TYPE(message);
    GstObject* source = GST_MESSAGE_SRC(message);
    // The sink may be a bin that wraps the real output, so errors from elements inside it count as
    // output failures too. `GstSoundPlayer::load` uses this to decide whether a silent retry makes
    // sense.
    if (type == GST_MESSAGE_ERROR && outputFailed)
      *outputFailed = source == GST_OBJECT(audioSink) ||
                      gst_object_has_as_ancestor(source, GST_OBJECT(audioSink));
    // Only the playbin's own ASYNC_DONE means that the whole pipeline is ready, and one from
    // another element keeps the loop waiting. An error from anywhere ends it.
    bool done = type == GST_MESSAGE_ERROR || source == GST_OBJECT(playbin);
    prerolled = type == GST_MESSAGE_ASYNC_DONE && source == GST_OBJECT(playbin);
    // `source` is borrowed from the message, so it must not be used after this.
    gst_message_unref(message);
    if (done) break;
  }
  gst_object_unref(bus);
  gst_object_unref(audioSink);
  gint audioStreams = 0;
  if (prerolled) g_object_get(playbin, "n-audio", &audioStreams, nullptr);
  // This also turns away files that preroll but carry no audio stream, such as a silent video. An
  // element must be in the NULL state before it is released.
  if (audioStreams <= 0) {
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return nullptr;
  }
  // The playbin is handed over paused at its start, so the first `play` begins without another
  // preroll.
  return std::unique_ptr<GstSound>(new GstSound(playbin));
}

gboolean GstSound::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<GstSound*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      // May release the sound: nothing of it is touched afterwards.
      self->endOfStream(message);
      break;
    case GST_MESSAGE_ERROR:
      self->failed();
      break;
    case GST_MESSAGE_ASYNC_DONE:
      // A flushing seek makes the pipeline preroll again, and this message reports that it has
      // settled. From then on `currentTime` asks the pipeline and `endOfStream` accepts an end.
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(self->playbin_)) self->seeking_ = false;
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

void GstSound::seekTo(double seconds) {
  // Kept so that `currentTime` can answer with the target while the pipeline is still on its way.
  position_ = seconds;
  if (broken_) return;  // the next play starts from the beginning anyway
  GstEvent* seek = gst_event_new_seek(
      1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
      GST_SEEK_TYPE_SET, gint64(seconds * GST_SECOND), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
  // Read before sending, because `gst_element_send_event` takes ownership of the event. Messages
  // that result from the seek carry the same number, by which `endOfStream` knows its own end.
  seekSeqnum_ = gst_event_get_seqnum(seek);
  sought_ = true;
  seeking_ = true;
  gst_element_send_event(playbin_, seek);
}

void GstSound::endOfStream(GstMessage* message) {
  // An end posted before the latest seek belongs to a segment that is gone.
  if (state_ != State::Playing || seeking_) return;
  // Before the first seek there is no number to compare, so any end counts.
  if (sought_ && gst_message_get_seqnum(message) != seekSeqnum_) return;
  if (loops_) {
    ++timesLooped_;
    // The state stays Playing, so the pipeline runs on from the start once the seek is done, and
    // the finish callback is not called for a loop.
    seekTo(0);
    return;
  }
  // The state is changed and the sound rewound before the callback runs, so a callback that calls
  // `play` again is not ignored and starts from the beginning.
  state_ = State::Stopped;
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
  seekTo(0);
  // Called through a copy, because the callback may replace `didFinish_` or release the sound
  // along with it.
  auto callback = didFinish_;
  if (callback) callback(true);
}

// Reports false to the callback only when the sound was playing. An error while it is paused or
// stopped just marks it broken. The callback comes last, as it may release the sound.
void GstSound::failed() {
  bool wasPlaying = state_ == State::Playing;
  state_ = State::Stopped;
  broken_ = true;
  seeking_ = false;
  position_ = 0;
  // READY drops the stream but keeps the file's address, so the next `play` opens the file anew.
  gst_element_set_state(playbin_, GST_STATE_READY);
  auto callback = didFinish_;
  if (wasPlaying && callback) callback(false);
}

void GstSound::play() {
  if (state_ == State::Playing) return;
  if (broken_) {
    broken_ = false;
    // The restarted stream does not carry the old seek's number. If `sought_` stayed set,
    // `endOfStream` would ignore its end and the sound would never finish.
    sought_ = false;
  }
  state_ = State::Playing;
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
}

void GstSound::stop() {
  // A sound already resting at its start needs no further flushing seek. The finish callback is
  // not called for a stop.
  if (state_ == State::Stopped && position_ == 0 && !seeking_) return;
  state_ = State::Stopped;
  // A broken pipeline is left in READY. `seekTo` then only records the position and sends nothing.
  if (!broken_) gst_element_set_state(playbin_, GST_STATE_PAUSED);
  seekTo(0);
}

void GstSound::pause() {
  if (state_ != State::Playing) return;
  state_ = State::Paused;
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
}

void GstSound::resume() {
  // Unlike `play`, this does not start a stopped sound.
  if (state_ != State::Paused) return;
  state_ = State::Playing;
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
}

void GstSound::setVolume(float volume) {
  // Values outside the range are pulled to its ends: 1.5 plays at 1 and -0.2 at 0.
  g_object_set(playbin_, "volume", gdouble(std::clamp(volume, 0.0f, 1.0f)), nullptr);
}

void GstSound::setCurrentTime(double seconds) {
  // Negative values become 0, and so does NaN, since it fails the comparison.
  seekTo(seconds > 0 ? seconds : 0);
}

double GstSound::currentTime() const {
  // A query during a seek could still give the old place, and a broken pipeline has none to give,
  // so the recorded position answers in these cases. It also answers when the query fails.
  // Otherwise nanoseconds become seconds: 2500000000 gives 2.5.
  if (seeking_ || broken_ || state_ == State::Stopped) return position_;
  gint64 at = 0;
  if (!gst_element_query_position(playbin_, GST_FORMAT_TIME, &at) || at < 0) return position_;
  return double(at) / GST_SECOND;
}

// --- the player --------------------------------------------------------------------

GstSoundPlayer::GstSoundPlayer(SystemLog& log, Options options)
    : log_(log), options_(std::move(options)) {}

GstSoundPlayer::~GstSoundPlayer() {
  if (soundSettings_) g_object_unref(soundSettings_);
}

bool GstSoundPlayer::initialised() {
  // The outcome, good or bad, is kept, so GStreamer is started once and a failure is logged once
  // rather than for every sound.
  if (init_ != 0) return init_ > 0;
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    log_.log(std::string("sound: GStreamer: ") + (error ? error->message : "no start"));
    if (error) g_error_free(error);
    init_ = -1;
    return false;
  }
  // The factory is looked up only to see that it exists, as each sound needs a playbin.
  GstElementFactory* playbin = gst_element_factory_find("playbin");
  if (!playbin) {
    log_.log("sound: GStreamer has no playbin (gstreamer1.0-plugins-base); no sounds play");
    init_ = -1;
    return false;
  }
  gst_object_unref(playbin);
  init_ = 1;
  return true;
}

// There is no way back for this player: once silent, `makeSink` goes straight to fakesink and the
// reason is logged only the first time.
void GstSoundPlayer::goSilent(const std::string& why) {
  if (silent_) return;
  silent_ = true;
  log_.log("sound: " + why + "; sounds play silently");
}

// The option comes before the environment variable, and the variable before the list of usual
// outputs. A named element that is missing does not lead to that list but to silence. The sink is
// returned with a floating reference, which `GstSound::load` takes over.
GstElement* GstSoundPlayer::makeSink() {
  std::string name = options_.audioSink;
  if (name.empty())
    if (const char* env = std::getenv("LUMETTO_AUDIO_SINK")) name = env;
  GstElement* sink = nullptr;
  if (!silent_ && !name.empty()) {
    sink = gst_element_factory_make(name.c_str(), nullptr);
    if (!sink) goSilent("no audio output element \"" + name + "\"");
  } else if (!silent_) {
    for (const char* candidate : {"autoaudiosink", "pulsesink", "pipewiresink", "alsasink"}) {
      GstElementFactory* factory = gst_element_factory_find(candidate);
      if (!factory) continue;
      gst_object_unref(factory);
      sink = gst_element_factory_make(candidate, nullptr);
      if (sink) break;
    }
    if (!sink) goSilent("GStreamer has no audio output");
  }
  // If even fakesink is missing the result is null, which `GstSound::load` answers with no sound.
  // By default fakesink swallows data as fast as it comes, so without the sync setting below a
  // silent sound would end almost at once.
  if (!sink) sink = gst_element_factory_make("fakesink", nullptr);
  // A sound takes its own time even where nobody hears it.
  if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
    g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

std::unique_ptr<GstSound> GstSoundPlayer::load(const std::string& path) {
  if (!initialised() || !isReadableFile(path)) return nullptr;
  bool outputFailed = false;
  auto sound = GstSound::load(path, makeSink(), &outputFailed);
  // Retries once, and only when the output was at fault. `goSilent` comes first, as it makes the
  // second `makeSink` return fakesink. A player that is already silent does not try again.
  if (!sound && outputFailed && !silent_) {
    goSilent("the audio output does not start");
    sound = GstSound::load(path, makeSink());
  }
  return sound;
}

std::unique_ptr<Sound> GstSoundPlayer::soundWithContentsOfFile(const std::string& path) {
  return load(path);
}

std::unique_ptr<Sound> GstSoundPlayer::soundNamed(const std::string& name) {
  // A file that exists but does not load as audio does not end the search: the next candidate gets
  // its turn.
  for (const auto& file : filesNamed(name))
    if (auto sound = load(file)) return sound;
  return nullptr;
}

std::string GstSoundPlayer::themeNameOfSystemSound(const std::string& name) {
  std::string lower;
  // The cast matters for names with bytes above 127: `std::tolower` is undefined for negative
  // values, which a plain char can hold.
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& s : kSystemSounds)
    if (lower == s.name) return s.themeName;
  return {};
}

// The schema is looked up once, but the theme name is read from the settings on each call, so a
// changed theme applies to the next sound asked for by name.
std::string GstSoundPlayer::desktopTheme() const {
  if (!options_.soundTheme.empty()) return options_.soundTheme;
  if (!settingsLooked_) {
    settingsLooked_ = true;
    // GSettings aborts on a schema it does not know: ask the schema source first.
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.sound", TRUE)
                : nullptr;
    // Reading a key that the schema lacks would abort as well, so the key is checked before the
    // settings object is made.
    if (schema && g_settings_schema_has_key(schema, "theme-name"))
      soundSettings_ = g_settings_new("org.gnome.desktop.sound");
    if (schema) g_settings_schema_unref(schema);
  }
  if (soundSettings_) {
    gchar* theme = g_settings_get_string(soundSettings_, "theme-name");
    std::string name = theme ? theme : "";
    g_free(theme);
    // The setting becomes part of a path, so a value that is not a plain folder name falls through
    // to the default.
    if (isThemeName(name)) return name;
  }
  return "freedesktop";
}

std::vector<std::string> GstSoundPlayer::themeFiles(const std::string& name) const {
  std::vector<std::string> dirs = dataDirs();
  // The theme and its parents breadth first, then the freedesktop theme (and its own).
  std::vector<std::string> chain;
  // Runs parallel to `chain`: entry t describes theme t, so both must grow together.
  std::vector<ThemeIndex> indexes;
  for (const std::string& start : {desktopTheme(), std::string("freedesktop")}) {
    std::vector<std::string> queue = {start};
    // The queue grows while it is walked. If A inherits B and C, and B inherits D, the order is A,
    // B, C, D. The cap of 32 themes limits how many indexes are read.
    for (std::size_t i = 0; i < queue.size() && chain.size() < 32; ++i) {
      // A copy, because adding parents below may move the queue's strings.
      const std::string theme = queue[i];
      // Skipping themes already in the chain also ends circles, where two themes inherit each
      // other. When the desktop theme is itself "freedesktop", the second start adds nothing.
      if (!isThemeName(theme) || std::find(chain.begin(), chain.end(), theme) != chain.end())
        continue;
      chain.push_back(theme);
      indexes.push_back(readThemeIndex(dirs, theme));
      for (const auto& parent : indexes.back().inherits) queue.push_back(parent);
    }
  }
  std::vector<std::string> files;
  // Keeps the first place a file was found, so the list stays in order of preference.
  auto consider = [&](const std::string& file) {
    if (isReadableFile(file) && std::find(files.begin(), files.end(), file) == files.end())
      files.push_back(file);
  };
  // "dialog-warning-battery" falls back to "dialog-warning", then "dialog".
  for (std::string variant = name; !variant.empty();) {
    // The theme weighs most, then the data folder, the stereo folder and the extension. As the
    // name is shortened only after the whole chain was searched, a parent's exact sound comes
    // before the nearest theme's more general one.
    for (std::size_t t = 0; t < chain.size(); ++t)
      for (const auto& dir : dirs)
        for (const auto& sub : indexes[t].stereoDirs)
          for (const char* ext : kThemeExtensions)
            consider(dir + "/sounds/" + chain[t] + "/" + sub + "/" + variant + ext);
    // Sounds that lie directly in a data folder's `sounds`, outside any theme, come after the
    // themed ones of the same name.
    for (const auto& dir : dirs)
      for (const char* ext : kThemeExtensions) consider(dir + "/sounds/" + variant + ext);
    std::size_t dash = variant.rfind('-');
    variant = dash == std::string::npos ? std::string() : variant.substr(0, dash);
  }
  return files;
}

std::vector<std::string> GstSoundPlayer::filesNamed(const std::string& name) const {
  std::vector<std::string> files;
  // A zero byte would cut the path short when it is opened, so a different file from the one named
  // would be tested.
  if (!isThemeName(name) || name.find('\0') != std::string::npos) return files;
  if (!options_.resourceFolder.empty()) {
    const std::string base = options_.resourceFolder + "/" + name;
    // The bare name goes first, for callers that pass the extension along, as in "ping.wav".
    if (isReadableFile(base)) files.push_back(base);
    for (const char* ext : kResourceExtensions)
      if (isReadableFile(base + ext)) files.push_back(base + ext);
  }
  auto add = [&](std::vector<std::string> more) {
    for (auto& f : more)
      if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(std::move(f));
  };
  add(themeFiles(name));
  // For "Glass", files of that very name come first, then those of "complete", so a theme that has
  // its own "Glass" wins over the mapped sound.
  std::string systemName = themeNameOfSystemSound(name);
  if (!systemName.empty()) add(themeFiles(systemName));
  return files;
}

}  // namespace lumetto::platform::linux_desktop
