// The simulated desktop's custom file icons: kept per path, for tests and the console to
// read, on the real file system's paths (the file commands work on real files).
#pragma once

#include <map>
#include <string>

#include "platform/file_icons.h"

namespace lumetto::platform::sim {

class SimFileIcons final : public FileIcons {
 public:
  struct SetIcon {
    std::string source;  // the image's source
    double width = 0, height = 0;
    int pixelWidth = 0, pixelHeight = 0;
  };

  bool setIcon(const Image& image, const std::string& path) override;

  // Driver: false makes the desktop refuse every icon (as a file system that keeps no
  // custom icons does).
  bool available = true;
  // The icons set, by the path as given.
  const std::map<std::string, SetIcon>& icons() const { return icons_; }

 private:
  std::map<std::string, SetIcon> icons_;
};

}  // namespace lumetto::platform::sim
