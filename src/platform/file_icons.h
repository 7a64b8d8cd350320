// Custom icons of files and folders: the picture a file manager shows for one path in
// place of the icon of its type.
#pragma once

#include <string>

#include "platform/images.h"

namespace lumetto::platform {

class FileIcons {
 public:
  virtual ~FileIcons() = default;
  // Answers whether the icon is set. Nothing is set for a path that does not exist.
  virtual bool setIcon(const Image& image, const std::string& path) = 0;
};

}  // namespace lumetto::platform
