// The tray item and its menu against a tray host of our own on a private session bus:
// registration, every property, the menu layout's types, and clicks and menu events
// reaching the applet's handlers.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/dbus_menu.h"
#include "platform/linux/linux_desktop.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

using lumetto::testing::makeApplet;
using lumetto::testing::TempDir;

// Prints without type names at the top, but GLib still adds them inside a variant: a bare uint32
// reads 3, a boxed one <uint32 3>. The expected strings below depend on this. The caller keeps its
// reference to v.
std::string text(GVariant* v) {
  gchar* printed = g_variant_print(v, FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

using testing::PrivateBus;

// GDBus checks incoming calls against this description before the handler runs, so the handler can
// unpack its single string argument without testing the type.
constexpr char kWatcherXml[] = R"XML(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)XML";

// The watcher and host side of a tray: owns the watcher name, records registrations,
// reads and calls the item over its own connection.
class TestTray {
 public:
  explicit TestTray(const PrivateBus& bus) : connection_(bus.connect()) {
    // Parsed once and kept for the life of the process, as a test may create a second tray.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service;
            // "&s" borrows the string from the parameters; emplace_back makes the copy that
            // outlives the call.
            g_variant_get(parameters, "(&s)", &service);
            static_cast<TestTray*>(data)->registered.emplace_back(service);
          }
          // Both methods end here with an empty reply. Without one the caller would wait until its
          // call timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer data) -> GVariant* {
          std::string n = name;
          auto* self = static_cast<TestTray*>(data);
          if (n == "ProtocolVersion") return g_variant_new_int32(0);
          if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          std::vector<const gchar*> items;
          for (auto& s : self->registered) items.push_back(s.c_str());
          // The length is passed, so the array needs no closing null and may be empty.
          return g_variant_new_strv(items.data(), gssize(items.size()));
        },
        nullptr,
        {}};
    // The object is in place before the name is requested: an applet that sees the watcher's name
    // appear may call it at once.
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  // Gives up the name first, then the object and the connection. A tray has a connection of its
  // own, so destroying it looks to the applet like a panel that quit.
  ~TestTray() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  GDBusConnection* connection() { return connection_; }
  std::vector<std::string> registered;

 private:
  GDBusConnection* connection_;
  guint registration_ = 0;
  guint owner_ = 0;
};

// A "---" entry sets something on the item before it, or makes a separator or a submenu. That
// leaves seven items: Snake_case, the separator, Checked, Mixed, Greyed, More and, inside it,
// Inside. A choice returns the menu with one more item, "Last: " and the title, so its shape
// changes.
constexpr char kMenuApplet[] = R"LUA(
local function menu(last)
  local m = {
    "Snake_case", "---tag 1",
    "---separatorItem",
    "Checked", "---state on", "---tag 2",
    "Mixed", "---state mixed", "---tag 3",
    "Greyed", "---disable", "---tag 4",
    "More", "---submenu",
      "Inside", "---tag 7",
    "---end submenu",
  }
  if last then m[#m + 1] = "Last: " .. last end
  return m
end
function doRun()
  return {menubaritemtitle = "Tray_title", menubaritemtooltip = "A tip", menuitemlist = menu()}
end
function doSelectMenuItem(title, tag)
  print("chose " .. title .. " " .. tag)
  return {menuitemlist = menu(title)}
end
function doMenuDidClose() print("menu closed") end
function doRightClickMenuBarItem() print("right click") end
function doButton3ClickMenuBarItem() print("button3 click") end
)LUA";

// Has no menu, so a click on the item has to reach the click handlers instead of opening
// something.
constexpr char kPlainApplet[] = R"LUA(
function doRun() return {menubaritemtitle = "Plain"} end
function doClickMenuBarItem() print("click") end
function doDoubleClickMenuBarItem() print("double click") end
function doRightClickMenuBarItem() print("right click") end
function doButton3ClickMenuBarItem() print("button3 click") end
)LUA";

// The applet and the tray share one process and one loop but have a bus connection each, so their
// calls really cross the bus. A test calls start(), acts as the tray through call() and its
// helpers, and reads the result from the reply or from the lines the script printed.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  }

  // The applet on the desktop, with a tray already on the bus; waits until it registered.
  void start(const std::string& script) {
    // The tray comes first, so the applet finds a watcher when it starts.
    // RegistersAgainWithANewWatcher covers a watcher that comes later.
    tray_ = std::make_unique<TestTray>(bus_);
    appConnection_ = bus_.connect();
    LinuxOptions options;
    options.appletName = "Tray";
    options.appletBundleIdentifier = "org.lumetto.test.Tray";
    options.connection = appConnection_;
    desktop_ = std::make_unique<LinuxDesktop>(options);
    bundle_ = makeApplet(dir_.path(), "Tray", script);
    engine_ = engine::makeLuaEngine();
    // Set before awakeFromNib starts the applet, so lines printed during start-up are caught too.
    engine_->setOutput([this](std::string_view line) { printed_.emplace_back(line); });
    delegate_ = std::make_unique<host::QuenbyAppDelegate>(*desktop_, *engine_, bundle_.string(),
                                                          (dir_.path() / "defaults.json").string());
    delegate_->awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return !tray_->registered.empty(); })) << "never registered";
    // Registration can come before the script's title is set, and the property tests need both.
    ASSERT_TRUE(waitFor([&] { return hasTitle(); }));
  }

  void TearDown() override {
    // The delegate was given references to the desktop and the engine, so it goes before them. The
    // applet's connection is closed last, once nothing uses it, and is null when the test was
    // skipped.
    delegate_.reset();
    engine_.reset();
    desktop_.reset();
    tray_.reset();
    if (appConnection_) {
      g_dbus_connection_close_sync(appConnection_, nullptr, nullptr);
      g_object_unref(appConnection_);
    }
  }

  bool waitFor(const std::function<bool()>& done) {
    return desktop_->glibLoop().runUntil(done, Seconds(10));
  }
  bool printedLine(const std::string& line) const {
    return std::find(printed_.begin(), printed_.end(), line) != printed_.end();
  }
  bool waitForPrinted(const std::string& line) {
    return waitFor([&] { return printedLine(line); });
  }
  // The item may not exist yet while the applet starts, so null counts as no title.
  bool hasTitle() {
    auto* item = desktop_->sniStatusBar().item();
    return item && !item->title().empty();
  }

  // A call from the tray to the item's process, answered while the loop runs.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                 std::string* error = nullptr) {
    // Lives on the stack while the callback writes to it. That holds because the call gives up
    // after 5000 ms, within the ten seconds the wait below allows, so the callback has run before
    // this function returns.
    struct Pending {
      GVariant* reply = nullptr;
      GError* error = nullptr;
      bool done = false;
    } pending;
    const std::string& name = desktop_->sniStatusBar().item()->busName();
    // The item answers from this same loop. A synchronous call would block the loop and wait for a
    // reply that cannot be sent.
    g_dbus_connection_call(
        tray_->connection(), name.c_str(), path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(waitFor([&] { return pending.done; })) << method << " was never answered";
    // On failure the reply is null and the message is copied out if the caller wants it. On
    // success the caller owns the reply.
    if (pending.error) {
      if (error) *error = pending.error->message;
      g_error_free(pending.error);
    }
    return pending.reply;
  }
  GVariant* itemProperty(const char* name) {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value;
    // Takes the value out of its (v) wrapping with a reference of its own, so the reply can go at
    // once; the caller releases the value.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string itemString(const char* name) {
    GVariant* v = itemProperty(name);
    if (!v) return "<none>";
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : text(v);
    g_variant_unref(v);
    return s;
  }
  void itemCall(const char* method) {
    GVariant* r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                       g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }
  GVariant* layout() {
    const char* none[] = {nullptr};
    // Asks from the root, id 0, to any depth, -1; the empty list of names means all properties.
    // The reply is the revision followed by the root node.
    return call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii^as)", 0, -1, none));
  }
  void menuEvent(std::int32_t id, const char* event) {
    GVariant* r = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }
  // The bus id of the menu item with this title, top level or in a submenu.
  std::int32_t idOf(const std::string& title) {
    // Looks the id up in the current menu at the moment of the call. An id must not be kept across
    // a choice, because the new menu numbers its items afresh.
    auto menu = desktop_->sniStatusBar().item()->menu();
    // Goes depth first: an item's submenu is searched before the next item. 0 means not found,
    // which is unambiguous as 0 is the id of the root.
    std::function<std::int32_t(const menus::Menu&)> find = [&](const menus::Menu& m) {
      for (const auto& i : m.items) {
        if (i.title == title) return std::int32_t(i.id);
        if (i.submenu)
          if (auto id = find(*i.submenu)) return id;
      }
      return std::int32_t(0);
    };
    return menu ? find(*menu) : 0;
  }

  PrivateBus bus_;
  TempDir dir_;
  std::unique_ptr<TestTray> tray_;
  // Kept here because the test made the connection and has to close it itself.
  GDBusConnection* appConnection_ = nullptr;
  std::unique_ptr<LinuxDesktop> desktop_;
  std::filesystem::path bundle_;
  std::unique_ptr<engine::ScriptEngine> engine_;
  std::unique_ptr<host::QuenbyAppDelegate> delegate_;
  std::vector<std::string> printed_;
};

TEST_F(TrayTest, RegistersAndAnswersEveryProperty) {
  start(kMenuApplet);
  ASSERT_EQ(tray_->registered.size(), 1u);
  EXPECT_EQ(tray_->registered[0], desktop_->sniStatusBar().item()->busName());
  // rfind with position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(tray_->registered[0].rfind("org.kde.StatusNotifierItem-", 0), 0u);

  // The underscore in Tray_title stays single here. Doubling is for menu labels, where one
  // underscore marks an access key.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Id", "org.lumetto.test.Tray"}, {"Category", "ApplicationStatus"},    {"Status", "Active"},
      {"Title", "Tray_title"},         {"XAyatanaLabel", "Tray_title"},      {"Menu", "/MenuBar"},
      {"ItemIsMenu", "true"},          {"ToolTip", "('', [], 'A tip', '')"},
  };
  for (const auto& c : cases) EXPECT_EQ(itemString(c.name), c.expected) << c.name;
  // A tray-only applet never opens a display for its menus.
  EXPECT_EQ(desktop_->sniStatusBar().gtkMenus().display(), nullptr);

  // A title and no image: the title is drawn, ARGB with opaque pixels somewhere.
  GVariant* pixmaps = itemProperty("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")));
  ASSERT_GE(g_variant_n_children(pixmaps), 1u);
  GVariant* first = g_variant_get_child_value(pixmaps, 0);
  gint32 w, h;
  GVariant* bytes;
  // "@ay" fetches the pixels as one value instead of unpacking them. The pointer taken from it
  // below is borrowed and ends with the unref of bytes.
  g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
  gsize size = 0;
  auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(h, SniStatusBar::kTitlePixmapHeight);
  EXPECT_GT(w, h);  // a word is wider than high
  // Four bytes for each pixel and no padding between rows.
  ASSERT_EQ(size, gsize(w) * gsize(h) * 4);
  bool opaque = false;
  // Steps through the first byte of each pixel. In ARGB order that is alpha, so this would fail if
  // the colours were sent before it.
  for (gsize i = 0; i < size; i += 4) opaque = opaque || data[i] == 255;
  EXPECT_TRUE(opaque) << "no pixel of the drawn title is opaque (alpha comes first)";
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(pixmaps);

  // The menu's own properties.
  GVariant* version = call("/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(text(version), "(<uint32 3>,)");
  g_variant_unref(version);
}

// The test's pixels are RGBA and must go out as ARGB. The first, 10 20 30 40, becomes 40 10 20 30;
// the second, opaque red ff 00 00 ff, becomes ff ff 00 00. The four different values of the first
// pixel show any wrong order.
TEST_F(TrayTest, AnImageIsSentAsNetworkOrderArgb) {
  start(kPlainApplet);
  auto image = std::make_shared<Image>();
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = 2;
  bitmap->height = 1;
  bitmap->rgba = {0x10, 0x20, 0x30, 0x40, 0xff, 0x00, 0x00, 0xff};
  image->bitmap = bitmap;
  image->width = 2;
  image->height = 1;
  // Replaces the title drawn at the start: the property must now hold this image and nothing else.
  desktop_->sniStatusBar().item()->setImage(image);
  GVariant* pixmaps = itemProperty("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  EXPECT_EQ(text(pixmaps), "[(2, 1, [0x40, 0x10, 0x20, 0x30, 0xff, 0xff, 0x00, 0x00])]");
  g_variant_unref(pixmaps);
}

// Every child in a layout, at every depth, is a variant holding (ia{sv}av).
void expectWellFormed(GVariant* node, int& count) {
  // On a mismatch this leaves just the current call, and the callers go on; the count checked
  // afterwards then comes out too low.
  ASSERT_TRUE(g_variant_is_of_type(node, G_VARIANT_TYPE("(ia{sv}av)")))
      << g_variant_get_type_string(node);
  ++count;
  // A node is its id, its properties and its children. A child sits in a variant, so it is unboxed
  // before the recursion, which would otherwise see type v.
  GVariant* children = g_variant_get_child_value(node, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    expectWellFormed(child, count);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
}

TEST_F(TrayTest, LayoutHasTheRightTypesAndProperties) {
  start(kMenuApplet);
  GVariant* reply = layout();
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(reply, G_VARIANT_TYPE("(u(ia{sv}av))")));
  // Child 0 of the reply is the revision, child 1 the root node.
  GVariant* root = g_variant_get_child_value(reply, 1);
  int count = 0;
  expectWellFormed(root, count);
  // The root, seven items of the applet's and six the runtime adds after them.
  EXPECT_EQ(count, 14) << text(root);

  // Just what differs from the protocol's defaults is sent: Greyed has 'enabled': false, while the
  // others leave 'enabled' out. For toggle-state, 1 is on and 2 is mixed.
  struct Case {
    const char* title;
    const char* properties;
  } cases[] = {
      {"Snake_case", "{'label': <'Snake__case'>}"},
      {"Checked", "{'label': <'Checked'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}"},
      {"Mixed", "{'label': <'Mixed'>, 'toggle-type': <'checkmark'>, 'toggle-state': <2>}"},
      {"Greyed", "{'label': <'Greyed'>, 'enabled': <false>}"},
      {"More", "{'label': <'More'>, 'children-display': <'submenu'>}"},
      {"Inside", "{'label': <'Inside'>}"},
  };
  for (const auto& c : cases) {
    std::int32_t id = idOf(c.title);
    ASSERT_NE(id, 0) << c.title;
    const char* none[] = {nullptr};
    // Asks for a single id, so the reply should hold one entry and the iterator is read once.
    std::int32_t ids[] = {id};
    GVariant* group =
        call("/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
             g_variant_new("(@ai^as)",
                           g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 1, sizeof(gint32)),
                           none));
    ASSERT_NE(group, nullptr);
    GVariant* props = nullptr;
    GVariantIter* iter;
    gint32 got;
    g_variant_get(group, "(a(ia{sv}))", &iter);
    // "@a{sv}" hands out the dictionary with a reference of its own, released below apart from the
    // iterator and the reply.
    ASSERT_TRUE(g_variant_iter_next(iter, "(i@a{sv})", &got, &props)) << c.title;
    EXPECT_EQ(got, id);
    EXPECT_EQ(text(props), c.properties) << c.title;
    g_variant_unref(props);
    g_variant_iter_free(iter);
    g_variant_unref(group);
  }
  // The separator is one; the root shows its children as a submenu.
  GVariant* sep = nullptr;
  GVariant* children = g_variant_get_child_value(root, 2);
  // Index 1 is the separator, right after Snake_case. It has no title, so idOf could not find it.
  GVariant* boxed = g_variant_get_child_value(children, 1);
  sep = g_variant_get_variant(boxed);
  GVariant* sepProps = g_variant_get_child_value(sep, 1);
  EXPECT_EQ(text(sepProps), "{'type': <'separator'>}");
  GVariant* rootProps = g_variant_get_child_value(root, 1);
  EXPECT_EQ(text(rootProps), "{'children-display': <'submenu'>}");
  for (GVariant* v : {sepProps, rootProps, sep, boxed, children, root, reply}) g_variant_unref(v);

  std::string error;
  GVariant* prop = call("/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                        g_variant_new("(is)", idOf("Snake_case"), "label"));
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(text(prop), "(<'Snake__case'>,)");
  g_variant_unref(prop);
  // An id nobody has gives a D-Bus error with a message, unlike an event for such an id, which is
  // accepted and ignored.
  EXPECT_EQ(call("/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                 g_variant_new("(is)", 999999, "label"), &error),
            nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(TrayTest, MenuEventsChooseAndCloseAndBadIdsAreIgnored) {
  start(kMenuApplet);
  // Remembered before the choice replaces the menu, to be clicked later as an outdated id.
  std::int32_t stale = idOf("Snake_case");
  menuEvent(0, "opened");
  menuEvent(idOf("Inside"), "clicked");
  ASSERT_TRUE(waitForPrinted("chose Inside 7"));
  // The choice itself closed the menu, before the tray sent any "closed".
  EXPECT_EQ(std::count(printed_.begin(), printed_.end(), "menu closed"), 1);
  // The host's own "closed" after a choice does not close the menu twice.
  menuEvent(0, "closed");
  // Opening again is what makes the next "closed" count. The total of two shows that the one sent
  // just after the choice was dropped.
  menuEvent(0, "opened");
  menuEvent(0, "closed");
  ASSERT_TRUE(
      waitFor([&] { return std::count(printed_.begin(), printed_.end(), "menu closed") == 2; }));

  printed_.clear();
  // Choosing gave a new menu: the old ids are gone, the new ones work.
  ASSERT_NE(idOf("Snake_case"), stale);
  std::int32_t separatorId = 0;
  // Found by its flag, since it has no title to search for.
  for (const auto& i : desktop_->sniStatusBar().item()->menu()->items)
    if (i.separator) separatorId = std::int32_t(i.id);
  // An unknown id, the separator, a disabled item, the parent of a submenu and a negative number:
  // none of them can be chosen.
  for (std::int32_t bad : {999999, separatorId, idOf("Greyed"), idOf("More"), -5})
    menuEvent(bad, "clicked");
  menuEvent(idOf("Checked"), "hovered");
  // EventGroup, unlike Event, returns the ids it could not find, so the bad one must come back.
  GVariant* group = call("/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                         g_variant_new_parsed("([(999998, 'clicked', <0>, uint32 0)],)"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(text(group), "([999998],)");
  g_variant_unref(group);
  // An outdated id must not fall on whatever item now has the same position in the new menu.
  menuEvent(stale, "clicked");
  // A good click goes last. The events are sent one at a time, each waiting for its reply, so once
  // this one's line is there, anything a bad one had caused would be in the list too.
  menuEvent(idOf("Snake_case"), "clicked");
  ASSERT_TRUE(waitForPrinted("chose Snake_case 1"));
  EXPECT_EQ(printed_, (std::vector<std::string>{"menu closed", "chose Snake_case 1"}))
      << "only the last click chose (and closed the menu)";
}

TEST_F(TrayTest, ChangesAreSignalledAsDiffsOrNewLayouts) {
  // The launch-on-login item writes an autostart entry: into the test's own folder.
  std::string config = (dir_.path() / "config").string();
  const char* saved = g_getenv("XDG_CONFIG_HOME");
  // Copied because g_setenv below may invalidate the pointer g_getenv returned. After that saved
  // just tells whether the variable was set.
  std::string savedValue = saved ? saved : "";
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  start(kMenuApplet);
  std::vector<std::pair<std::string, std::string>> signals;
  // No signal name is given, so every signal of the menu interface is recorded. That lets the test
  // check that the first to come is the expected kind.
  guint subscription = g_dbus_connection_signal_subscribe(
      tray_->connection(), nullptr, "com.canonical.dbusmenu", nullptr, "/MenuBar", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
         GVariant* parameters, gpointer data) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(
            member, text(parameters));
      },
      &signals, nullptr);
  GVariant* before = layout();
  ASSERT_NE(before, nullptr);
  guint32 revision;
  // The "*" with a null pointer skips the root node; just the revision is needed.
  g_variant_get(before, "(u*)", &revision, nullptr);
  g_variant_unref(before);

  // The same menu with one item's state changed: only that item's properties go out.
  std::int32_t login = idOf("Launch Tray on Login");
  ASSERT_NE(login, 0);
  menuEvent(login, "clicked");
  ASSERT_TRUE(waitFor([&] { return !signals.empty(); }));
  EXPECT_EQ(signals[0].first, "ItemsPropertiesUpdated");
  // The signal has two lists, changed items and removed properties. The changed item comes with
  // all its properties, the label too, and here nothing was removed.
  EXPECT_EQ(signals[0].second, "([(" + std::to_string(login) +
                                   ", {'label': <'Launch Tray on Login'>, 'toggle-type': "
                                   "<'checkmark'>, 'toggle-state': <1>})], [])");
  EXPECT_TRUE(std::filesystem::exists(config + "/autostart"));
  // Back off: the check mark's names are sent as removed.
  signals.clear();
  // The same id still works: the toggle changed a property and did not renumber the menu.
  menuEvent(login, "clicked");
  ASSERT_TRUE(waitFor([&] { return !signals.empty(); }));
  EXPECT_EQ(signals[0].second, "([(" + std::to_string(login) +
                                   ", {'label': <'Launch Tray on Login'>})], [(" +
                                   std::to_string(login) + ", ['toggle-type', 'toggle-state'])])");

  // A menu of another shape: a new layout, with a new revision.
  signals.clear();
  menuEvent(idOf("Inside"), "clicked");
  ASSERT_TRUE(waitFor([&] { return !signals.empty(); }));
  EXPECT_EQ(signals[0].first, "LayoutUpdated");
  // Just one above the revision read at the start, so the two property updates did not raise it.
  // The 0 is the root: the host has to read the whole menu again.
  EXPECT_EQ(signals[0].second, "(" + std::to_string(revision + 1) + ", 0)");
  ASSERT_NE(idOf("Last: Inside"), 0);
  g_dbus_connection_signal_unsubscribe(tray_->connection(), subscription);
  if (saved)
    g_setenv("XDG_CONFIG_HOME", savedValue.c_str(), TRUE);
  else
    g_unsetenv("XDG_CONFIG_HOME");
}

TEST_F(TrayTest, ClicksReachTheHandlers) {
  start(kPlainApplet);
  // With no menu the item points to a path that serves none and says it is not a menu, which tells
  // the host to send clicks as Activate.
  EXPECT_EQ(itemString("Menu"), "/NO_DBUSMENU");
  EXPECT_EQ(itemString("ItemIsMenu"), "false");
  itemCall("Activate");
  // The first click is reported at once, without waiting to see whether a second follows.
  ASSERT_TRUE(waitForPrinted("click"));
  itemCall("Activate");  // at once: the second of a double click
  ASSERT_TRUE(waitForPrinted("double click"));
  itemCall("ContextMenu");
  ASSERT_TRUE(waitForPrinted("right click"));
  itemCall("SecondaryActivate");
  ASSERT_TRUE(waitForPrinted("button3 click"));
  // The exact list shows that the second Activate gave "double click" alone and not another
  // "click" before it.
  EXPECT_EQ(printed_,
            (std::vector<std::string>{"click", "double click", "right click", "button3 click"}));
}

TEST_F(TrayTest, RegistersAgainWithANewWatcher) {
  start(kPlainApplet);
  // Noted before the watcher changes: the item must register again under the same bus name, and
  // just once.
  std::string name = desktop_->sniStatusBar().item()->busName();
  tray_.reset();                             // the panel goes away...
  tray_ = std::make_unique<TestTray>(bus_);  // ...and a new one starts
  ASSERT_TRUE(waitFor([&] { return !tray_->registered.empty(); }));
  EXPECT_EQ(tray_->registered, std::vector<std::string>{name});
}

// The menu server alone, with a host of the test's own that opens and closes the menu.
class DbusMenuHostTest : public ::testing::Test {
 public:
  // Talks to the server directly, with no script or applet in between. The tests create the host's
  // connection themselves, so they can drop it as a panel that crashed would.
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    serverConnection_ = bus_.connect();
    server_ = std::make_unique<DbusMenuServer>(
        serverConnection_, "/MenuBar",
        DbusMenuServer::Handlers{[this](const std::shared_ptr<menus::Menu>& top, std::uint64_t id) {
                                   events_.push_back(nameOf(top) + " chose " +
                                                     top->findItem(id)->title);
                                 },
                                 [this](const std::shared_ptr<menus::Menu>& top) {
                                   events_.push_back(nameOf(top) + " closed");
                                 }});
  }
  void TearDown() override {
    // The server goes before the connection it was built on. After a skipped test both are null.
    server_.reset();
    if (serverConnection_) {
      g_dbus_connection_close_sync(serverConnection_, nullptr, nullptr);
      g_object_unref(serverConnection_);
    }
  }

  std::string nameOf(const std::shared_ptr<menus::Menu>& m) const {
    // Compares pointers, not titles, so two menus with the same items would still be told apart.
    return m == first_ ? "first" : m == second_ ? "second" : "another";
  }
  static std::shared_ptr<menus::Menu> menuOf(std::vector<std::string> titles) {
    auto m = std::make_shared<menus::Menu>();
    m->type = "Menu";
    for (auto& t : titles) {
      menus::MenuItem item;
      item.title = t;
      item.action = menus::ItemAction::Choose;
      m->append(item);
    }
    return m;
  }
  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }

  // A call from `host`, answered while the loop runs.
  GVariant* call(GDBusConnection* host, const char* method, GVariant* args) {
    // On the stack for the same reason as in TrayTest::call: the call's own limit of 5000 ms ends
    // it before the wait does. Errors are dropped here and show as a null reply.
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
    } pending;
    g_dbus_connection_call(
        host, g_dbus_connection_get_unique_name(serverConnection_), "/MenuBar",
        "com.canonical.dbusmenu", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(waitFor([&] { return pending.done; })) << method << " was never answered";
    return pending.reply;
  }
  std::string callText(GDBusConnection* host, const char* method, GVariant* args) {
    GVariant* r = call(host, method, args);
    // A refused call becomes "<error>", which no expected reply equals.
    std::string out = r ? text(r) : "<error>";
    if (r) g_variant_unref(r);
    return out;
  }
  void event(GDBusConnection* host, std::int32_t id, const char* name) {
    callText(host, "Event", g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u));
  }
  // The labels of the top level of the layout the host reads.
  std::vector<std::string> labels(GDBusConnection* host) {
    const char* names[] = {"label", nullptr};
    // Depth 1 gives the root's direct children without their submenus, and the filter limits the
    // properties to the label.
    GVariant* reply = call(host, "GetLayout", g_variant_new("(ii^as)", 0, 1, names));
    std::vector<std::string> out;
    // No reply gives an empty list, which differs from every list the tests expect.
    if (!reply) return out;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      GVariant* properties = g_variant_get_child_value(child, 1);
      // Stays empty for an item without a label. "&s" borrows from properties, so the text is
      // copied before the unref.
      const gchar* label = "";
      g_variant_lookup(properties, "label", "&s", &label);
      out.emplace_back(label);
      g_variant_unref(properties);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }
  std::int32_t idOf(const std::shared_ptr<menus::Menu>& m, const std::string& title) {
    for (const auto& i : m->items)
      if (i.title == title) return std::int32_t(i.id);
    return 0;
  }

  PrivateBus bus_;
  GlibRunLoop loop_;
  GDBusConnection* serverConnection_ = nullptr;
  std::unique_ptr<DbusMenuServer> server_;
  std::shared_ptr<menus::Menu> first_, second_;
  std::vector<std::string> events_;
};

// Runs three ways of opening against three ways of closing, nine rounds in all. In each, a menu
// set while the host shows another must wait, and must follow once the host is done with the old
// one.
TEST_F(DbusMenuHostTest, ANewLayoutWaitsWhileTheHostShowsTheMenu) {
  struct Opening {
    const char* what;
    std::function<void(DbusMenuHostTest&, GDBusConnection*)> open;
  } openings[] = {
      {"AboutToShow",
       [](DbusMenuHostTest& t, GDBusConnection* h) {
         // The answer false says that the layout the host already has is current.
         EXPECT_EQ(t.callText(h, "AboutToShow", g_variant_new("(i)", 0)), "(false,)");
       }},
      {"AboutToShowGroup",
       [](DbusMenuHostTest& t, GDBusConnection* h) {
         EXPECT_EQ(t.callText(h, "AboutToShowGroup", g_variant_new_parsed("([0],)")), "([], [])");
       }},
      {"opened", [](DbusMenuHostTest& t, GDBusConnection* h) { t.event(h, 0, "opened"); }},
  };
  struct Closing {
    const char* what;
    // Takes the connection by reference so that the round where the host leaves can set it to
    // null, which the checks after closing look at.
    std::function<void(DbusMenuHostTest&, GDBusConnection*&)> close;
    std::vector<std::string> events;
  } closings[] = {
      {"closed",
       [](DbusMenuHostTest& t, GDBusConnection*& h) { t.event(h, 0, "closed"); },
       {"first closed"}},
      {"a choice in the shown menu",
       [](DbusMenuHostTest& t, GDBusConnection*& h) {
         t.event(h, t.idOf(t.first_, "A"), "clicked");
       },
       {"first closed", "first chose A"}},
      {"the host leaving the bus",
       [](DbusMenuHostTest&, GDBusConnection*& h) {
         // This host never says "closed". The server has to notice that it left the bus, or the
         // new menu would wait for ever.
         g_dbus_connection_close_sync(h, nullptr, nullptr);
         g_object_unref(h);
         h = nullptr;
       },
       {"first closed"}},
  };
  for (const auto& opening : openings)
    for (const auto& closing : closings) {
      std::string what = std::string(opening.what) + " then " + closing.what;
      // A connection of its own for each round, since one way of closing uses it up.
      GDBusConnection* host = bus_.connect();
      std::vector<std::string> signals;
      guint subscription = g_dbus_connection_signal_subscribe(
          host, g_dbus_connection_get_unique_name(serverConnection_), "com.canonical.dbusmenu",
          nullptr, "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
             GVariant*,
             gpointer data) { static_cast<std::vector<std::string>*>(data)->emplace_back(member); },
          &signals, nullptr);
      first_ = menuOf({"A", "B"});
      second_ = menuOf({"C"});
      server_->setMenu(first_);
      ASSERT_EQ(labels(host), (std::vector<std::string>{"A", "B"})) << what;
      // Drops the signals that setting first_ caused, so that the counts of 1 and 2 below start
      // from nothing.
      signals.clear();
      events_.clear();

      opening.open(*this, host);
      EXPECT_TRUE(server_->hostShowsMenu()) << what;
      // The shown menu's own changes still go at once.
      first_->items[1].enabled = false;
      server_->refresh();
      ASSERT_TRUE(waitFor([&] { return !signals.empty(); })) << what;
      // Just the changed properties go out. A new layout at this point could pull the menu from
      // under the user.
      EXPECT_EQ(signals, std::vector<std::string>{"ItemsPropertiesUpdated"}) << what;
      // A new menu waits: the host still reads, and chooses from, the one it shows.
      server_->setMenu(second_);
      EXPECT_EQ(labels(host), (std::vector<std::string>{"A", "B"})) << what;
      // The labels call above was a full round trip, so a signal sent by setMenu before that reply
      // would have arrived by now.
      EXPECT_EQ(signals.size(), 1u) << what;
      // menu() is the newest menu, shownMenu() the one the host still works with. They differ just
      // while a new one waits.
      EXPECT_EQ(server_->menu(), second_);
      EXPECT_EQ(server_->shownMenu(), first_);

      closing.close(*this, host);
      ASSERT_TRUE(waitFor([&] { return server_->shownMenu() == second_; })) << what;
      EXPECT_EQ(events_, closing.events) << what;
      // A host that left can receive nothing; for the others the second signal must announce the
      // menu that waited.
      if (host) {
        ASSERT_TRUE(waitFor([&] { return signals.size() == 2; })) << what;
        EXPECT_EQ(signals.back(), "LayoutUpdated") << what;
        EXPECT_EQ(labels(host), std::vector<std::string>{"C"}) << what;
        g_dbus_connection_signal_unsubscribe(host, subscription);
        g_dbus_connection_close_sync(host, nullptr, nullptr);
        g_object_unref(host);
      }
      EXPECT_FALSE(server_->hostShowsMenu()) << what;
    }
}

TEST_F(DbusMenuHostTest, OpeningAgainSendsWhatWaitedFirst) {
  // A host that asked AboutToShow and never said "closed": its next opening gets the
  // new menu before it shows anything.
  GDBusConnection* host = bus_.connect();
  first_ = menuOf({"A"});
  second_ = menuOf({"B"});
  server_->setMenu(first_);
  // The menu counts as shown from here on, so second_ has to wait, as the old label read below
  // proves.
  EXPECT_EQ(callText(host, "AboutToShow", g_variant_new("(i)", 0)), "(false,)");
  server_->setMenu(second_);
  EXPECT_EQ(labels(host), std::vector<std::string>{"A"});
  // True tells the host to read the layout again before it draws. The waiting menu was put in
  // place by this very call, as the next line shows.
  EXPECT_EQ(callText(host, "AboutToShow", g_variant_new("(i)", 0)), "(true,)");
  EXPECT_EQ(labels(host), std::vector<std::string>{"B"});
  // The change of menus must not look like a close or a choice to the applet.
  EXPECT_TRUE(events_.empty());
  g_dbus_connection_close_sync(host, nullptr, nullptr);
  g_object_unref(host);
}

TEST(DbusMenuLabel, DoublesUnderscores) {
  struct Case {
    const char* title;
    const char* label;
  } cases[] = {{"", ""}, {"plain", "plain"}, {"_", "__"}, {"a_b__c", "a__b____c"}};
  // Every underscore is doubled, also those already in a run: "a_b__c" has one and two, its label
  // two and four.
  for (const auto& c : cases) EXPECT_EQ(dbusMenuLabel(c.title), c.label) << c.title;
}

TEST(DbusMenuServer, BytesThatAreNotUtf8StillMakeAValidLabel) {
  menus::MenuItem item;
  item.title = "bad\xff_byte";
  // ref_sink makes the test the owner of a new, floating value, so the single unref below releases
  // it.
  GVariant* properties = g_variant_ref_sink(DbusMenuServer::itemProperties(item));
  // D-Bus accepts just valid UTF-8 in strings. The byte ff becomes U+FFFD, ef bf bd, and the
  // underscore after it is still doubled, so both steps apply to one label.
  EXPECT_EQ(text(properties), "{'label': <'bad\xef\xbf\xbd__byte'>}");
  g_variant_unref(properties);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
