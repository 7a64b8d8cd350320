// Custom icons of files and folders as the GTK desktops' file managers read them: the GIO
// attribute "metadata::custom-icon" holding the URI of a picture, kept by the desktop's
// metadata service (gvfs).
#pragma once

#include <optional>
#include <string>

#include "platform/file_icons.h"

namespace lumetto::platform::linux_desktop {

class GioFileIcons final : public platform::FileIcons {
 public:
  // A link's target gets the icon; false when the path does not exist, the image has no
  // pixels, or no metadata service keeps the attribute. Main thread (GIO's calls block).
  bool setIcon(const Image& image, const std::string& path) override;

  // $XDG_DATA_HOME/lumetto/icons (else ~/.local/share/...), read from the environment
  // each time; nothing when neither variable is an absolute path.
  static std::optional<std::string> iconsFolder();
  // The pixels as a PNG named by their hash in iconsFolder(), written once (atomically)
  // and then shared by every path with the same picture; answers its path.
  static std::optional<std::string> savedIconFile(const Bitmap& bitmap);
};

}  // namespace lumetto::platform::linux_desktop
