// Custom file icons kept in memory.

#include "platform/sim/sim_file_icons.h"

#include <filesystem>

namespace lumetto::platform::sim {

bool SimFileIcons::setIcon(const Image& image, const std::string& path) {
  if (!available || path.empty() || !image.bitmap) return false;
  // As the desktop does, a link's target gets the icon: a dangling link has nowhere to put it.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  icons_[path] = {image.source, image.width, image.height, image.bitmap->width,
                  image.bitmap->height};
  return true;
}

}  // namespace lumetto::platform::sim
