// Installed applications as the desktop's application entries: the `.desktop` files under
// `applications/` of the XDG data folders, the first folder's entry winning for an id.
#pragma once

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumetto::platform::linux_desktop {

struct DesktopEntry {
  // The entry's desktop id without ".desktop" (a file in a subfolder joins its folders with
  // "-"): the application's bundle identifier.
  std::string id;
  std::string path;  // the entry file: the application's bundle path
  std::string name;  // Name, as the locale shows it
  std::string untranslatedName;
  std::string executable;  // the file name of the program Exec starts
  std::string startupWMClass;
  bool noDisplay = false;
};

// The XDG data folders, most important first: $XDG_DATA_HOME (or ~/.local/share), then
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share). Read from the environment at each call.
std::vector<std::string> xdgDataDirs();

class DesktopEntries {
 public:
  // `dataDirs` empty: xdgDataDirs().
  explicit DesktopEntries(std::vector<std::string> dataDirs = {});

  // Every usable entry (applications, not hidden, whose TryExec and program are installed),
  // by precedence and then by id. Read again when one of the applications folders changed.
  const std::vector<DesktopEntry>& entries() const;

  // An application named by its id, its Name or its program, each with or without
  // ".desktop" (a name from a script for the original platform may end in ".app"): exact
  // first, then ignoring letter case. An absolute path of an entry file is that entry.
  std::optional<DesktopEntry> find(const std::string& name) const;

  // The entry a window's program belongs to: StartupWMClass equal to the window's class or
  // instance, then an id equal to either (ignoring case), then the program's file name.
  std::optional<DesktopEntry> match(const std::string& wmClass, const std::string& wmInstance,
                                    const std::vector<std::string>& programNames) const;

  const std::vector<std::string>& dataDirs() const { return dataDirs_; }

 private:
  struct Folder {
    std::string path;
    bool exists = false;
    timespec modified{};
  };
  void refreshIfChanged() const;
  void scan() const;
  void scanFolder(const std::string& folder, const std::string& idPrefix, int depth,
                  std::set<std::string>& seenIds, std::vector<DesktopEntry>& out) const;
  bool foldersChanged() const;

  std::vector<std::string> dataDirs_;
  mutable std::vector<Folder> folders_;
  mutable std::vector<DesktopEntry> entries_;
  mutable bool scanned_ = false;
};

// The entry read from one file; nothing when it is no usable application entry.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, const std::string& id);

}  // namespace lumetto::platform::linux_desktop
