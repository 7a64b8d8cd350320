// Custom file icons through GIO's metadata attributes. The picture must outlive the
// applet's own files, so it goes into the user's data folder, named by its pixels.

#include "platform/linux/custom_file_icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <sys/stat.h>
#include <climits>
#include <cstdlib>

#include "host/atomic_file.h"

namespace lumetto::platform::linux_desktop {

namespace {

constexpr const char* kCustomIconAttribute = "metadata::custom-icon";

bool validBitmap(const Bitmap& b) {
  return b.width > 0 && b.height > 0 && b.width <= INT_MAX / 4 &&
         b.rgba.size() == std::size_t(b.width) * std::size_t(b.height) * 4;
}

std::string pixelHash(const Bitmap& b) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // The shape too: the same bytes in other rows are another picture.
  std::string shape = std::to_string(b.width) + "x" + std::to_string(b.height) + ":";
  g_checksum_update(sum, reinterpret_cast<const guchar*>(shape.data()), gssize(shape.size()));
  g_checksum_update(sum, b.rgba.data(), gssize(b.rgba.size()));
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return hex;
}

std::optional<std::string> encodePNG(const Bitmap& b) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(b.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, b.width,
                                               b.height, b.width * 4, nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::optional<std::string> png;
  if (ok && buffer) png.emplace(buffer, size);
  g_free(buffer);
  return png;
}

// Without gvfs, GIO keeps no metadata at all; asking first leaves no picture behind for
// an icon that cannot be set.
bool keepsMetadata(GFile* file) {
  GFileAttributeInfoList* namespaces = g_file_query_writable_namespaces(file, nullptr, nullptr);
  if (!namespaces) return false;
  bool keeps = g_file_attribute_info_list_lookup(namespaces, "metadata") != nullptr;
  g_file_attribute_info_list_unref(namespaces);
  return keeps;
}

}  // namespace

std::optional<std::string> GioFileIcons::iconsFolder() {
  std::string data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    data = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    data = std::string(h) + "/.local/share";
  else
    return std::nullopt;
  return data + "/lumetto/icons";
}

std::optional<std::string> GioFileIcons::savedIconFile(const Bitmap& bitmap) {
  if (!validBitmap(bitmap)) return std::nullopt;
  auto folder = iconsFolder();
  if (!folder || g_mkdir_with_parents(folder->c_str(), 0700) != 0) return std::nullopt;
  std::string path = *folder + "/" + pixelHash(bitmap) + ".png";
  // Named by its contents: one already there is this picture (only whole files appear).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return path;
  auto png = encodePNG(bitmap);
  if (!png || !host::writeFileAtomically(path, *png, 0644)) return std::nullopt;
  return path;
}

bool GioFileIcons::setIcon(const Image& image, const std::string& path) {
  if (path.empty() || !image.bitmap || !validBitmap(*image.bitmap)) return false;
  // The target of a link, resolved once here, so the icon and the existence check agree.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  GFile* file = g_file_new_for_path(resolved);
  std::free(resolved);
  bool set = false;
  if (keepsMetadata(file)) {
    if (auto png = savedIconFile(*image.bitmap)) {
      gchar* uri = g_filename_to_uri(png->c_str(), nullptr, nullptr);
      set = uri && g_file_set_attribute_string(file, kCustomIconAttribute, uri,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
      g_free(uri);
    }
  }
  g_object_unref(file);
  return set;
}

}  // namespace lumetto::platform::linux_desktop
