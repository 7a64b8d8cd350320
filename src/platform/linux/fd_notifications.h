// User notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus): the notification center, and the Growl route shown by the same server.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"

namespace lumetto::platform::linux_desktop {

// The connection to the server: who owns its name, what it can do, Notify and
// CloseNotification, and its two signals, passed on only when their sender is the name's
// current owner.
class FdNotificationServer {
 public:
  static constexpr char kName[] = "org.freedesktop.Notifications";
  static constexpr char kPath[] = "/org/freedesktop/Notifications";
  // The freedesktop sound theme's name for a message arriving: the desktop's default.
  static constexpr char kDefaultSoundName[] = "message-new-instant";

  struct Request {
    std::string appName;  // empty: the applet's
    std::string appIcon;
    std::string summary;
    std::string body;  // plain text; escaped here when the server reads markup
    std::vector<std::pair<std::string, std::string>> actions;  // key, label
    std::optional<std::string> soundName;
    std::optional<std::string> soundFile;
    bool suppressSound = false;
    std::optional<std::string> imagePath;
    std::optional<unsigned char> urgency;
    bool resident = false;
    std::uint32_t replacesId = 0;
    std::int32_t expireTimeout = -1;
  };
  // The server's id of the shown notification; 0 when it was not shown.
  using Shown = std::function<void(std::uint32_t serverId)>;

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void actionInvoked(std::uint32_t serverId, const std::string& key) = 0;
    virtual void notificationClosed(std::uint32_t serverId, std::uint32_t reason) = 0;
    // Every id of the old server is void.
    virtual void serverGone() = 0;
  };

  FdNotificationServer() = default;
  ~FdNotificationServer();
  FdNotificationServer(const FdNotificationServer&) = delete;
  FdNotificationServer& operator=(const FdNotificationServer&) = delete;

  // Null: the session bus (none there: never available).
  void start(GDBusConnection* connection, std::string appName);
  // The applet's desktop entry (without ".desktop"), sent with every notification.
  void setDesktopEntry(std::string entry) { desktopEntry_ = std::move(entry); }
  const std::string& appName() const { return appName_; }

  // A server owns the name or the bus can start one; also until the first look-up is
  // answered, so a notification posted at launch waits for it instead of being lost.
  bool isAvailable() const;
  // Whether the first look-up (owner, activatable names) is answered.
  bool isSettled() const { return ownerKnown_ && activatableKnown_; }
  bool hasCapability(const std::string& capability) const { return caps_.count(capability) > 0; }
  bool capabilitiesKnown() const { return capsState_ == CapsState::Known; }
  const std::string& owner() const { return owner_; }

  // Waits for the server's capabilities when they are not known yet.
  void notify(Request request, Shown shown);
  void close(std::uint32_t serverId);

  void addListener(Listener* listener) { listeners_.push_back(listener); }
  void removeListener(Listener* listener);

 private:
  enum class CapsState { Unknown, Asking, Known };
  struct Pending {
    Request request;
    Shown shown;
  };
  static void onAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void onVanished(GDBusConnection*, const gchar*, gpointer self);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer self);
  void ownerGone();
  void askCapabilities();
  void capabilitiesAnswered(std::uint64_t generation, GVariant* reply);
  void settle();
  void flush();
  void send(Request request, Shown shown);
  GVariant* hints(const Request& request) const;

  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string appName_;
  std::string desktopEntry_;
  guint watch_ = 0;
  guint subscription_ = 0;
  std::string owner_;
  bool ownerKnown_ = false;
  bool activatable_ = false;
  bool activatableKnown_ = false;
  // Moves on whenever the owner goes, so answers and ids of an old server are dropped.
  std::uint64_t generation_ = 0;
  CapsState capsState_ = CapsState::Unknown;
  std::set<std::string> caps_;
  std::vector<Pending> waiting_;
  std::vector<Listener*> listeners_;
};

class FdUserNotificationCenter final : public UserNotificationCenter,
                                       private FdNotificationServer::Listener {
 public:
  static constexpr char kDefaultActionKey[] = "default";
  static constexpr char kActionButtonKey[] = "action";
  // Notifications kept for their clicks beyond this are forgotten, oldest first.
  static constexpr std::size_t kMaxKept = 1024;

  FdUserNotificationCenter(FdNotificationServer& server, RunLoop& loop, Clock& clock);
  ~FdUserNotificationCenter() override;

  // Named sounds are looked up here first (an applet's "Contents/Resources").
  void setResourcesFolder(std::string folder) { resources_ = std::move(folder); }

  bool isAvailable() const override { return server_.isAvailable(); }
  void scheduleNotification(const UserNotification& notification) override;
  void removeDeliveredNotification(NotificationId id) override;
  void setActivationHandler(ActivationHandler handler) override { handler_ = std::move(handler); }

  // What the server was asked to show under our id (0: nothing shown now).
  std::uint32_t serverIdOf(NotificationId id) const;
  bool isPending(NotificationId id) const;
  FdNotificationServer::Request requestFor(const UserNotification& n) const;

 private:
  struct Entry {
    UserNotification notification;
    TimerId timer = 0;
    std::uint32_t serverId = 0;
    std::uint64_t sent = 0;  // which delivery the awaited answer belongs to
    bool closeWhenShown = false;
    bool activated = false;
  };
  void deliver(NotificationId id);
  void shown(NotificationId id, std::uint64_t sent, std::uint32_t serverId);
  void forget(std::map<NotificationId, Entry>::iterator it);
  void actionInvoked(std::uint32_t serverId, const std::string& key) override;
  void notificationClosed(std::uint32_t serverId, std::uint32_t reason) override;
  void serverGone() override;

  FdNotificationServer& server_;
  RunLoop& loop_;
  Clock& clock_;
  std::string resources_;
  ActivationHandler handler_;
  std::map<NotificationId, Entry> entries_;
  std::map<std::uint32_t, NotificationId> byServerId_;
  std::uint64_t nextSend_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// There is no Growl here; its notifications go to the same server, with what Growl has
// that the server knows: the picture, sticky, priority and the coalescing identifier.
class FdGrowlRoute final : public GrowlRoute, private FdNotificationServer::Listener {
 public:
  static constexpr char kClickKey[] = "default";
  static constexpr std::size_t kMaxKept = 1024;

  explicit FdGrowlRoute(FdNotificationServer& server);
  ~FdGrowlRoute() override;

  bool isAvailable() const override { return server_.isAvailable(); }
  void registerApplication(const GrowlRegistration& registration) override;
  void notify(const GrowlNotification& notification) override;
  void setClickHandler(ClickHandler handler) override { handler_ = std::move(handler); }

  FdNotificationServer::Request requestFor(const GrowlNotification& n) const;
  // The icon name or path of the application's desktop entry with that name or id.
  static std::optional<std::string> applicationIcon(const std::string& application);
  // A "file:" URI of a picture that loads from the URL or the path; nothing for other
  // URLs (the server reads local files only).
  static std::optional<std::string> loadableImage(const std::string& urlOrPath);

 private:
  struct Shown {
    NotificationId id = 0;
    bool sticky = false;
    std::optional<std::string> identifier;
  };
  void shown(NotificationId id, bool sticky, std::optional<std::string> identifier,
             std::uint32_t serverId);
  void forget(std::uint32_t serverId);
  void actionInvoked(std::uint32_t serverId, const std::string& key) override;
  void notificationClosed(std::uint32_t serverId, std::uint32_t reason) override;
  void serverGone() override;

  FdNotificationServer& server_;
  std::string applicationName_;
  ClickHandler handler_;
  std::map<std::uint32_t, Shown> byServerId_;
  std::map<std::string, std::uint32_t> byIdentifier_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumetto::platform::linux_desktop
