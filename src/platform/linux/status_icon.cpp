// Tray pictures through cairo, Pango and gdk-pixbuf.

#include "platform/linux/status_icon.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumetto::platform::linux_desktop {

namespace {

// Hosts scale pixmaps down to the panel; nothing larger is worth sending over the bus.
constexpr int kMaxPixmapSide = 256;

// Wraps tightly packed RGBA bytes in a new pixbuf that the caller must unref. Returns null unless
// the buffer holds exactly width * height * 4 bytes, because the pixbuf would otherwise read past
// its end.
GdkPixbuf* pixbufOf(const Bitmap& b) {
  if (b.width <= 0 || b.height <= 0 ||
      b.rgba.size() != std::size_t(b.width) * std::size_t(b.height) * 4)
    return nullptr;
  // The bytes are copied here and the pixbuf keeps its own reference to the copy, so the result
  // does not depend on the Bitmap staying alive.
  GBytes* bytes = g_bytes_new(b.rgba.data(), b.rgba.size());
  GdkPixbuf* p =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, b.width, b.height, b.width * 4);
  g_bytes_unref(bytes);
  return p;
}

// The pixbuf at the given size, with the aspect kept inside it.
GdkPixbuf* scaled(GdkPixbuf* source, int width, int height) {
  // A side that rounded down to 0 becomes 1: a 1024x1 bitmap fitted to 256 would give a height of
  // 0.25, rounded to 0.
  width = std::clamp(width, 1, kMaxPixmapSide);
  height = std::clamp(height, 1, kMaxPixmapSide);
  // Returns a new reference even when nothing is scaled, so callers unref the result the same way
  // in both cases.
  if (gdk_pixbuf_get_width(source) == width && gdk_pixbuf_get_height(source) == height)
    return GDK_PIXBUF(g_object_ref(source));
  return gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
}

// Writes the bytes in the order A, R, G, B, which is big-endian ARGB32 on any host. The result is
// a floating (iiay) tuple that the array builder takes over.
GVariant* argbPixmap(GdkPixbuf* p) {
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  // Rows may be padded and pixels may have 3 or 4 channels, so addresses use the stride and
  // channel count, not width * 4.
  int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  bool alpha = gdk_pixbuf_get_has_alpha(p);
  const guchar* pixels = gdk_pixbuf_read_pixels(p);
  std::string argb(std::size_t(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* s = pixels + std::size_t(y) * stride + std::size_t(x) * channels;
      char* d = &argb[(std::size_t(y) * w + x) * 4];
      // Pixbufs without an alpha channel have no fourth byte to read; they count as opaque.
      d[0] = char(alpha ? s[3] : 255);
      d[1] = char(s[0]);
      d[2] = char(s[1]);
      d[3] = char(s[2]);
    }
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", w, h, data);
}

}  // namespace

// Measures the text first and then draws it on a surface made to fit, so the width follows the
// text while the height is the one asked for, held to 8 to 256.
std::shared_ptr<const Bitmap> drawTitle(const std::string& title, int height) {
  height = std::clamp(height, 8, kMaxPixmapSide);
  // A throwaway 1x1 surface: Pango needs a cairo context to measure text, and the real width is
  // not known yet.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(probe);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  // An absolute size is in device units times PANGO_SCALE; a height of 32 gives a font of 19.84
  // pixels.
  pango_font_description_set_absolute_size(font, height * 0.62 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, title.data(), int(title.size()));
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  // Room for the outline, which reaches half its line width beyond the glyphs. At height 32 the
  // margin is 3 and the line about 2.67, so about 1.33 pixels stick out.
  int margin = std::max(1, height / 10);
  int width = std::clamp(textWidth + 2 * margin, 1, 8 * kMaxPixmapSide);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* draw = cairo_create(surface);
  cairo_move_to(draw, margin, (height - textHeight) / 2.0);
  pango_cairo_layout_path(draw, layout);
  cairo_set_line_width(draw, std::max(1.5, height / 12.0));
  cairo_set_line_join(draw, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgba(draw, 0.1, 0.1, 0.1, 0.9);
  // Stroke before fill: the fill covers the inner half of the line, leaving only the outer edge
  // dark. The preserve variant keeps the path for that fill.
  cairo_stroke_preserve(draw);
  cairo_set_source_rgb(draw, 0.97, 0.97, 0.97);
  cairo_fill(draw);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);

  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->rgba.resize(std::size_t(width) * height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Cairo's pixels are native-endian premultiplied words.
      std::uint32_t px;
      std::memcpy(&px, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
      std::uint8_t a = px >> 24;
      std::uint8_t* q = &bitmap->rgba[(std::size_t(y) * width + x) * 4];
      // Undoes the premultiplication, as Bitmap data goes into pixbufs with straight alpha: colour
      // 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha 0 gives 0 and avoids the division; the
      // cap keeps the result within a byte.
      auto un = [a](std::uint32_t c) { return a ? std::uint8_t(std::min(255u, c * 255 / a)) : 0; };
      q[0] = un((px >> 16) & 0xff);
      q[1] = un((px >> 8) & 0xff);
      q[2] = un(px & 0xff);
      q[3] = a;
    }
  // Only now, since `data` points into the surface.
  cairo_destroy(draw);
  cairo_surface_destroy(surface);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(probe);
  return bitmap;
}

GVariant* iconPixmaps(const Image* image) {
  GVariantBuilder b;
  // The type is given in full because an empty array has no elements to infer it from.
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbuf* source = image && image->bitmap ? pixbufOf(*image->bitmap) : nullptr;
  if (source) {
    int w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
    // The bitmap itself, kept inside the largest size worth sending.
    double fit = std::min(1.0, double(kMaxPixmapSide) / std::max(w, h));
    GdkPixbuf* native = scaled(source, int(std::lround(w * fit)), int(std::lround(h * fit)));
    g_variant_builder_add_value(&b, argbPixmap(native));
    // A 512x256 bitmap shown at 22x11 yields two entries, 256x128 and 22x11. A display size that
    // rounds to zero, or equals the first entry, adds none.
    int dw = int(std::lround(image->width)), dh = int(std::lround(image->height));
    if (dw > 0 && dh > 0 &&
        (dw != gdk_pixbuf_get_width(native) || dh != gdk_pixbuf_get_height(native))) {
      GdkPixbuf* display = scaled(source, dw, dh);
      g_variant_builder_add_value(&b, argbPixmap(display));
      g_object_unref(display);
    }
    g_object_unref(native);
    g_object_unref(source);
  }
  return g_variant_builder_end(&b);
}

std::string pngData(const Image& image) {
  if (!image.bitmap) return {};
  GdkPixbuf* source = pixbufOf(*image.bitmap);
  if (!source) return {};
  int dw = int(std::lround(image.width)), dh = int(std::lround(image.height));
  // Without a usable display size the source itself is encoded; the extra reference keeps the two
  // unrefs below balanced.
  GdkPixbuf* p = dw > 0 && dh > 0 ? scaled(source, dw, dh) : GDK_PIXBUF(g_object_ref(source));
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string png;
  // On failure the string stays empty, and freeing a null buffer is harmless.
  if (gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr))
    png.assign(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  g_object_unref(source);
  return png;
}

}  // namespace lumetto::platform::linux_desktop
