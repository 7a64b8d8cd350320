// Images as the desktop draws them: decoded pixels with a display size in points that
// can change without touching the pixels; the desktop's decoders and file icons.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetto::platform {

// Decoded pixels: 8-bit RGBA, not premultiplied, rows top to bottom.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// An image is shared by reference: whoever holds it sees a new display size at once
// (an image stored by name keeps the size that a menu gave it).
struct Image {
  std::shared_ptr<const Bitmap> bitmap;
  double width = 0;  // display size, points
  double height = 0;
  std::string source;  // where it came from, for people reading the state
};

class Images {
 public:
  virtual ~Images() = default;
  // Any format the desktop reads (PNG, JPEG, SVG at least); nothing for other data.
  virtual std::shared_ptr<Image> decode(std::string_view bytes, const std::string& source) = 0;
  virtual std::shared_ptr<Image> iconForFile(const std::string& path) = 0;
};

}  // namespace lumetto::platform
