// File icons from the desktop's icon theme: a file's icon by its content type, an
// application entry's icon for its `.desktop` file.
#pragma once

#include <memory>
#include <string>

#include "platform/images.h"

typedef struct _GtkIconTheme GtkIconTheme;
typedef struct _GIcon GIcon;

namespace lumetto::platform::linux_desktop {

class FileIcons {
 public:
  FileIcons() = default;
  ~FileIcons();
  FileIcons(const FileIcons&) = delete;
  FileIcons& operator=(const FileIcons&) = delete;

  // Drawn 32 points square from pixels at twice that (sharp on a scaled panel); nothing when
  // the theme has no icon for it. A file that does not exist gets its name's type's icon.
  // Main thread only.
  std::shared_ptr<Image> iconForFile(const std::string& path);

  static constexpr int kPoints = 32;
  static constexpr int kPixels = 64;

 private:
  GtkIconTheme* theme();
  std::shared_ptr<Image> load(GIcon* icon, const std::string& path);

  GtkIconTheme* own_ = nullptr;
};

}  // namespace lumetto::platform::linux_desktop
