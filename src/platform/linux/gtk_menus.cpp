// GTK 3 menus shown at a point, X11 only: the rest of the backend never touches GTK.

#include "platform/linux/gtk_menus.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/status_icon.h"
#include "platform/linux/utf8_text.h"
#include "platform/linux/x11_connection.h"

namespace lumetto::platform::linux_desktop {

namespace {

// A menu shows nothing larger than this; a picture keeps its aspect inside it.
constexpr double kMaxImageSide = 512;
// Coordinates beyond any screen are still kept where X can carry them.
constexpr double kMaxCoordinate = 1 << 20;

bool isColour(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](char h) { return g_ascii_isxdigit(h); });
}

std::string escaped(const std::string& text) {
  std::string valid = validUtf8(text);
  gchar* e = g_markup_escape_text(valid.c_str(), gssize(valid.size()));
  std::string out = e;
  g_free(e);
  return out;
}

// The pixels the image shows at its display size; false for an image without pixels.
bool displaySize(const Image& image, int& dw, int& dh) {
  if (!image.bitmap) return false;
  const Bitmap& b = *image.bitmap;
  if (b.width <= 0 || b.height <= 0 ||
      b.rgba.size() != std::size_t(b.width) * std::size_t(b.height) * 4)
    return false;
  double w = image.width > 0 && std::isfinite(image.width) ? image.width : b.width;
  double h = image.height > 0 && std::isfinite(image.height) ? image.height : b.height;
  double fit = std::min(1.0, kMaxImageSide / std::max(w, h));
  dw = std::max(1, int(std::lround(w * fit)));
  dh = std::max(1, int(std::lround(h * fit)));
  return true;
}

GdkPixbuf* pixbufOf(const Image& image) {
  int dw = 0, dh = 0;
  if (!displaySize(image, dw, dh)) return nullptr;
  const Bitmap& b = *image.bitmap;
  GBytes* bytes = g_bytes_new(b.rgba.data(), b.rgba.size());
  GdkPixbuf* p =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, b.width, b.height, b.width * 4);
  g_bytes_unref(bytes);
  if (dw == b.width && dh == b.height) return p;
  GdkPixbuf* s = gdk_pixbuf_scale_simple(p, dw, dh, GDK_INTERP_BILINEAR);
  g_object_unref(p);
  return s;
}

// The widest picture of a menu's items: every label of that menu starts after it.
int imageColumn(const menus::Menu& menu) {
  int widest = 0;
  for (const auto& item : menu.items) {
    int w = 0, h = 0;
    if (item.image && !item.separator && displaySize(*item.image, w, h))
      widest = std::max(widest, w);
  }
  return widest;
}

char kindOf(const menus::MenuItem& item) {
  if (item.separator) return 's';
  return item.state == menus::ItemState::Off ? 'p' : 'c';
}

// What decides the widgets: ids, kinds and nesting; anything else is filled in place.
void shapeOf(const menus::Menu& menu, std::string& out) {
  for (const auto& item : menu.items) {
    out += std::to_string(item.id);
    out += kindOf(item);
    if (item.submenu) {
      out += '[';
      shapeOf(*item.submenu, out);
      out += ']';
    }
  }
}

std::string shapeOf(const menus::Menu& menu) {
  std::string out;
  shapeOf(menu, out);
  return out;
}

double coordinate(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

// GTK once per process, without a display. The process locale stays as it is: number
// text and the script engine read it.
bool startGtk() {
  static const bool started = [] {
    gtk_disable_setlocale();
    // Menus are placed at a point of the screen, which only X lets a client do.
    gdk_set_allowed_backends("x11");
    return gtk_parse_args(nullptr, nullptr) != FALSE;
  }();
  return started;
}

}  // namespace

std::string pangoMarkup(const menus::StyledText& text) {
  std::string out;
  for (const auto& run : text.runs) {
    std::string attributes;
    if (run.bold) attributes += " weight=\"bold\"";
    if (run.italic) attributes += " style=\"italic\"";
    if (run.underline) attributes += " underline=\"single\"";
    if (isColour(run.color)) attributes += " foreground=\"" + run.color + "\"";
    if (run.fontSize && std::isfinite(*run.fontSize) && *run.fontSize > 0) {
      long size = std::lround(std::clamp(*run.fontSize, 1.0, 200.0) * PANGO_SCALE);
      attributes += " size=\"" + std::to_string(size) + "\"";
    }
    if (attributes.empty())
      out += escaped(run.text);
    else
      out += "<span" + attributes + ">" + escaped(run.text) + "</span>";
  }
  return out;
}

struct GtkMenus::Open {
  std::shared_ptr<menus::Menu> menu;
  GtkWidget* widget = nullptr;  // the top GtkMenu, with a reference of ours
  std::map<GtkWidget*, std::uint64_t> ids;
  std::map<std::uint64_t, GtkWidget*> widgets;
  std::map<GtkWidget*, int> columns;  // each item's menu's image column
  std::string shape;
  std::optional<std::uint64_t> chosen;
  bool closing = false;
  std::uint64_t showing = 0;
};

GtkMenus::GtkMenus(RunLoop& loop, Handlers handlers, std::string display)
    : loop_(loop), handlers_(std::move(handlers)), displayName_(std::move(display)) {}

GtkMenus::~GtkMenus() {
  destroyOpen();
  closeDisplay();
}

void GtkMenus::useDisplay(std::string display) {
  if (display == displayName_) return;
  while (open_) finish();
  closeDisplay();
  displayName_ = std::move(display);
}

bool GtkMenus::openDisplay() {
  if (display_) return true;
  if (!startGtk()) return false;
  if (displayName_.empty()) {
    display_ = gdk_display_get_default();
    if (!display_) {
      display_ = gdk_display_open(nullptr);
      if (display_) gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
    }
    // GDK took Xlib's handler for a lost server; the applet's own saving comes first.
    X11Connection::reclaimServerLostHandling();
    return display_ != nullptr;
  }
  // GDK cannot close an X display cleanly (its windows outlive their screen), so a
  // display once opened stays open for the process.
  static std::map<std::string, GdkDisplay*> opened;
  auto it = opened.find(displayName_);
  if (it == opened.end()) {
    GdkDisplay* d = gdk_display_open(displayName_.c_str());
    if (!d) return false;
    X11Connection::reclaimServerLostHandling();
    it = opened.emplace(displayName_, d).first;
  }
  display_ = it->second;
  return true;
}

void GtkMenus::closeDisplay() {
  display_ = nullptr;
}

std::shared_ptr<menus::Menu> GtkMenus::openMenu() const {
  return open_ ? open_->menu : nullptr;
}

GtkWidget* GtkMenus::menuWidget() const {
  return open_ ? open_->widget : nullptr;
}

GtkWidget* GtkMenus::itemWidget(std::uint64_t id) const {
  if (!open_) return nullptr;
  auto it = open_->widgets.find(id);
  return it == open_->widgets.end() ? nullptr : it->second;
}

void GtkMenus::fillItem(GtkWidget* widget, const menus::MenuItem& item, int imageColumn) {
  gtk_widget_set_sensitive(widget, item.enabled);
  if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    auto* check = GTK_CHECK_MENU_ITEM(widget);
    gtk_check_menu_item_set_active(check, item.state == menus::ItemState::On);
    gtk_check_menu_item_set_inconsistent(check, item.state == menus::ItemState::Mixed);
  }
  if (item.separator) return;
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(widget)))
    gtk_container_remove(GTK_CONTAINER(widget), old);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GdkPixbuf* picture = item.image ? pixbufOf(*item.image) : nullptr;
  if (picture || imageColumn > 0) {
    GtkWidget* place =
        picture ? gtk_image_new_from_pixbuf(picture) : gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(place, imageColumn, -1);
    gtk_box_pack_start(GTK_BOX(box), place, FALSE, FALSE, 0);
  }
  if (picture) g_object_unref(picture);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // Author text is never markup: a styled title's runs are escaped one by one.
  std::string markup = item.styledTitle ? pangoMarkup(*item.styledTitle) : std::string();
  if (item.styledTitle &&
      pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr))
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  else
    gtk_label_set_text(
        GTK_LABEL(label),
        validUtf8(item.styledTitle ? item.styledTitle->plainText() : item.title).c_str());
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  gtk_widget_show_all(box);
}

GtkWidget* GtkMenus::makeItem(const menus::MenuItem& item, int imageColumn) {
  GtkWidget* widget = nullptr;
  switch (kindOf(item)) {
    case 's':
      widget = gtk_separator_menu_item_new();
      break;
    case 'c':
      widget = gtk_check_menu_item_new();
      break;
    default:
      widget = gtk_menu_item_new();
      break;
  }
  fillItem(widget, item, imageColumn);
  g_signal_connect(widget, "activate", G_CALLBACK(onActivate), this);
  return widget;
}

void GtkMenus::build(GtkWidget* shell, const menus::Menu& menu) {
  int column = imageColumn(menu);
  for (const auto& item : menu.items) {
    GtkWidget* widget = makeItem(item, column);
    open_->columns[widget] = column;
    open_->ids[widget] = item.id;
    open_->widgets[item.id] = widget;
    if (item.submenu) {
      GtkWidget* submenu = gtk_menu_new();
      build(submenu, *item.submenu);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    gtk_widget_show(widget);
  }
}

bool GtkMenus::popUp(std::shared_ptr<menus::Menu> menu, std::optional<Point> topLeft) {
  if (!menu) return true;
  if (!openDisplay()) return false;
  // One menu on screen at a time; reporting a closing may open another, which goes too.
  while (open_) finish();

  open_ = std::make_unique<Open>();
  open_->menu = menu;
  open_->showing = ++showings_;
  GtkWidget* top = gtk_menu_new();
  g_object_ref_sink(top);
  open_->widget = top;
  GdkScreen* screen = gdk_display_get_default_screen(display_);
  gtk_menu_set_screen(GTK_MENU(top), screen);
  updating_ = true;
  build(top, *menu);
  updating_ = false;
  open_->shape = shapeOf(*menu);
  g_signal_connect(top, "deactivate", G_CALLBACK(onClosing), this);
  g_signal_connect(top, "hide", G_CALLBACK(onClosing), this);
  if (menu->items.empty()) {
    // Nothing to show: closed at once, after the code that opened it.
    closing();
    return true;
  }

  GdkRectangle at{0, 0, 1, 1};
  if (topLeft) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display_);
    if (!primary) primary = gdk_display_get_monitor(display_, 0);
    GdkRectangle origin{0, 0, 0, 0};
    if (primary) gdk_monitor_get_geometry(primary, &origin);
    at.x = origin.x + int(std::lround(coordinate(topLeft->x)));
    at.y = origin.y + int(std::lround(coordinate(topLeft->y)));
  } else if (GdkSeat* seat = gdk_display_get_default_seat(display_)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
      gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
  }
  // The pointer takes the grab, as for a click; no button is held.
  GdkEvent* trigger = gdk_event_new(GDK_NOTHING);
  GdkSeat* seat = gdk_display_get_default_seat(display_);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(top), gdk_screen_get_root_window(screen), &at,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // GTK shows no menu it cannot grab the pointer for (another client holds a grab).
  if (!gtk_widget_get_visible(top)) closing();
  return true;
}

void GtkMenus::refresh(const std::shared_ptr<menus::Menu>& menu) {
  if (!open_ || !menu || open_->menu != menu || open_->closing) return;
  updating_ = true;
  if (shapeOf(*menu) == open_->shape) {
    for (auto& [id, widget] : open_->widgets)
      if (const menus::MenuItem* item = menu->findItem(id))
        fillItem(widget, *item, open_->columns[widget]);
  } else {
    for (auto& [widget, id] : open_->ids) g_signal_handlers_disconnect_by_data(widget, this);
    GList* children = gtk_container_get_children(GTK_CONTAINER(open_->widget));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    open_->ids.clear();
    open_->widgets.clear();
    open_->columns.clear();
    build(open_->widget, *menu);
    open_->shape = shapeOf(*menu);
  }
  updating_ = false;
}

void GtkMenus::cancel() {
  if (open_ && !open_->closing) gtk_menu_shell_cancel(GTK_MENU_SHELL(open_->widget));
}

void GtkMenus::onActivate(GtkWidget* widget, void* data) {
  auto* self = static_cast<GtkMenus*>(data);
  if (self->updating_ || !self->open_) return;
  Open& open = *self->open_;
  auto it = open.ids.find(widget);
  if (it == open.ids.end()) return;
  // The model decides, not the widget: GTK lets code activate an insensitive item.
  const menus::MenuItem* item = open.menu->findItem(it->second);
  if (!item || item->separator || item->submenu || !item->enabled ||
      item->action == menus::ItemAction::None)
    return;
  open.chosen = item->id;
  // Choosing closes the menu, however the item was activated.
  if (!open.closing) gtk_menu_shell_deactivate(GTK_MENU_SHELL(open.widget));
}

void GtkMenus::onClosing(GtkWidget*, void* data) {
  static_cast<GtkMenus*>(data)->closing();
}

void GtkMenus::closing() {
  if (!open_ || open_->closing) return;
  open_->closing = true;
  // GTK takes a menu down before it activates the chosen item: the report waits for
  // both, and runs outside GTK's own handling.
  std::weak_ptr<bool> alive = alive_;
  std::uint64_t showing = open_->showing;
  loop_.post([this, alive, showing] {
    if (!alive.expired() && open_ && open_->showing == showing) finish();
  });
}

void GtkMenus::destroyOpen() {
  if (!open_) return;
  for (auto& [widget, id] : open_->ids) g_signal_handlers_disconnect_by_data(widget, this);
  GtkWidget* top = open_->widget;
  g_signal_handlers_disconnect_by_data(top, this);
  if (gtk_widget_get_visible(top)) gtk_menu_popdown(GTK_MENU(top));
  gtk_widget_destroy(top);
  g_object_unref(top);
  open_.reset();
}

void GtkMenus::finish() {
  if (!open_) return;
  auto menu = open_->menu;
  auto chosen = open_->chosen;
  destroyOpen();
  // A handler may end this object; each call goes through copies.
  std::weak_ptr<bool> alive = alive_;
  Handlers handlers = handlers_;
  if (handlers.closed) handlers.closed(menu);
  if (chosen && !alive.expired() && handlers.chosen) handlers.chosen(menu, *chosen);
}

}  // namespace lumetto::platform::linux_desktop
