// The item's menu on the bus (com.canonical.dbusmenu), read from the core's menu model.
// The model's item ids are the menu's ids (0 is the root), so a host's events find the
// item they were sent for, and a menu shown again keeps its ids. A changed menu goes out
// as changed properties when its shape is the same, else as a new layout.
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
  // The shown menu's items changed in place.
  void refresh();
  std::uint32_t revision() const { return revision_; }
  const std::shared_ptr<menus::Menu>& menu() const { return menu_; }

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
  // Answers whether the event named an item of this menu.
  bool event(std::int32_t id, const std::string& name);
  void snapshot(std::vector<std::int32_t>& shape,
                std::map<std::int32_t, GVariant*>& properties) const;
  void sendChanges();

  GDBusConnection* connection_;
  std::string path_;
  Handlers handlers_;
  guint registration_ = 0;
  std::shared_ptr<menus::Menu> menu_;
  std::uint32_t revision_ = 1;
  bool shown_ = false;
  bool choseSinceShown_ = false;
  // What the host was last told: the tree's shape and every item's properties.
  std::vector<std::int32_t> sentShape_;
  std::map<std::int32_t, GVariant*> sentProperties_;
};

// "_" is the mnemonic mark on the bus; a title shows its own underscores.
std::string dbusMenuLabel(const std::string& title);

}  // namespace lumetto::platform::linux_desktop
