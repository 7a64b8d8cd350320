// Login items as XDG autostart entries ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart): one desktop entry per applet that runs it with lumetto.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/login_items.h"

namespace lumetto::platform::sim {

class XdgAutostartLoginItems final : public LoginItems {
 public:
  // `executable` empty: this process's own program.
  explicit XdgAutostartLoginItems(std::string executable = {});
  bool contains(const std::string& bundlePath) override;
  bool add(const std::string& bundlePath, const std::string& displayName) override;
  bool remove(const std::string& bundlePath) override;

  // The folder now, from the environment; nothing when neither variable is usable.
  static std::optional<std::string> autostartFolder();
  // The entry that starts this applet.
  std::string desktopEntry(const std::string& bundlePath, const std::string& displayName) const;

 private:
  std::string executable_;
};

// Desktop Entry quoting: a string value with its escapes, and one Exec argument.
std::string escapeDesktopEntryString(const std::string& value);
std::string unescapeDesktopEntryString(const std::string& value);
// Calls `line` with each line of the entry's main group ("[Desktop Entry]"), without its
// line end; the lines of other groups are not the entry's own.
void forEachMainGroupLine(const std::string& text,
                          const std::function<void(const std::string& line)>& line);
std::string quoteExecArgument(const std::string& argument);

}  // namespace lumetto::platform::sim
