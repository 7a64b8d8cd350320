// The simulated desktop's images: real decoding (gdk-pixbuf, with its SVG loader), and
// file icons.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/images.h"

struct _GdkPixbuf;  // gdk-pixbuf's picture, kept out of everyone else's headers

namespace lumetto::platform::sim {

// A decoded picture's pixels as RGBA (gdk-pixbuf's alpha is not premultiplied either);
// nothing for a picture that is not 8-bit RGB. Both desktops decode through gdk-pixbuf.
std::shared_ptr<const Bitmap> bitmapFromPixbuf(_GdkPixbuf* pixbuf);

class SimImages final : public Images {
 public:
  SimImages();
  std::shared_ptr<Image> decode(std::string_view bytes, const std::string& source) override;
  std::shared_ptr<Image> iconForFile(const std::string& path) override;

  // Driver: the icon of a file; other files get a plain 32 x 32 one.
  void setIcon(const std::string& path, std::shared_ptr<const Bitmap> icon) {
    icons_[path] = std::move(icon);
  }
  static std::shared_ptr<const Bitmap> solidBitmap(int width, int height, std::uint32_t rgba);

 private:
  std::map<std::string, std::shared_ptr<const Bitmap>> icons_;
};

}  // namespace lumetto::platform::sim
