// Icons through GIO (what a file is, what its icon is called) and GTK's icon theme (where
// that icon's pixels are). The theme works without a display: an applet that never opened
// a window has not set GTK up, and should not have to for an icon.

#include "platform/linux/file_icons.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "platform/sim/sim_images.h"

namespace lumetto::platform::linux_desktop {

namespace {

bool endsWith(const std::string& s, const char* tail) {
  std::string_view t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The user's chosen theme, from the desktop's settings when they are installed.
std::string chosenThemeName() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return {};
  std::string name;
  if (g_settings_schema_has_key(schema, "icon-theme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "icon-theme");
    if (value) name = value;
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return name;
}

// What the file is, told by its contents and name; for a missing file, by its name alone.
GIcon* fileTypeIcon(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  g_object_unref(file);
  GIcon* icon = nullptr;
  if (info) {
    if (GIcon* i = g_file_info_get_icon(info)) icon = G_ICON(g_object_ref(i));
    g_object_unref(info);
    return icon;
  }
  gchar* base = g_path_get_basename(path.c_str());
  gchar* type = g_content_type_guess(base, nullptr, 0, nullptr);
  icon = type ? g_content_type_get_icon(type) : nullptr;
  g_free(type);
  g_free(base);
  return icon;
}

GIcon* applicationIcon(const std::string& entryPath) {
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entryPath.c_str());
  if (!app) return nullptr;
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(app));
  if (icon) g_object_ref(icon);
  g_object_unref(app);
  return icon;
}

}  // namespace

FileIcons::~FileIcons() {
  if (own_) g_object_unref(own_);
}

GtkIconTheme* FileIcons::theme() {
  // Once GTK has a display, its theme follows the user's settings as they change.
  if (gdk_display_get_default()) return gtk_icon_theme_get_default();
  if (!own_) {
    own_ = gtk_icon_theme_new();
    std::string chosen = chosenThemeName();
    if (!chosen.empty()) gtk_icon_theme_set_custom_theme(own_, chosen.c_str());
  }
  return own_;
}

std::shared_ptr<Image> FileIcons::load(GIcon* icon, const std::string& path) {
  GtkIconInfo* info =
      gtk_icon_theme_lookup_by_gicon(theme(), icon, kPixels, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pixbuf) return nullptr;
  auto bitmap = sim::bitmapFromPixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!bitmap) return nullptr;
  auto image = std::make_shared<Image>();
  image->bitmap = std::move(bitmap);
  image->width = kPoints;
  image->height = kPoints;
  image->source = "icon " + path;
  return image;
}

std::shared_ptr<Image> FileIcons::iconForFile(const std::string& path) {
  if (path.empty()) return nullptr;
  std::shared_ptr<Image> image;
  if (endsWith(path, ".desktop")) {
    if (GIcon* icon = applicationIcon(path)) {
      image = load(icon, path);
      g_object_unref(icon);
    }
    if (image) return image;
  }
  if (GIcon* icon = fileTypeIcon(path)) {
    image = load(icon, path);
    g_object_unref(icon);
  }
  return image;
}

}  // namespace lumetto::platform::linux_desktop
