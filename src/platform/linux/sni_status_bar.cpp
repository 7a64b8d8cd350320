// The tray item over GDBus.

#include "platform/linux/sni_status_bar.h"

#include <unistd.h>
#include <cstdio>

#include "platform/linux/status_icon.h"
#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Puts one status item on the session bus and turns what a tray host does with it into delegate
// calls. The bar owns the item, the dbusmenu server and the GTK menus; the item calls back into
// the bar for clicks, pop-ups and registration. Setters on the item store the new value and emit a
// change signal, and the host then reads the properties back through onGetProperty. Registration
// needs two events that may come in either order, the item's bus name being acquired and a watcher
// being present, so both handlers set their flag and then call registerWithWatcher. The callbacks
// arrive from the main loop, not from inside the constructors.
constexpr char kIntrospection[] = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewMenu"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
</node>)XML";

constexpr char kInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// Answered as the Menu property when there is no menu: a D-Bus object path cannot be an empty
// string.
constexpr char kNoMenu[] = "/NO_DBUSMENU";

// Parsed on first use and kept for the life of the process, so each new item registers with the
// same interface description.
GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The desktop's double-click time, where its settings say it.
Seconds desktopDoubleClickTime() {
  // The default source is borrowed and is not released here; it is null where no schemas are
  // installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up first because GSettings aborts the process when asked for a schema that is not
  // installed.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.mouse", TRUE)
             : nullptr;
  // The fallback, kept when the schema or key is absent or the value is out of range.
  Seconds time{0.4};
  // Reading a key that the schema lacks would abort as well, so the key is checked before the
  // read.
  if (schema && g_settings_schema_has_key(schema, "double-click")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    int ms = g_settings_get_int(settings, "double-click");
    // Accepts 1 to 4999 ms: 250 becomes 0.25 s, while 0 or 5000 leaves the 0.4 s above.
    if (ms > 0 && ms < 5000) time = Seconds(ms / 1000.0);
    g_object_unref(settings);
  }
  if (schema) g_settings_schema_unref(schema);
  return time;
}

}  // namespace

// Exports the object and then asks for the bus name, in that order, so a host that sees the name
// already finds the object behind it. Without a connection both ids stay 0, and emit and the
// destructor skip their bus work.
SniStatusItem::SniStatusItem(SniStatusBar& bar, double length) : bar_(bar), length_(length) {
  if (!bar_.connection_) return;
  // Process id plus a counter that only grows: the first item of process 4321 is
  // org.kde.StatusNotifierItem-4321-1, its replacement ends in -2, so a replacement does not reuse
  // the old name.
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
             std::to_string(++bar_.itemCount_);
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(bar_.connection_, SniStatusBar::kItemPath,
                                        nodeInfo()->interfaces[0], &vtable, this, nullptr, nullptr);
  // The lambda runs later from the main loop. By then statusItemWithLength has stored this item in
  // item_, which registerWithWatcher looks at.
  nameOwner_ = g_bus_own_name_on_connection(
      bar_.connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* item = static_cast<SniStatusItem*>(self);
        // Must be set before the call below, which returns early while the flag is false.
        item->nameAcquired_ = true;
        item->bar_.registerWithWatcher();
      },
      nullptr, this, nullptr);
}

// Both registrations hold a raw pointer to this item, so they have to end with it. This uses the
// bar's connection, which must still be held at this point.
SniStatusItem::~SniStatusItem() {
  if (nameOwner_) g_bus_unown_name(nameOwner_);
  if (registration_) g_dbus_connection_unregister_object(bar_.connection_, registration_);
}

// The styled title wins for as long as one is set. The Title property, the label and the drawn
// icon all take their text from here.
std::string SniStatusItem::title() const {
  if (styledTitle_) return styledTitle_->plainText();
  return title_;
}

// Takes over a floating `parameters` on both paths: GDBus consumes it when the signal is sent, and
// the early return has to free it itself.
void SniStatusItem::emit(const char* signal, GVariant* parameters) {
  if (!registration_) {
    // Sinking turns the floating reference into an owned one, which the unref then drops.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(bar_.connection_, nullptr, SniStatusBar::kItemPath, kInterface,
                                signal, parameters, nullptr);
}

// A title change can show in three places: the title, the label and, when no image is set, the
// icon drawn from the text. Hence three signals.
void SniStatusItem::pictureChanged() {
  emit("NewTitle");
  emit("NewIcon");
  // GVariant strings must be valid UTF-8, so the text is cleaned before it is packed.
  std::string label = validUtf8(title());
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), ""));
}

void SniStatusItem::setToolTip(const std::string& toolTip) {
  if (toolTip == toolTip_) return;
  toolTip_ = toolTip;
  emit("NewToolTip");
}

void SniStatusItem::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  emit("NewIcon");
}

void SniStatusItem::setTitle(const std::string& title) {
  // With a styled title set, even an equal plain title goes on to store and signal.
  if (title == title_ && !styledTitle_) return;
  title_ = title;
  pictureChanged();
}

void SniStatusItem::setAttributedTitle(std::optional<menus::StyledText> title) {
  styledTitle_ = std::move(title);
  pictureChanged();
}

void SniStatusItem::setMenu(std::shared_ptr<menus::Menu> menu) {
  // Noted before the move below, because the signals depend on whether a menu appeared or went
  // away. Going from none to a menu signals; swapping one menu for another only goes through the
  // menu server.
  bool hadMenu = menu_ != nullptr;
  menu_ = std::move(menu);
  bar_.menuServer_.setMenu(menu_);
  // Hosts read the item again on its change signals; the menu's presence is one of them.
  if (hadMenu != (menu_ != nullptr)) {
    emit("NewMenu");
    emit("NewStatus", g_variant_new("(s)", "Active"));
  }
}

void SniStatusItem::popUpStatusItemMenu(std::shared_ptr<menus::Menu> menu) {
  // The host tells nobody where it draws the item; the click that led here was at the
  // pointer.
  bar_.popUp(std::move(menu), std::nullopt);
}

void SniStatusItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                 gpointer data) {
  auto* self = static_cast<SniStatusItem*>(data);
  // Copied because answering gives up the invocation, and the name's storage may go with it.
  std::string m = method;
  // The answer first: the click's handler may take its time, or remove this item.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Fetched before the dispatch so that nothing below reads `self` again; the bar outlives its
  // item. Scroll matches no branch, so it is answered and has no further effect.
  SniStatusBar& bar = self->bar_;
  if (m == "Activate")
    bar.activated();
  else if (m == "ContextMenu")
    bar.buttonPressed(1);
  else if (m == "SecondaryActivate")
    bar.buttonPressed(2);
}

// Each value is returned as a new GVariant for GDBus to take over. An unknown name must set the
// error, since null without one breaks the GDBus contract.
GVariant* SniStatusItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* name, GError** error, gpointer data) {
  auto* self = static_cast<SniStatusItem*>(data);
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(validUtf8(self->bar_.id_).c_str());
  if (n == "Title") return g_variant_new_string(validUtf8(self->title()).c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName" || n == "IconThemePath" || n == "XAyatanaLabelGuide")
    return g_variant_new_string("");
  // The image comes first, then the title drawn as a picture, then an empty list when there is
  // neither.
  if (n == "IconPixmap") {
    if (self->image_) return iconPixmaps(self->image_.get());
    std::string t = self->title();
    if (t.empty()) return iconPixmaps(nullptr);
    // Hosts that show only icons still show the title.
    Image drawn;
    drawn.bitmap = drawTitle(t, SniStatusBar::kTitlePixmapHeight);
    // The display size equals the bitmap size, so a title up to 256 pixels wide gives a single
    // pixmap.
    drawn.width = drawn.bitmap->width;
    drawn.height = drawn.bitmap->height;
    return iconPixmaps(&drawn);
  }
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return iconPixmaps(nullptr);
  // The four fields are icon name, icon pixmaps, title and body; the tool tip text goes in the
  // title. The @ inserts an already built value, which the tuple takes over.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", iconPixmaps(nullptr),
                         validUtf8(self->toolTip_).c_str(), "");
  // Tells the host to open the menu on a click. activated relies on the same condition and ignores
  // clicks while a menu is set.
  if (n == "ItemIsMenu") return g_variant_new_boolean(self->menu_ != nullptr);
  if (n == "Menu")
    return g_variant_new_object_path(self->menu_ ? SniStatusBar::kMenuPath : kNoMenu);
  if (n == "XAyatanaLabel") return g_variant_new_string(validUtf8(self->title()).c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Takes its own reference on the connection and hands menu choices and closings to the delegate,
// which may be unset at any time and so is tested at each call.
SniStatusBar::SniStatusBar(RunLoop& loop, Clock& clock, Screens& screens,
                           GDBusConnection* connection, std::string id)
    : loop_(loop),
      clock_(clock),
      screens_(screens),
      connection_(connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr),
      id_(std::move(id)),
      menuServer_(connection_, kMenuPath,
                  {[this](const std::shared_ptr<menus::Menu>& top, std::uint64_t itemId) {
                     // The id comes from the host, so it may name no item of this menu; such ids,
                     // and items without an action, are dropped.
                     const menus::MenuItem* item = top ? top->findItem(itemId) : nullptr;
                     if (item && item->action != menus::ItemAction::None && delegate_)
                       delegate_->menuItemChosen(top, itemId);
                   },
                   [this](const std::shared_ptr<menus::Menu>& top) {
                     if (delegate_) delegate_->menuDidClose(top);
                   }}),
      gtkMenus_(loop_, {[this](const std::shared_ptr<menus::Menu>& top, std::uint64_t itemId) {
                          if (delegate_) delegate_->menuItemChosen(top, itemId);
                        },
                        [this](const std::shared_ptr<menus::Menu>& top) {
                          if (delegate_) delegate_->menuDidClose(top);
                        }}),
      doubleClickTime_(desktopDoubleClickTime()) {
  if (!connection_) return;
  // A watcher that already owns the name is reported through the same callback, so no separate
  // first query is needed.
  watcherWatch_ = g_bus_watch_name_on_connection(
      connection_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, onWatcherAppeared,
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<SniStatusBar*>(self)->watcherPresent_ = false;
      },
      this, nullptr);
}

SniStatusBar::~SniStatusBar() {
  *alive_ = false;
  // The item goes before the connection is released, because its destructor unregisters through
  // that connection.
  item_.reset();
  if (watcherWatch_) g_bus_unwatch_name(watcherWatch_);
  if (connection_) g_object_unref(connection_);
}

void SniStatusBar::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  // Also a new owner: a restarted panel knows nothing of us.
  auto* self = static_cast<SniStatusBar*>(data);
  // Set first, or registerWithWatcher would return without registering.
  self->watcherPresent_ = true;
  self->registerWithWatcher();
}

// Safe to call at any moment: it sends nothing until the connection, the watcher, the item and its
// acquired name are all there, and whichever event completes the set does the registering.
void SniStatusBar::registerWithWatcher() {
  if (!connection_ || !watcherPresent_ || !item_ || !item_->nameAcquired_) return;
  ++registrations_;
  // The call is asynchronous and its callback gets no pointer to the bar, so a reply may arrive
  // after the bar is gone.
  g_dbus_connection_call(
      connection_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item_->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // A watcher that refuses leaves the item unseen; nothing to do.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // The reply is null when the call failed.
        if (reply) g_variant_unref(reply);
      },
      nullptr);
}

StatusItem& SniStatusBar::statusItemWithLength(double length) {
  // The applet has one item; a new one replaces it as a new item would.
  item_.reset();
  // The item's destructor does not touch the menu server, so the old item's menu is taken away
  // here.
  menuServer_.setMenu(nullptr);
  // Built only after the old item is gone: both export the same interface at kItemPath, and GDBus
  // refuses a second registration there.
  item_.reset(new SniStatusItem(*this, length));
  return *item_;
}

// Compares addresses, so a reference to anything but the current item changes nothing.
void SniStatusBar::removeStatusItem(StatusItem& item) {
  if (item_.get() != &item) return;
  item_.reset();
  menuServer_.setMenu(nullptr);
}

void SniStatusBar::activated() {
  if (!item_) return;
  // With a menu the host shows it; a host that still sends the click gets nothing more.
  if (item_->menu_) return;
  // Monotonic time, so setting the system clock cannot make or break a double click.
  Seconds now = clock_.monotonic();
  // With 0.4 s, clicks at 10.0 and 10.3 make a pair: the first was already reported as a click,
  // the second is reported as a double click. A click at 10.5 is then single again, because the
  // pair cleared lastActivate_.
  bool isDouble = lastActivate_ && now - *lastActivate_ <= doubleClickTime_;
  // A third click starts a new pair.
  lastActivate_ = isDouble ? std::nullopt : std::optional<Seconds>(now);
  if (!delegate_) return;
  isDouble ? delegate_->doubleClickStatusItem() : delegate_->clickStatusItem();
}

void SniStatusBar::buttonPressed(int button) {
  // Without the routing, the right button is the host's own (its menu) and the others
  // do nothing.
  if (!item_ || !routing_ || !delegate_) return;
  delegate_->statusItemMouseDown(button);
}

void SniStatusBar::popUp(std::shared_ptr<menus::Menu> menu, std::optional<Point> topLeft) {
  if (!menu) return;
  // The menu is not moved into the GTK call, since a false result still needs it for the close
  // notice.
  if (!gtkMenus_.popUp(menu, topLeft)) closeUnshownMenu(std::move(menu));
}

void SniStatusBar::closeUnshownMenu(std::shared_ptr<menus::Menu> menu) {
  // The message is printed once per bar, however many menus fail to show.
  if (!toldUnshown_) {
    toldUnshown_ = true;
    std::fprintf(stderr, "lumetto: no X display: pop-up and context menus are not shown\n");
  }
  // Expires when the bar's alive_ member is destroyed, so a task that runs later reads neither
  // `this` nor the delegate. The task's copy of the menu keeps it alive until then.
  std::weak_ptr<bool> alive = alive_;
  loop_.post([this, alive, menu] {
    if (!alive.expired() && delegate_) delegate_->menuDidClose(menu);
  });
}

void SniStatusBar::popUpContextMenu(std::shared_ptr<menus::Menu> menu, Point topLeft) {
  popUp(std::move(menu), topLeft);
}

// The menu a host has open may no longer be the one set on the item, so both are compared before
// the server refreshes. The GTK side is told of each change and gets the menu to match for itself.
void SniStatusBar::menuChanged(const std::shared_ptr<menus::Menu>& menu) {
  if (menu && (menu == menuServer_.menu() || menu == menuServer_.shownMenu()))
    menuServer_.refresh();
  gtkMenus_.refresh(menu);
}

}  // namespace lumetto::platform::linux_desktop
