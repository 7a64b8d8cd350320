// User defaults: one file per applet under the XDG config folder, a JSON object of
// script values, written atomically. The same store serves every backend.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/value.h"

namespace lumetto::host {

class UserDefaults {
 public:
  // `path` is the file; nothing is read until load().
  explicit UserDefaults(std::string path) : path_(std::move(path)) {}

  // $XDG_CONFIG_HOME/lumetto/<name>.json (or ~/.config/...); `name` is made safe for a
  // file name.
  static std::string pathForApplet(const std::string& name);

  // Reads the file. A damaged file is moved aside (never overwritten) and answered with
  // its new name in `movedTo`; the store then starts empty.
  bool load(std::string* movedTo = nullptr);
  const Value* get(const std::string& key) const;
  void set(const std::string& key, Value v);
  void remove(const std::string& key);
  // Writes the file now; false when it could not be written, or when a damaged file that
  // could not be moved aside is still in its place.
  bool synchronize();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::map<std::string, Value> values_;
  bool keepOff_ = false;  // a damaged file could not be moved aside
};

}  // namespace lumetto::host
