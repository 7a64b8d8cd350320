// The user-defaults file.

#include "host/user_defaults.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "host/atomic_file.h"
#include "host/value_json.h"

namespace lumetto::host {

// Keeps an applet's settings in memory and exchanges them with one JSON file. load() replaces the
// whole map, set() and remove() change only memory, and nothing reaches the disk until
// synchronize() rewrites the complete file. A failed move of a damaged file blocks writing until a
// later load() clears the mark.
std::string UserDefaults::pathForApplet(const std::string& name) {
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as the result would depend on the working directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  std::string safe;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  // The prefix avoids hidden files and an empty name: ".x" becomes "_.x".
  if (safe.empty() || safe[0] == '.') safe = "_" + safe;
  return base + "/lumetto/" + safe + ".json";
}

bool UserDefaults::load(std::string* movedTo) {
  values_.clear();
  keepOff_ = false;
  auto text = readWholeFile(path_);
  if (!text) return true;  // no file yet
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  bool good = !j.is_discarded() && j.is_object();
  // Values collect in a local map first, so one unreadable entry rejects the whole file and leaves
  // no half-filled store.
  std::map<std::string, Value> read;
  if (good) {
    for (const auto& [key, body] : j.items()) {
      auto v = valueFromJson(body);
      if (!v) {
        good = false;
        break;
      }
      read.emplace(key, std::move(*v));
    }
  }
  if (!good) {
    // A fresh name each time: rename would replace an earlier damaged file of the same second.
    std::string stem = path_ + ".damaged-" + std::to_string(std::time(nullptr)), aside = stem;
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(aside, ec) && n < 1000; ++n)
      aside = stem + "-" + std::to_string(n);
    std::filesystem::rename(path_, aside, ec);
    // Left in place, the damaged file must not be overwritten by this run's store.
    keepOff_ = bool(ec);
    if (movedTo) *movedTo = ec ? path_ : aside;
    return false;
  }
  values_ = std::move(read);
  return true;
}

// The pointer refers into the map: it ends with the key's removal or the next load(), and a set()
// of the same key changes what it shows.
const Value* UserDefaults::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void UserDefaults::set(const std::string& key, Value v) {
  values_[key] = std::move(v);
}

void UserDefaults::remove(const std::string& key) {
  values_.erase(key);
}

bool UserDefaults::synchronize() {
  if (keepOff_) return false;
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : values_) j[k] = valueToJson(v);
  std::error_code ec;
  // A failure here is not checked, since the write below then fails and reports it.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  return writeFileAtomically(
      path_, j.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
}

}  // namespace lumetto::host
