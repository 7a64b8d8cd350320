// The status bar as a tray item on the session bus: the item is a StatusNotifierItem at
// /StatusNotifierItem under a name of its own, registered with the tray's watcher and
// again whenever the watcher changes owner; its menu is a dbusmenu at /MenuBar. Pop-up
// and context menus are GTK menus on the X display.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/dbus_menu.h"
#include "platform/linux/gtk_menus.h"
#include "platform/run_loop.h"
#include "platform/screens.h"
#include "platform/status_bar.h"

namespace lumetto::platform::linux_desktop {

class SniStatusBar;

class SniStatusItem final : public StatusItem {
 public:
  ~SniStatusItem() override;
  void setLength(double length) override { length_ = length; }
  void setHighlightMode(bool) override {}       // the host draws the highlight
  void sendActionOn(std::uint64_t) override {}  // hosts send clicks on release only
  void setToolTip(const std::string& toolTip) override;
  void setImage(std::shared_ptr<Image> image) override;
  void setAlternateImage(std::shared_ptr<Image> image) override { alternate_ = std::move(image); }
  void setTitle(const std::string& title) override;
  void setAttributedTitle(std::optional<menus::StyledText> title) override;
  void setMenu(std::shared_ptr<menus::Menu> menu) override;
  std::shared_ptr<menus::Menu> menu() const override { return menu_; }
  std::string toolTip() const override { return toolTip_; }
  void popUpStatusItemMenu(std::shared_ptr<menus::Menu> menu) override;

  // What the host reads.
  std::string title() const;
  const std::shared_ptr<Image>& image() const { return image_; }
  const std::string& busName() const { return busName_; }

 private:
  friend class SniStatusBar;
  SniStatusItem(SniStatusBar& bar, double length);
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer self);
  void emit(const char* signal, GVariant* parameters = nullptr);
  void pictureChanged();

  SniStatusBar& bar_;
  double length_;
  std::string title_;
  std::optional<menus::StyledText> styledTitle_;
  std::string toolTip_;
  std::shared_ptr<Image> image_, alternate_;
  std::shared_ptr<menus::Menu> menu_;
  std::string busName_;
  guint registration_ = 0;
  guint nameOwner_ = 0;
  bool nameAcquired_ = false;
};

class SniStatusBar final : public StatusBar {
 public:
  // Without a connection the item keeps its state and nothing shows it.
  SniStatusBar(RunLoop& loop, Clock& clock, Screens& screens, GDBusConnection* connection,
               std::string id);
  ~SniStatusBar() override;
  SniStatusBar(const SniStatusBar&) = delete;
  SniStatusBar& operator=(const SniStatusBar&) = delete;

  void setDelegate(StatusBarDelegate* delegate) override { delegate_ = delegate; }
  void installMouseButtonRouting() override { routing_ = true; }
  StatusItem& statusItemWithLength(double length) override;
  void removeStatusItem(StatusItem& item) override;
  double thickness() const override { return screens_.menuBarHeight(); }
  void popUpContextMenu(std::shared_ptr<menus::Menu> menu, Point topLeft) override;
  void menuChanged(const std::shared_ptr<menus::Menu>& menu) override;

  SniStatusItem* item() { return item_.get(); }
  DbusMenuServer& menuServer() { return menuServer_; }
  GtkMenus& gtkMenus() { return gtkMenus_; }
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";
  // The pixel height a title is drawn at for hosts that show only icons.
  static constexpr int kTitlePixmapHeight = 32;
  // How many times the item was registered with a watcher (a new watcher gets it again).
  int registrations() const { return registrations_; }

 private:
  friend class SniStatusItem;
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  void registerWithWatcher();
  void activated();
  void buttonPressed(int button);  // 1 right, 2 middle
  // At `topLeft`, or at the pointer without one.
  void popUp(std::shared_ptr<menus::Menu> menu, std::optional<Point> topLeft);
  // A menu that cannot be shown here closes at once, after the code that opened it.
  void closeUnshownMenu(std::shared_ptr<menus::Menu> menu);

  RunLoop& loop_;
  Clock& clock_;
  Screens& screens_;
  GDBusConnection* connection_;
  std::string id_;
  StatusBarDelegate* delegate_ = nullptr;
  bool routing_ = false;
  std::unique_ptr<SniStatusItem> item_;
  DbusMenuServer menuServer_;
  GtkMenus gtkMenus_;
  guint watcherWatch_ = 0;
  bool watcherPresent_ = false;
  int registrations_ = 0;
  int itemCount_ = 0;
  Seconds doubleClickTime_{0.4};
  std::optional<Seconds> lastActivate_;
  bool toldUnshown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumetto::platform::linux_desktop
