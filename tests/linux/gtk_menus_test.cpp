// Pop-up and context menus as GTK menus on an X server of the test's own: where they
// appear, what their widgets show, and choosing and closing as the user does it (XTest)
// or as GTK's own calls do; and one applet whose handlers show and choose them.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/gtk_menus.h"
#include "platform/linux/linux_desktop.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

// Xlib last: its macros (None, Status, ...) would rename the core's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef None

namespace lumetto::platform::linux_desktop {
namespace {

using menus::ItemAction;
using menus::ItemState;
using menus::Menu;
using menus::MenuItem;
using menus::StyledRun;
using menus::StyledText;

// Shows real GTK menus on a private X server and checks them from two sides: through the widgets
// GtkMenus made, and through XUser, a separate X connection that inspects windows and sends fake
// input. The fixture builds a Menu, pops it up and waits until its window is mapped. Its handlers
// turn each closing and choice into a line of events_, which tests compare whole, so order and
// repeats count. Where nothing further may come, drain() runs the loop before the comparison. Two
// applet tests do the same through a LinuxDesktop and compare what the script prints.
MenuItem item(const std::string& title, ItemAction action = ItemAction::Choose) {
  MenuItem i;
  i.title = title;
  i.action = action;
  return i;
}

// With the defaults a run has no style, and pangoMarkup writes its text without a span. The size
// is optional so that none given differs from an unusable one such as -3.
StyledRun run(const std::string& text, bool bold = false, bool italic = false,
              bool underline = false, const std::string& color = {},
              std::optional<double> size = {}) {
  StyledRun r;
  r.text = text;
  r.bold = bold;
  r.italic = italic;
  r.underline = underline;
  r.color = color;
  r.fontSize = size;
  return r;
}

TEST(PangoMarkup, EscapesEveryTextAndKeepsOnlyKnownStyles) {
  // Pango counts sizes in 1024ths of a point, so 12 becomes 12288. A size of 1e9 is held at
  // 204800, which is 200 points, and -3 is dropped. The odd colour contains a quote that would end
  // the attribute and begin another, so the whole colour is left out. The byte FF is not valid
  // UTF-8 and turns into U+FFFD, written EF BF BD.
  struct Case {
    const char* what;
    std::vector<StyledRun> runs;
    const char* markup;
  } cases[] = {
      {"plain", {run("plain")}, "plain"},
      {"markup in the text", {run("<b>&x</b>")}, "&lt;b&gt;&amp;x&lt;/b&gt;"},
      {"bold, italic, underline",
       {run("a", true, true, true)},
       "<span weight=\"bold\" style=\"italic\" underline=\"single\">a</span>"},
      {"colour and size",
       {run("c", false, false, false, "#ff0000", 12.0)},
       "<span foreground=\"#ff0000\" size=\"12288\">c</span>"},
      {"a colour that is no colour is left out",
       {run("c", false, false, false, "red\" weight=\"bold")},
       "c"},
      {"sizes out of range",
       {run("s", false, false, false, "", -3.0), run("t", false, false, false, "", 1e9)},
       "s<span size=\"204800\">t</span>"},
      {"runs in order", {run("x"), run("<y>", true)}, "x<span weight=\"bold\">&lt;y&gt;</span>"},
      {"bytes that are not UTF-8", {run("bad\xff")}, "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string markup = pangoMarkup(StyledText{c.runs});
    EXPECT_EQ(markup, c.markup) << c.what;
    // Pango itself has to accept the string, since one stray ampersand or bracket makes it refuse
    // the whole markup. The null arguments mean that only success is of interest.
    EXPECT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr))
        << c.what;
  }
}

// An X connection of the test's own: what the server shows, and the user's hands.
class XUser {
 public:
  // Opening gives null when no server answers. The other methods use display_ unchecked, so
  // connected() has to be asked first.
  explicit XUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~XUser() {
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }

  // Whether the window is viewable on the server, and where.
  bool viewableAt(Window window, int x, int y) {
    // Asks the server, not GTK, so the answer is what is really on screen. The position is
    // relative to the parent window, which for a GTK menu is the root, so it can be compared with
    // screen coordinates.
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a)) return false;
    return a.map_state == IsViewable && a.x == x && a.y == y;
  }
  void moveTo(int x, int y) {
    // A screen of -1 means the one the pointer is on. The last argument of the XTest calls is a
    // delay, and CurrentTime is zero, so the event happens at once. XSync returns only when the
    // server has handled it.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void click(int x, int y) {
    // A fake button event carries no position and lands wherever the pointer is, so the pointer is
    // moved first.
    moveTo(x, y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  // Another client's grab, as a panel holds one while its own menu is open.
  bool grabPointer() {
    // Only one client can hold the pointer. While this connection has it, GTK's own attempt to
    // grab it for a menu is refused.
    int result = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask,
                              GrabModeAsync, GrabModeAsync, 0L, 0L, CurrentTime);
    XSync(display_, False);
    return result == GrabSuccess;
  }
  void ungrabPointer() {
    XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
  }
  void key(KeySym symbol) {
    // XTest sends keys, not symbols, so the symbol is looked up in the server's keyboard map. No
    // modifier is pressed along with it; the arrow, Return and Escape keys used here need none.
    KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// The menu's window on the server.
Window windowOf(GtkWidget* menu) {
  // The window belongs to the toplevel around the menu. It is null until that widget is realized,
  // and 0 is returned, which is no valid window.
  GdkWindow* w = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
  return w ? gdk_x11_window_get_xid(w) : 0;
}

// The middle of a widget, in root coordinates.
GdkPoint middleOf(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  // Adds three parts: the window's place on the screen, the widget's offset in the window and half
  // its size. With the window at (100, 50), an offset of (1, 5) and a size of 80 by 20, the middle
  // is (141, 65). The widget must be on screen, because an unrealized toplevel has no window to
  // ask.
  gtk_widget_translate_coordinates(widget, top, 0, 0, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return {ox + tx + a.width / 2, oy + ty + a.height / 2};
}

GtkLabel* labelOf(GtkWidget* menuItem) {
  // Relies on each item holding a container as its child, with the label inside it. With several
  // labels the last would win; with none the result is null.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(menuItem));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkLabel* label = nullptr;
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_LABEL(c->data)) label = GTK_LABEL(c->data);
  // Frees the list only. The widgets in it still belong to the box.
  g_list_free(children);
  return label;
}

GtkImage* imageOf(GtkWidget* menuItem) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(menuItem));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkImage* image = nullptr;
  // The same walk as labelOf. Here null is an expected answer, for an item without a picture.
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_IMAGE(c->data)) image = GTK_IMAGE(c->data);
  g_list_free(children);
  return image;
}

// One X server for every menu test of the process: GTK keeps a display it opened until
// the process ends, and ends the process when that server goes first.
const testing::PrivateX& sharedServer() {
  // GTK's accessibility bridge keeps a few strings for the life of the process, which
  // the leak checker reports; these menus need no screen reader.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  // Made on the first call, after the variable above is set, because GTK looks at it while
  // starting up. Later calls return the same server.
  static const testing::PrivateX server;
  return server;
}

// Each test has its own loop, user connection and GtkMenus, while the X server is shared. The
// tables of cases hold plain functions that take the fixture as an argument, so its members are
// public.
class GtkMenusTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Skipping returns at once and leaves user_ and menus_ null, which TearDown can reset without
    // harm.
    if (server().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    user_ = std::make_unique<XUser>(server().display());
    ASSERT_TRUE(user_->connected());
    // The handlers capture the fixture and write to events_. They are called with the top menu
    // even when the chosen item sits in a submenu, so titleOf has to find ids at any depth.
    menus_ = std::make_unique<GtkMenus>(
        loop_,
        GtkMenus::Handlers{[this](const std::shared_ptr<Menu>& top, std::uint64_t id) {
                             events_.push_back(nameOf(top) + " chose " + titleOf(*top, id));
                           },
                           [this](const std::shared_ptr<Menu>& top) {
                             events_.push_back(nameOf(top) + " closed");
                           }},
        server().display());
  }
  void TearDown() override {
    // GtkMenus goes first, while the loop it was given and the members its handlers write to still
    // exist.
    menus_.reset();
    user_.reset();
  }

  std::string nameOf(const std::shared_ptr<Menu>& menu) const {
    // Compares pointers, not contents. The word "another" in a result would mean a report about a
    // menu the test had not stored.
    return menu == second_ ? "second" : menu == menu_ ? "menu" : "another";
  }
  static std::string titleOf(const Menu& menu, std::uint64_t id) {
    const MenuItem* i = menu.findItem(id);
    return i ? i->title : "?";
  }

  // Open, Checked (on), Mixed, Greyed (disabled), a separator, More > Inside, Version
  // (no action).
  std::shared_ptr<Menu> sampleMenu() {
    // Each call makes new items and overwrites the id members, so these refer to the latest sample
    // only. The ids come from what append returns.
    auto m = std::make_shared<Menu>();
    m->type = "ContextMenu";
    open_ = m->append(item("Open")).id;
    MenuItem checked = item("Checked");
    checked.state = ItemState::On;
    checked_ = m->append(checked).id;
    MenuItem mixed = item("Mixed");
    mixed.state = ItemState::Mixed;
    mixed_ = m->append(mixed).id;
    MenuItem greyed = item("Greyed");
    greyed.enabled = false;
    greyed_ = m->append(greyed).id;
    separator_ = m->appendSeparator().id;
    MenuItem more = item("More");
    more.submenu = std::make_shared<Menu>();
    inside_ = more.submenu->append(item("Inside")).id;
    more_ = m->append(more).id;
    version_ = m->append(item("Version", ItemAction::None)).id;
    return m;
  }

  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }
  // Everything already posted has run.
  void drain() {
    bool ran = false;
    loop_.post([&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
  }
  bool waitForShown() {
    return waitFor([&] {
      // The widget is null while no menu is open. Being mapped is asked of its toplevel, the
      // window that the server shows.
      GtkWidget* m = menus_->menuWidget();
      return m && gtk_widget_get_mapped(gtk_widget_get_toplevel(m));
    });
  }
  // The menu shown and ready for the user's input (GTK has its grab).
  void show(const std::shared_ptr<Menu>& menu, std::optional<Point> at = Point{120, 80}) {
    // A failed assertion leaves only this helper, so the calling test continues after it.
    ASSERT_TRUE(menus_->popUp(menu, at));
    ASSERT_TRUE(waitForShown()) << "the menu never appeared";
  }

  static const testing::PrivateX& server() { return sharedServer(); }
  GlibRunLoop loop_;
  std::unique_ptr<XUser> user_;
  std::unique_ptr<GtkMenus> menus_;
  std::vector<std::string> events_;
  std::shared_ptr<Menu> menu_, second_;
  std::uint64_t open_ = 0, checked_ = 0, mixed_ = 0, greyed_ = 0, separator_ = 0, more_ = 0,
                inside_ = 0, version_ = 0;
};

TEST_F(GtkMenusTest, AppearsOnTheServerAtThePointOrThePointer) {
  menu_ = sampleMenu();
  show(menu_, Point{120, 80});
  EXPECT_EQ(menus_->openMenu(), menu_);
  Window w = windowOf(menus_->menuWidget());
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(user_->viewableAt(w, 120, 80)) << "the menu's corner is not at the point";
  menus_->cancel();
  // The closing has to arrive before the same model is shown again; otherwise the second popUp
  // would find the first menu still open.
  ASSERT_TRUE(waitFor([&] { return !events_.empty(); }));

  // Without a point: where the pointer is.
  user_->moveTo(300, 200);
  show(menu_, std::nullopt);
  EXPECT_TRUE(user_->viewableAt(windowOf(menus_->menuWidget()), 300, 200));
}

TEST_F(GtkMenusTest, WidgetsShowTheModel) {
  menu_ = sampleMenu();
  // Author text stays text: markup-like titles, underscores (no mnemonics), styled runs.
  MenuItem literal = item("<b>&x _y");
  std::uint64_t literalId = menu_->append(literal).id;
  MenuItem styled = item("<i>&z");
  // The same text as the plain title, but with a bold run, so only the attributes can tell the two
  // apart.
  styled.styledTitle = StyledText{{run("<i>&z", true)}};
  std::uint64_t styledId = menu_->append(styled).id;
  MenuItem pictured = item("Pictured");
  auto image = std::make_shared<Image>();
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = 4;
  bitmap->height = 2;
  // Four bytes per pixel, 32 in all, every pixel opaque white. The bitmap is 4 by 2 while the
  // image asks for 16 by 8, so a picture shown unscaled would be noticed.
  bitmap->rgba.assign(4 * 2 * 4, 0xff);
  image->bitmap = bitmap;
  image->width = 16;  // its display size, as menu text's size limits leave it
  image->height = 8;
  pictured.image = image;
  std::uint64_t picturedId = menu_->append(pictured).id;
  show(menu_);

  // The active and inconsistent columns count only where check is true. A mixed item is
  // inconsistent without being active, and an item that is simply off is no check item at all.
  struct Case {
    const char* what;
    std::uint64_t id;
    const char* text;
    bool check, active, inconsistent, sensitive;
  } cases[] = {
      {"plain", open_, "Open", false, false, false, true},
      {"on", checked_, "Checked", true, true, false, true},
      {"mixed", mixed_, "Mixed", true, false, true, true},
      {"disabled", greyed_, "Greyed", false, false, false, false},
      {"markup in a title", literalId, "<b>&x _y", false, false, false, true},
      {"a styled title", styledId, "<i>&z", false, false, false, true},
  };
  for (const auto& c : cases) {
    GtkWidget* w = menus_->itemWidget(c.id);
    ASSERT_NE(w, nullptr) << c.what;
    ASSERT_NE(labelOf(w), nullptr) << c.what;
    EXPECT_STREQ(gtk_label_get_text(labelOf(w)), c.text) << c.what;
    EXPECT_EQ(bool(GTK_IS_CHECK_MENU_ITEM(w)), c.check) << c.what;
    if (c.check) {
      EXPECT_EQ(bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w))), c.active) << c.what;
      EXPECT_EQ(bool(gtk_check_menu_item_get_inconsistent(GTK_CHECK_MENU_ITEM(w))), c.inconsistent)
          << c.what;
    }
    EXPECT_EQ(bool(gtk_widget_get_sensitive(w)), c.sensitive) << c.what;
  }
  EXPECT_FALSE(gtk_label_get_use_markup(labelOf(menus_->itemWidget(literalId))));
  // The styled title is bold through its attributes, not through the author's "<i>".
  GtkLabel* styledLabel = labelOf(menus_->itemWidget(styledId));
  // Belongs to the label's layout and is not freed here, unlike the iterator made from it.
  PangoAttrList* attributes = pango_layout_get_attributes(gtk_label_get_layout(styledLabel));
  ASSERT_NE(attributes, nullptr);
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  // The iterator begins at the first range of the text, and the lookup gives null when no such
  // attribute covers it. That is how the missing italic style is shown further down.
  auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->value, PANGO_WEIGHT_BOLD);
  EXPECT_EQ(pango_attr_iterator_get(it, PANGO_ATTR_STYLE), nullptr);
  pango_attr_iterator_destroy(it);

  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(menus_->itemWidget(separator_)));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus_->itemWidget(more_)));
  ASSERT_NE(submenu, nullptr);
  // The inner item's parent is the submenu itself, so it was not added to the outer menu by
  // mistake.
  EXPECT_EQ(gtk_widget_get_parent(menus_->itemWidget(inside_)), submenu);
  // The picture at its display size.
  GtkImage* picture = imageOf(menus_->itemWidget(picturedId));
  ASSERT_NE(picture, nullptr);
  GdkPixbuf* pixbuf = gtk_image_get_pixbuf(picture);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 8);
  EXPECT_EQ(imageOf(menus_->itemWidget(open_)), nullptr);
  // Labels line up after the pictures' column, with or without a picture of their own.
  auto labelX = [&](std::uint64_t id) {
    // Measured in the menu's own coordinates, so labels of different items can be compared. A
    // plain and a checked item have to start where the pictured one does.
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(GTK_WIDGET(labelOf(menus_->itemWidget(id))),
                                     menus_->menuWidget(), 0, 0, &x, &y);
    return x;
  };
  EXPECT_EQ(labelX(open_), labelX(picturedId));
  EXPECT_EQ(labelX(checked_), labelX(picturedId));
}

TEST_F(GtkMenusTest, ChoosingReportsTheClosingThenTheChoice) {
  // Three ways of choosing that must give the same two reports. The keyboard row needs one Down,
  // because nothing is selected when the menu opens and the first item is Open. In the last row
  // TRUE tells GTK to close the menus after activating.
  struct Case {
    const char* what;
    std::function<void(GtkMenusTest&)> choose;
    const char* chosen;
  } cases[] = {
      {"a click on an item",
       [](GtkMenusTest& t) {
         GdkPoint p = middleOf(t.menus_->itemWidget(t.open_));
         t.user_->click(p.x, p.y);
       },
       "Open"},
      {"the keyboard",
       [](GtkMenusTest& t) {
         t.user_->key(XK_Down);
         t.user_->key(XK_Return);
       },
       "Open"},
      {"GTK's activation of an item in a submenu",
       [](GtkMenusTest& t) {
         GtkWidget* inside = t.menus_->itemWidget(t.inside_);
         gtk_menu_shell_activate_item(GTK_MENU_SHELL(gtk_widget_get_parent(inside)), inside, TRUE);
       },
       "Inside"},
  };
  for (const auto& c : cases) {
    events_.clear();
    menu_ = sampleMenu();
    show(menu_);
    c.choose(*this);
    // Waits for two lines, then drains, so a third report would spoil the comparison. The closing
    // comes before the choice, and a handler can therefore open a new menu.
    ASSERT_TRUE(waitFor([&] { return events_.size() >= 2; })) << c.what;
    drain();
    EXPECT_EQ(events_,
              (std::vector<std::string>{"menu closed", std::string("menu chose ") + c.chosen}))
        << c.what;
    // The widgets are gone as well, not just hidden.
    EXPECT_EQ(menus_->menuWidget(), nullptr) << c.what;
  }
}

TEST_F(GtkMenusTest, ClosingReportsOnce) {
  struct Case {
    const char* what;
    std::function<void(GtkMenusTest&)> close;
  } cases[] = {
      {"Escape", [](GtkMenusTest& t) { t.user_->key(XK_Escape); }},
      {"a click outside", [](GtkMenusTest& t) { t.user_->click(700, 550); }},
      {"cancel", [](GtkMenusTest& t) { t.menus_->cancel(); }},
  };
  for (const auto& c : cases) {
    events_.clear();
    menu_ = sampleMenu();
    show(menu_);
    c.close(*this);
    ASSERT_TRUE(waitFor([&] { return !events_.empty(); })) << c.what;
    drain();
    // A cancel with no menu open has to be silent. The drain after it would let a second closing
    // appear.
    menus_->cancel();  // nothing is open any more
    drain();
    EXPECT_EQ(events_, std::vector<std::string>{"menu closed"}) << c.what;
    EXPECT_EQ(menus_->openMenu(), nullptr) << c.what;
  }
}

TEST_F(GtkMenusTest, DisabledItemsSeparatorsAndItemsWithoutActionAreNotChosen) {
  menu_ = sampleMenu();
  show(menu_);
  // The user's click on a disabled item does nothing; the menu stays until Escape.
  GdkPoint p = middleOf(menus_->itemWidget(greyed_));
  user_->click(p.x, p.y);
  p = middleOf(menus_->itemWidget(separator_));
  user_->click(p.x, p.y);
  user_->key(XK_Escape);
  ASSERT_TRUE(waitFor([&] { return !events_.empty(); }));
  drain();
  // One closing and no choice: neither click ended the menu, and Escape did.
  EXPECT_EQ(events_, std::vector<std::string>{"menu closed"});

  // Code may activate what the user cannot: the model still decides.
  for (std::uint64_t id : {greyed_, version_, more_}) {
    events_.clear();
    show(menu_);
    GtkWidget* w = menus_->itemWidget(id);
    // Goes around GTK's input handling, so a greyed item, one without an action and one with a
    // submenu are all activated. TRUE still closes the menu, so the closing is the only report
    // expected.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(gtk_widget_get_parent(w)), w, TRUE);
    ASSERT_TRUE(waitFor([&] { return !events_.empty(); })) << titleOf(*menu_, id);
    drain();
    EXPECT_EQ(events_, std::vector<std::string>{"menu closed"}) << titleOf(*menu_, id);
  }
}

TEST_F(GtkMenusTest, AChangedMenuIsRefreshedWhileOpen) {
  menu_ = sampleMenu();
  show(menu_);
  // The launch-on-login item's way: a state and a title change in place.
  MenuItem* open = menu_->findItem(open_);
  open->state = ItemState::On;
  open->title = "Opened";
  menu_->findItem(checked_)->enabled = false;
  menus_->refresh(menu_);
  // Fetched again after the refresh. Open was a plain item before, and a GTK widget cannot change
  // its class, so a new state means a new check item in the open menu.
  GtkWidget* w = menus_->itemWidget(open_);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(w));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)));
  EXPECT_STREQ(gtk_label_get_text(labelOf(w)), "Opened");
  EXPECT_FALSE(gtk_widget_get_sensitive(menus_->itemWidget(checked_)));
  // Another shape: the items are made again.
  std::uint64_t added = menu_->append(item("Added")).id;
  menus_->refresh(menu_);
  ASSERT_NE(menus_->itemWidget(added), nullptr);
  // Another menu's change is not this one's.
  menus_->refresh(std::make_shared<Menu>());
  drain();
  // Setting a check item active makes GTK emit its activation signal, so a refresh must not let
  // that pass for a user's choice.
  EXPECT_TRUE(events_.empty()) << "refreshing chose or closed something";

  GtkWidget* a = menus_->itemWidget(added);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(gtk_widget_get_parent(a)), a, TRUE);
  ASSERT_TRUE(waitFor([&] { return events_.size() >= 2; }));
  // The rebuilt widgets are still wired up: the new item reports like the original ones.
  EXPECT_EQ(events_, (std::vector<std::string>{"menu closed", "menu chose Added"}));
}

TEST_F(GtkMenusTest, ANewMenuFirstClosesTheOpenOne) {
  menu_ = sampleMenu();
  second_ = std::make_shared<Menu>();
  second_->append(item("Second"));
  show(menu_);
  // Opened with the first menu still showing. Its closing must be reported by the time the second
  // is up, and under the first menu's name.
  show(second_);
  EXPECT_EQ(events_, std::vector<std::string>{"menu closed"});
  EXPECT_EQ(menus_->openMenu(), second_);
  menus_->cancel();
  ASSERT_TRUE(waitFor([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_[1], "second closed");
}

TEST_F(GtkMenusTest, MenusThatCannotShowCloseAtOnceAndNoDisplayShowsNothing) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<Menu>(GtkMenusTest&)> menu;
  } cases[] = {
      {"an empty menu", [](GtkMenusTest&) { return std::make_shared<Menu>(); }},
      {"another client holds the pointer",
       [](GtkMenusTest& t) {
         // Taken before popUp runs, so GTK finds the pointer already held when it tries to open
         // the menu.
         EXPECT_TRUE(t.user_->grabPointer());
         return t.sampleMenu();
       }},
  };
  for (const auto& c : cases) {
    events_.clear();
    menu_ = c.menu(*this);
    // True although the menu cannot stay open: the request was accepted, and the closing follows
    // through the loop. A caller can thus finish its own bookkeeping before it hears of the
    // closing.
    ASSERT_TRUE(menus_->popUp(menu_, Point{10, 10})) << c.what;
    EXPECT_TRUE(events_.empty()) << c.what << ": closed inside the call that opened it";
    ASSERT_TRUE(waitFor([&] { return !events_.empty(); })) << c.what;
    drain();
    EXPECT_EQ(events_, std::vector<std::string>{"menu closed"}) << c.what;
    EXPECT_EQ(menus_->openMenu(), nullptr) << c.what;
    // Gives the pointer back for whatever comes next. For the row that took no grab the call has
    // no effect.
    user_->ungrabPointer();
  }

  events_.clear();
  menus_->useDisplay(":999999");
  // No X server answers at this number, so popUp refuses with false. Nothing was opened, and no
  // closing is reported either.
  EXPECT_FALSE(menus_->popUp(sampleMenu(), Point{10, 10}));
  drain();
  EXPECT_TRUE(events_.empty());
}

// The whole runtime: an applet's handler result shows a context menu at the position
// its menu text asks for, the user's choice reaches its handlers, and a pop-up menu
// from that handler appears at the pointer.
constexpr char kContextMenuApplet[] = R"LUA(
function doRun()
  return {menubaritemtitle = "Ctx",
          contextmenuitemlist = {"---contextMenuPositionX 100", "---contextMenuPositionY 50",
                                 "Pick me", "---tag 5", "<b>&x"}}
end
function doSelectMenuItem(title, tag)
  print("chose " .. title .. " " .. tag)
  if tag == 5 then return {popupmenuitemlist = {"Popped", "---tag 9"}} end
end
function doMenuDidClose() print("menu closed") end
)LUA";

TEST(GtkMenusApplet, ContextAndPopUpMenusFromHandlerResults) {
  const testing::PrivateX& server = sharedServer();
  testing::PrivateBus bus;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  XUser user(server.display());
  ASSERT_TRUE(user.connected());
  lumetto::testing::TempDir dir;
  GDBusConnection* connection = bus.connect();
  std::vector<std::string> printed;
  {
    LinuxOptions options;
    options.appletName = "Ctx";
    options.connection = connection;
    LinuxDesktop desktop(options);
    GtkMenus& menus = desktop.sniStatusBar().gtkMenus();
    // Pointed at the private server before awakeFromNib, since doRun's result already asks for a
    // context menu.
    menus.useDisplay(server.display());
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Ctx", kContextMenuApplet);
    // Output is recorded before the delegate starts, because the script's handlers report by
    // printing.
    auto engine = engine::makeLuaEngine();
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    delegate.awakeFromNib();
    // Runs the desktop's own loop, which carries the menus, the delegate and the closures posted
    // to them.
    auto waitFor = [&](const std::function<bool()>& done) {
      return desktop.glibLoop().runUntil(done, Seconds(10));
    };
    auto shown = [&] {
      GtkWidget* m = menus.menuWidget();
      return m && gtk_widget_get_mapped(gtk_widget_get_toplevel(m));
    };
    ASSERT_TRUE(waitFor(shown)) << "the context menu never appeared";
    // The corner at (100, 50) comes from the two position lines in the script, which set the place
    // and do not become items.
    EXPECT_TRUE(user.viewableAt(windowOf(menus.menuWidget()), 100, 50));
    // A shared pointer, so the model stays readable even if the menu closes meanwhile.
    auto menu = menus.openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->type, "ContextMenu");
    // Zero stands for not found, which the assertions after the search rely on.
    std::uint64_t pick = 0, literal = 0;
    for (const auto& i : menu->items) {
      if (i.title == "Pick me") pick = i.id;
      if (i.title == "<b>&x") literal = i.id;
    }
    ASSERT_NE(pick, 0u);
    ASSERT_NE(literal, 0u);
    EXPECT_STREQ(gtk_label_get_text(labelOf(menus.itemWidget(literal))), "<b>&x");

    // Kept after the click, because the pointer stays there and the next menu has to open at
    // exactly this point.
    GdkPoint p = middleOf(menus.itemWidget(pick));
    user.click(p.x, p.y);
    ASSERT_TRUE(waitFor([&] { return printed.size() >= 2; }));
    // The applet sees the same order as the GtkMenus handlers: closed first, then chosen. The 5 is
    // the tag from the line under the item.
    EXPECT_EQ(printed, (std::vector<std::string>{"menu closed", "chose Pick me 5"}));

    ASSERT_TRUE(waitFor(shown)) << "the pop-up menu never appeared";
    // Makes sure that this is the new menu from the selection handler's result, and not the
    // context menu still showing.
    EXPECT_EQ(menus.openMenu()->type, "PopupMenu");
    EXPECT_TRUE(user.viewableAt(windowOf(menus.menuWidget()), p.x, p.y))
        << "the pop-up menu is not at the pointer";
    user.key(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return printed.size() >= 3; }));
    // Read before the block ends, while the delegate and desktop still exist.
    EXPECT_EQ(printed.back(), "menu closed");
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// GtkMenus itself reports nothing when popUp returns false. The script must still hear
// doMenuDidClose, or an applet that waits for its menu to close would wait for good.
TEST(GtkMenusApplet, WithoutADisplayAContextMenuClosesAtOnce) {
  testing::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  lumetto::testing::TempDir dir;
  GDBusConnection* connection = bus.connect();
  std::vector<std::string> printed;
  {
    LinuxOptions options;
    options.connection = connection;
    LinuxDesktop desktop(options);
    desktop.sniStatusBar().gtkMenus().useDisplay(":999999");
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Ctx", kContextMenuApplet);
    auto engine = engine::makeLuaEngine();
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    delegate.awakeFromNib();
    EXPECT_TRUE(desktop.glibLoop().runUntil([&] { return !printed.empty(); }, Seconds(10)));
    // One line only: no choice is made up for a menu that was never shown.
    EXPECT_EQ(printed, std::vector<std::string>{"menu closed"});
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
