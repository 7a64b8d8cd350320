// Image decoding through gdk-pixbuf: PNG, JPEG, GIF, BMP, ICO, TIFF and, with their
// loaders installed, SVG and WebP.
// Data is handed over from memory, so an SVG has no base to load anything else from.

#include "platform/sim/sim_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

namespace lumetto::platform::sim {

namespace {

// A picture larger than this on its longest side is decoded smaller: a menu-bar icon
// never needs more, and a hostile file cannot make us hold gigabytes of pixels.
constexpr int kMaxDecodedSide = 4096;

struct OriginalSize {
  int width = 0, height = 0;
};

void limitSize(GdkPixbufLoader* loader, int width, int height, gpointer user) {
  auto* original = static_cast<OriginalSize*>(user);
  original->width = width;
  original->height = height;
  int longest = std::max(width, height);
  if (longest <= kMaxDecodedSide || width <= 0 || height <= 0) return;
  double scale = double(kMaxDecodedSide) / longest;
  gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)),
                             std::max(1, int(height * scale)));
}

// The formats an icon comes in, told by their first bytes; other data never reaches a
// decoder, so the rarer loaders are no way in.
const char* formatOf(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("BM")) return "bmp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "webp";
  std::string_view head = b.substr(0, 4096);
  if (head.find("<svg") != std::string_view::npos) return "svg";
  return nullptr;
}

}  // namespace

SimImages::SimImages() = default;

std::shared_ptr<const Bitmap> SimImages::solidBitmap(int width, int height, std::uint32_t rgba) {
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  b->rgba.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < b->rgba.size(); i += 4) {
    b->rgba[i] = std::uint8_t(rgba >> 24);
    b->rgba[i + 1] = std::uint8_t(rgba >> 16);
    b->rgba[i + 2] = std::uint8_t(rgba >> 8);
    b->rgba[i + 3] = std::uint8_t(rgba);
  }
  return b;
}

std::shared_ptr<const Bitmap> bitmapFromPixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return nullptr;
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (w <= 0 || h <= 0 || channels < (alpha ? 4 : 3)) return nullptr;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = w;
  bitmap->height = h;
  bitmap->rgba.resize(std::size_t(w) * h * 4);
  // gdk-pixbuf's alpha is not premultiplied either: the bytes carry over as they are.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * channels;
      std::uint8_t* q = &bitmap->rgba[(std::size_t(y) * w + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = alpha ? p[3] : 255;
    }
  return bitmap;
}

std::shared_ptr<Image> SimImages::decode(std::string_view bytes, const std::string& source) {
  const char* format = formatOf(bytes);
  if (!format) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, nullptr);
  if (!loader) return nullptr;  // no loader for it installed
  OriginalSize original;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(limitSize), &original);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &error);
  if (error) g_clear_error(&error);
  // Closing is needed either way; only a clean close means the data was whole.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  if (error) g_clear_error(&error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::shared_ptr<Image> image;
  std::shared_ptr<const Bitmap> bitmap = pixbuf ? bitmapFromPixbuf(pixbuf) : nullptr;
  if (bitmap) {
    int w = bitmap->width, h = bitmap->height;
    image = std::make_shared<Image>();
    // The display size is the picture's own size, also when it was decoded smaller.
    image->width = original.width > 0 ? original.width : w;
    image->height = original.height > 0 ? original.height : h;
    image->bitmap = std::move(bitmap);
    image->source = source;
  }
  g_object_unref(loader);
  return image;
}

std::shared_ptr<Image> SimImages::iconForFile(const std::string& path) {
  if (path.empty()) return nullptr;
  static const std::shared_ptr<const Bitmap> generic = solidBitmap(32, 32, 0x808080ff);
  auto it = icons_.find(path);
  const auto& bitmap = it == icons_.end() ? generic : it->second;
  // A fresh image each time: resizing one never changes the next.
  auto image = std::make_shared<Image>();
  image->bitmap = bitmap;
  image->width = bitmap->width;
  image->height = bitmap->height;
  image->source = "icon " + path;
  return image;
}

}  // namespace lumetto::platform::sim
