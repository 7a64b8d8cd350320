// The applet folder Name.app: its paths and what its Info.plist says.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.h"

namespace lumetto::host {

class AppletBundle {
 public:
  // `path` is the bundle folder; it is made absolute.
  explicit AppletBundle(std::string path);

  const std::string& bundlePath() const { return path_; }
  std::string resourcesPath() const { return path_ + "/Contents/Resources"; }
  std::string scriptsPath() const { return path_ + "/Contents/Resources/Scripts"; }
  std::string mainScriptPath() const { return scriptsPath() + "/main.scpt"; }
  std::string initScriptPath() const { return scriptsPath() + "/init.scpt"; }
  // The bundle's file name without ".app".
  std::string name() const;
  // CFBundleIdentifier, else a name made from the bundle's name.
  std::string identifier() const;
  std::optional<std::string> version() const;
  std::vector<std::string> urlSchemes() const;
  const Record& infoDictionary() const { return info_; }

 private:
  std::string path_;
  Record info_;
};

// An XML property list read into a script value (dict → record, array → list,
// string → text, integer, real, true/false, date and data as text). Nothing on bad input.
std::optional<Value> readPropertyList(const std::string& xml);
// "file://" and the path, percent-encoded where a URL needs it.
std::string fileURLForPath(const std::string& path);

}  // namespace lumetto::host
