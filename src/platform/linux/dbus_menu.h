// The item's menu on the bus (com.canonical.dbusmenu), read from the core's menu model.
// The model's item ids are the menu's ids (0 is the root), so a host's events find the
// item they were sent for, and a menu shown again keeps its ids. A changed menu goes out
// as changed properties when its shape is the same, else as a new layout; a new layout
// waits while the host shows the menu (from AboutToShow or "opened" to "closed", a
// choice, or the host leaving the bus), so no menu is torn down under the user.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "menus/menu.h"

namespace lumetto::platform::linux_desktop {

class DbusMenuServer {
 public:
  struct Handlers {
    // An enabled, choosable item of `top`, after `top` closed.
    std::function<void(const std::shared_ptr<menus::Menu>& top, std::uint64_t itemId)> clicked;
    std::function<void(const std::shared_ptr<menus::Menu>& top)> closed;
  };

  // Registers the menu at `path`; without a connection it only keeps the model.
  DbusMenuServer(GDBusConnection* connection, std::string path, Handlers handlers);
  ~DbusMenuServer();
  DbusMenuServer(const DbusMenuServer&) = delete;
  DbusMenuServer& operator=(const DbusMenuServer&) = delete;

  const std::string& path() const { return path_; }
  // The menu shown from now on (null: an empty one); sends what changed.
  void setMenu(std::shared_ptr<menus::Menu> menu);
  // The menu's items changed in place.
  void refresh();
  std::uint32_t revision() const { return revision_; }
  // The menu last given, and the one the host has (they differ while a new layout waits).
  const std::shared_ptr<menus::Menu>& menu() const { return wanted_; }
  const std::shared_ptr<menus::Menu>& shownMenu() const { return menu_; }
  // Whether the host shows the menu now.
  bool hostShowsMenu() const { return hostOpen_; }

  // An item's properties, type a{sv}, defaults left out.
  static GVariant* itemProperties(const menus::MenuItem& item);

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer self);
  GVariant* layout(std::int32_t id, int depth, const std::vector<std::string>& names) const;
  GVariant* propertiesOf(std::int32_t id, const std::vector<std::string>& names) const;
  const menus::MenuItem* find(std::int32_t id) const;
  // Answers whether the event named an item of this menu; `host` is the sender.
  bool event(std::int32_t id, const std::string& name, const std::string& host);
  // Answers whether the host must read the layout again before showing it.
  bool aboutToShow(std::int32_t id, const std::string& host);
  // The host shows the menu from now on; `host` is its unique bus name.
  void hostOpened(const std::string& host);
  // It no longer does: what waited goes out.
  void hostClosed();
  static void snapshot(const menus::Menu* menu, std::vector<std::int32_t>& shape,
                       std::map<std::int32_t, GVariant*>& properties);
  void sendChanges();

  GDBusConnection* connection_;
  std::string path_;
  Handlers handlers_;
  guint registration_ = 0;
  std::shared_ptr<menus::Menu> menu_;    // what the host was told
  std::shared_ptr<menus::Menu> wanted_;  // what it is to be told
  std::uint32_t revision_ = 1;
  bool shown_ = false;
  bool choseSinceShown_ = false;
  bool hostOpen_ = false;
  bool waiting_ = false;  // a new layout waits for the menu to close
  std::string host_;      // the peer that shows the menu, watched while it does
  guint hostWatch_ = 0;
  // What the host was last told: the tree's shape and every item's properties.
  std::vector<std::int32_t> sentShape_;
  std::map<std::int32_t, GVariant*> sentProperties_;
};

// "_" is the mnemonic mark on the bus; a title shows its own underscores.
std::string dbusMenuLabel(const std::string& title);

}  // namespace lumetto::platform::linux_desktop
