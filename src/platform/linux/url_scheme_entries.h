// An applet's URL schemes made known to the desktop: a desktop entry of its own in the
// user's applications folder, with x-scheme-handler types and an Exec line that hands
// the URL to it through `lumetto open`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetto::platform::linux_desktop {

// A scheme as URLs write it: a letter, then letters, digits, "+", "-" or ".".
bool isValidURLScheme(std::string_view scheme);
// The valid ones, lower-cased, each once, in order.
std::vector<std::string> validURLSchemes(const std::vector<std::string>& schemes);
// A URL's scheme, lower-cased, when it begins with one.
std::optional<std::string> urlScheme(std::string_view url);

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::optional<std::string> applicationsFolder();
// This process's own program.
std::string selfExecutable();

class UrlSchemeEntries {
 public:
  // `executable` empty: this process's own program.
  explicit UrlSchemeEntries(std::string executable = {});

  // The entry for an applet; `name` keys its file, lumetto-<name>.desktop.
  std::string desktopEntry(const std::string& bundlePath, const std::string& displayName,
                           const std::vector<std::string>& schemes) const;
  static std::string entryFileName(const std::string& name);

  enum class Change { Unchanged, Written, Removed, Failed };
  // Writes the entry when it differs from the one there, or removes it when the applet
  // has no valid scheme (left). After a change, runs update-desktop-database when
  // `updateDatabase` and it is installed; the user's default handlers are never touched.
  Change update(const std::string& name, const std::string& bundlePath,
                const std::string& displayName, const std::vector<std::string>& schemes,
                bool updateDatabase = true) const;

  // The applet of one of our entries that takes `scheme`: its bundle path.
  static std::optional<std::string> applicationForScheme(const std::string& scheme);

 private:
  std::string executable_;
};

}  // namespace lumetto::platform::linux_desktop
