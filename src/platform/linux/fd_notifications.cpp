// Notifications shown by the desktop's notification server, and the clicks it reports.

#include "platform/linux/fd_notifications.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Sends notifications to the desktop's server over D-Bus and brings its signals back to two
// clients, the user notification center and the Growl route. The server object learns who owns the
// bus name, whether the bus can start it and what it can do; until then requests wait in waiting_.
// An answer gives the client the server's id, and each client maps that id to its own so that
// clicks and closings find their notification. When an owner goes, the generation rises and the
// clients drop its ids. The server object has to outlive both clients.
constexpr std::size_t kMaxWaiting = 1024;

// What a user dismissing a notification is called in the protocol.
constexpr std::uint32_t kClosedByUser = 2;

bool cancelled(GError* error) {
  // Tells the one error after which a callback must leave its server object alone: the destructor
  // cancels open calls, and their callbacks still run afterwards.
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

GDBusConnection* sessionBusOrNull() {
  // Without an address there is taken to be no bus, since GLib would go on to look for one or
  // start one by itself.
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); !address || !*address)
    return nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // GLib's shared bus connection ends the process when the bus closes it, unless told otherwise.
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

std::string casefold(const std::string& s) {
  // Case folding needs valid UTF-8, so the text is repaired first.
  std::string v = validUtf8(s);
  gchar* folded = g_utf8_casefold(v.c_str(), -1);
  std::string out = folded;
  g_free(folded);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The server.

FdNotificationServer::~FdNotificationServer() {
  // Open calls hold a bare pointer to this object, directly or in their Ask or Call. Cancelling
  // makes their callbacks return without using it.
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (connection_) g_object_unref(connection_);
}

void FdNotificationServer::start(GDBusConnection* connection, std::string appName) {
  // A repeated start does nothing once a connection is held; after a start that found none, it
  // tries again.
  if (connection_) return;
  appName_ = std::move(appName);
  connection_ = connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : sessionBusOrNull();
  if (!connection_) {
    // Without a bus both questions count as answered, so nothing waits for a reply that cannot
    // come.
    ownerKnown_ = activatableKnown_ = true;
    return;
  }
  cancellable_ = g_cancellable_new();
  // Any sender: the owner check in onSignal is the one gate (a signal sent to us
  // directly passes any match rule, and GLib's own sender filter varies by version).
  subscription_ =
      g_dbus_connection_signal_subscribe(connection_, nullptr, kName, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  // The watch reports once soon after it is made, through onAppeared or onVanished, and both set
  // ownerKnown_.
  watch_ = g_bus_watch_name_on_connection(connection_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          onAppeared, onVanished, this, nullptr);
  // A server the bus starts on demand counts as there: it starts with the first Notify.
  g_dbus_connection_call(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Checked before data is used, because after a cancel the object it points to may be gone.
        if (cancelled(error)) {
          g_error_free(error);
          return;
        }
        // A failed call still counts as an answer, with activatable_ left false. Otherwise waiting
        // requests could stay unanswered.
        if (error) g_error_free(error);
        auto* self = static_cast<FdNotificationServer*>(data);
        if (reply) {
          GVariantIter* names;
          const gchar* name;
          g_variant_get(reply, "(as)", &names);
          while (g_variant_iter_next(names, "&s", &name))
            if (std::strcmp(name, kName) == 0) self->activatable_ = true;
          g_variant_iter_free(names);
          g_variant_unref(reply);
        }
        self->activatableKnown_ = true;
        self->settle();
      },
      this);
}

bool FdNotificationServer::isAvailable() const {
  // Before things are settled this says yes, so early notifications are queued instead of lost.
  // Afterwards it takes a running server or one the bus can start.
  return connection_ && (!isSettled() || !owner_.empty() || activatable_);
}

void FdNotificationServer::removeListener(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void FdNotificationServer::onAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                      gpointer data) {
  auto* self = static_cast<FdNotificationServer*>(data);
  // The name can pass from one owner to another without vanishing first, so the old owner's ids
  // are dropped here. ownerGone empties owner_, which makes isNew true below.
  if (!self->owner_.empty() && self->owner_ != owner) self->ownerGone();
  bool isNew = self->owner_ != owner;
  self->owner_ = owner;
  self->ownerKnown_ = true;
  if (isNew) {
    // Another server may be able to do other things.
    self->capsState_ = CapsState::Unknown;
    // The state has to be Unknown by now, as askCapabilities does nothing while it is Asking. The
    // question that started this server may still be open; its answer carries the same generation
    // and is taken as well.
    self->askCapabilities();
  }
  self->settle();
}

void FdNotificationServer::onVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<FdNotificationServer*>(data);
  if (!self->owner_.empty()) self->ownerGone();
  self->ownerKnown_ = true;
  self->settle();
}

void FdNotificationServer::ownerGone() {
  owner_.clear();
  // Calls keep the number they were made under, so an answer that arrives with an older one is
  // known to come from the former owner.
  ++generation_;
  capsState_ = CapsState::Unknown;
  caps_.clear();
  // Walks a copy, so a listener may take itself off the list during the call.
  for (Listener* l : std::vector<Listener*>(listeners_)) l->serverGone();
}

void FdNotificationServer::settle() {
  // Nothing to do without waiting requests, or when capabilities are being asked or known: the
  // answer to that question calls flush by itself.
  if (!isSettled() || waiting_.empty() || capsState_ != CapsState::Unknown) return;
  if (isAvailable()) {
    // This call may also start the server, as it goes out without the flag that forbids it.
    askCapabilities();
    return;
  }
  // The queue is emptied before the callbacks run, because one of them may call notify again.
  auto dropped = std::move(waiting_);
  waiting_.clear();
  for (auto& p : dropped) p.shown(0);
}

void FdNotificationServer::askCapabilities() {
  if (!connection_ || capsState_ == CapsState::Asking) return;
  capsState_ = CapsState::Asking;
  // Carries the generation of the moment of asking. The callback deletes it on each path, after a
  // cancel too.
  struct Ask {
    FdNotificationServer* self;
    std::uint64_t generation;
  };
  g_dbus_connection_call(
      connection_, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        bool stop = cancelled(error);
        if (error) g_error_free(error);
        if (!stop) ask->self->capabilitiesAnswered(ask->generation, reply);
        if (reply) g_variant_unref(reply);
        delete ask;
      },
      new Ask{this, generation_});
}

// Takes the answer to GetCapabilities, where a null reply means that the call failed. The state
// becomes Known before flush, which sends nothing in any other state.
void FdNotificationServer::capabilitiesAnswered(std::uint64_t generation, GVariant* reply) {
  // An answer of a server that has gone: the next one is asked (or nobody is there).
  if (generation != generation_) return;
  caps_.clear();
  if (reply) {
    GVariantIter* names;
    const gchar* name;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) caps_.insert(name);
    g_variant_iter_free(names);
  } else {
    // A server that cannot say: the least every server shows.
    caps_ = {"body"};
  }
  capsState_ = CapsState::Known;
  flush();
}

void FdNotificationServer::flush() {
  if (capsState_ != CapsState::Known) return;
  // Sent in the order they came. The queue is emptied first because send may answer at once and so
  // lead back into this object.
  auto ready = std::move(waiting_);
  waiting_.clear();
  for (auto& p : ready) send(std::move(p.request), std::move(p.shown));
}

// Calls shown with the server's id, or with 0 when nothing was shown. That can happen before
// notify returns, so a caller must have its own state ready by then. Once this object is
// destroyed, requests still waiting or under way get no answer.
void FdNotificationServer::notify(Request request, Shown shown) {
  if (!isAvailable()) {
    shown(0);
    return;
  }
  if (!isSettled() || capsState_ != CapsState::Known) {
    // With 1024 requests waiting, the oldest makes room and is answered with 0. Its callback runs
    // after the erase, since it may change the queue.
    if (waiting_.size() >= kMaxWaiting) {
      Shown dropped = std::move(waiting_.front().shown);
      waiting_.erase(waiting_.begin());
      dropped(0);
    }
    waiting_.push_back({std::move(request), std::move(shown)});
    // While things are unsettled nothing is asked here; settle does it when the last answer is in.
    if (isSettled()) askCapabilities();
    return;
  }
  send(std::move(request), std::move(shown));
}

// Hints that are not set are left out of the dictionary. The result is a floating variant, which
// the g_variant_new in send takes over.
GVariant* FdNotificationServer::hints(const Request& r) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto text = [&](const char* key, const std::string& value) {
    // D-Bus strings have to be valid UTF-8, and GLib refuses to build one from anything else.
    g_variant_builder_add(&b, "{sv}", key, g_variant_new_string(validUtf8(value).c_str()));
  };
  if (r.urgency) g_variant_builder_add(&b, "{sv}", "urgency", g_variant_new_byte(*r.urgency));
  if (r.soundFile) text("sound-file", *r.soundFile);
  if (r.soundName) text("sound-name", *r.soundName);
  if (r.suppressSound)
    g_variant_builder_add(&b, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (r.imagePath) text("image-path", *r.imagePath);
  if (r.resident) g_variant_builder_add(&b, "{sv}", "resident", g_variant_new_boolean(TRUE));
  if (!desktopEntry_.empty()) text("desktop-entry", desktopEntry_);
  return g_variant_builder_end(&b);
}

void FdNotificationServer::send(Request r, Shown shown) {
  // Tested again because flush comes here without the check that notify makes.
  if (!connection_ || !isAvailable()) {
    shown(0);
    return;
  }
  std::string summary = validUtf8(r.summary);
  std::string body = validUtf8(r.body);
  // A server that shows only the summary still shows the text of one without a title.
  if (!hasCapability("body") && summary.empty()) summary = body;
  // Only a server that reads markup gets an escaped body: "a < b" goes out as "a &lt; b" and is
  // shown as written, while another server would show the escape itself. The summary took its copy
  // before this and stays plain.
  if (hasCapability("body-markup")) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (hasCapability("actions")) {
    // The protocol wants one flat list that alternates key and label, so two actions make four
    // strings.
    for (const auto& [key, label] : r.actions) {
      g_variant_builder_add(&actions, "s", key.c_str());
      g_variant_builder_add(&actions, "s", validUtf8(label).c_str());
    }
  }
  std::string appName = validUtf8(r.appName.empty() ? appName_ : r.appName);
  // Building the tuple uses up the actions builder and the floating hints, so neither is released
  // here.
  GVariant* parameters =
      g_variant_new("(susssas@a{sv}i)", appName.c_str(), r.replacesId, validUtf8(r.appIcon).c_str(),
                    summary.c_str(), body.c_str(), &actions, hints(r), r.expireTimeout);
  // Lives on the heap until the answer, with the callback moved into it, and is deleted there even
  // after a cancel.
  struct Call {
    FdNotificationServer* self;
    std::uint64_t generation;
    Shown shown;
  };
  g_dbus_connection_call(
      connection_, kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        bool stop = cancelled(error);
        if (error) g_error_free(error);
        std::uint32_t id = 0;
        if (reply) {
          g_variant_get(reply, "(u)", &id);
          g_variant_unref(reply);
        }
        // The id of a server that went meanwhile names nothing any more.
        if (!stop && call->generation != call->self->generation_) id = 0;
        // A failed call ends here with id 0. A server that this very call started keeps its id,
        // because the generation rises when an owner goes and not when the first one comes.
        if (!stop) call->shown(id);
        delete call;
      },
      new Call{this, generation_, std::move(shown)});
}

void FdNotificationServer::close(std::uint32_t serverId) {
  // With no owner there is nothing on screen to close. The call also forbids auto-start, so
  // closing does not bring up a server.
  if (!connection_ || serverId == 0 || owner_.empty()) return;
  // No answer wanted: an id the server already closed is an error it may report.
  g_dbus_connection_call(connection_, kName, kPath, kName, "CloseNotification",
                         g_variant_new("(u)", serverId), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, nullptr, nullptr, nullptr);
}

void FdNotificationServer::onSignal(GDBusConnection*, const gchar* sender, const gchar*,
                                    const gchar*, const gchar* signal, GVariant* parameters,
                                    gpointer data) {
  auto* self = static_cast<FdNotificationServer*>(data);
  // Only the server itself says what the user did.
  if (self->owner_.empty() || !sender || self->owner_ != sender) return;
  // Each listener hears of all ids, including those of the other client, and has to ignore the
  // ones it does not know. The copy lets a listener leave the list meanwhile.
  auto listeners = self->listeners_;
  // The parameter types are checked first because g_variant_get needs a value that fits its
  // format. A signal of another name or type is ignored.
  if (std::strcmp(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id;
    const gchar* key;
    g_variant_get(parameters, "(u&s)", &id, &key);
    std::string k = key;
    for (Listener* l : listeners) l->actionInvoked(id, k);
  } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id, reason;
    g_variant_get(parameters, "(uu)", &id, &reason);
    for (Listener* l : listeners) l->notificationClosed(id, reason);
  }
}

// ---------------------------------------------------------------------------------------
// The notification center.

FdUserNotificationCenter::FdUserNotificationCenter(FdNotificationServer& server, RunLoop& loop,
                                                   Clock& clock)
    : server_(server), loop_(loop), clock_(clock) {
  server_.addListener(this);
}

FdUserNotificationCenter::~FdUserNotificationCenter() {
  *alive_ = false;
  // Ends the signals. The timers below hold a bare this and are cancelled for that reason, while
  // open answers find alive_ expired and do nothing.
  server_.removeListener(this);
  for (auto& [id, e] : entries_)
    if (e.timer) loop_.cancelTimer(e.timer);
}

std::uint32_t FdUserNotificationCenter::serverIdOf(NotificationId id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second.serverId;
}

// A timer of 0 means none is set. Once the time has come deliver clears it, so a notification on
// its way to the server is no longer pending.
bool FdUserNotificationCenter::isPending(NotificationId id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.timer != 0;
}

FdNotificationServer::Request FdUserNotificationCenter::requestFor(
    const UserNotification& n) const {
  FdNotificationServer::Request r;
  r.summary = n.title.value_or("");
  // Empty parts are skipped, so "A" and "B" give "A\nB" while "B" alone gets no blank line above
  // it.
  for (const auto* part : {&n.subtitle, &n.informativeText}) {
    if (!*part || (*part)->empty()) continue;
    if (!r.body.empty()) r.body += '\n';
    r.body += **part;
  }
  r.actions.emplace_back(kDefaultActionKey, n.title.value_or(""));
  if (n.actionButtonTitle) r.actions.emplace_back(kActionButtonKey, *n.actionButtonTitle);
  // No sound name means silence, the default name means the desktop's default sound, and any other
  // is looked for as a file and then left to the sound theme.
  if (!n.soundName) {
    r.suppressSound = true;
  } else if (*n.soundName == kDefaultNotificationSoundName) {
    r.soundName = FdNotificationServer::kDefaultSoundName;
  } else {
    const std::string& name = *n.soundName;
    // The applet's own sound file first, then the name in the desktop's sound theme.
    if (!resources_.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
      // The empty ending comes first, so "Ping.wav" is found as it stands; "Ping" goes on to
      // Ping.oga, Ping.ogg and so on, and the first regular file wins.
      for (const char* ext : {"", ".oga", ".ogg", ".wav", ".flac", ".aiff", ".aif", ".mp3"}) {
        std::string path = resources_ + "/" + name + ext;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
          r.soundFile = path;
          break;
        }
      }
    }
    if (!r.soundFile) r.soundName = name;
  }
  return r;
}

// Keeps the notification and delivers it now or at its date. An id scheduled again reuses its
// entry: the old timer goes, the click mark is cleared, and the server id stays so that deliver
// can replace what is on screen. Beyond kMaxKept the entries with the lowest ids are forgotten,
// though not this one; erasing others from a map leaves e valid.
void FdUserNotificationCenter::scheduleNotification(const UserNotification& notification) {
  if (!server_.isAvailable()) return;
  NotificationId id = notification.id;
  Entry& e = entries_[id];
  if (e.timer) loop_.cancelTimer(e.timer);
  e.timer = 0;
  e.notification = notification;
  e.activated = false;
  e.closeWhenShown = false;
  while (entries_.size() > kMaxKept && entries_.begin()->first != id) forget(entries_.begin());
  // A date that is now or past is delivered within this call, which may already forget the entry,
  // so e must not be used afterwards.
  if (notification.deliveryDate > clock_.now())
    e.timer = loop_.addCalendarTimer(notification.deliveryDate, [this, id] { deliver(id); });
  else
    deliver(id);
}

void FdUserNotificationCenter::deliver(NotificationId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  e.timer = 0;
  // A new number for each send. shown compares it to tell the latest send's answer from an earlier
  // one, and 0 stands for no answer awaited.
  e.sent = nextSend_++;
  FdNotificationServer::Request r = requestFor(e.notification);
  // The same notification again takes the place of the one on screen.
  r.replacesId = e.serverId;
  std::weak_ptr<bool> alive = alive_;
  // The answer may come during this call and erase the entry, so everything is stored in it
  // beforehand and e is left alone from here on.
  server_.notify(std::move(r), [this, alive, id, sent = e.sent](std::uint32_t serverId) {
    if (alive.lock()) shown(id, sent, serverId);
  });
}

void FdUserNotificationCenter::shown(NotificationId id, std::uint64_t sent,
                                     std::uint32_t serverId) {
  auto it = entries_.find(id);
  // If send 5 is followed by send 6 for the same id, the answer to 5 finds sent at 6 and is out of
  // date. What it showed is closed, unless the entry still holds that very server id, which then
  // names the notification being replaced.
  if (it == entries_.end() || it->second.sent != sent) {
    // Forgotten or shown anew meanwhile: this one is nobody's.
    if (serverId && (it == entries_.end() || it->second.serverId != serverId))
      server_.close(serverId);
    return;
  }
  Entry& e = it->second;
  e.sent = 0;
  // The server may show a replacement under a new id. The old one is unmapped so that its late
  // signals do not reach this entry.
  if (e.serverId && e.serverId != serverId) byServerId_.erase(e.serverId);
  e.serverId = serverId;
  if (serverId) byServerId_[serverId] = id;
  // A removal came while the answer was under way, and only now is there an id to close. For id 0
  // close does nothing.
  if (e.closeWhenShown) {
    server_.close(serverId);
    forget(it);
  } else if (!serverId && !e.timer) {
    // Nothing was shown and no delivery is due, so the entry is of no more use. With a timer
    // running it is kept for that delivery.
    forget(it);
  }
}

// Drops the entry with its timer and mapping but closes nothing on screen. The iterator is invalid
// afterwards.
void FdUserNotificationCenter::forget(std::map<NotificationId, Entry>::iterator it) {
  Entry& e = it->second;
  if (e.timer) loop_.cancelTimer(e.timer);
  // The mapping goes only if it still leads to this entry, since the same server id may have been
  // given to another one.
  if (auto m = byServerId_.find(e.serverId); m != byServerId_.end() && m->second == it->first)
    byServerId_.erase(m);
  entries_.erase(it);
}

void FdUserNotificationCenter::removeDeliveredNotification(NotificationId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  // The id on screen is about to change, so closing waits until shown learns the new one.
  if (e.sent) {
    // Shown anew meanwhile: the answer names what to close.
    e.closeWhenShown = true;
    return;
  }
  if (e.serverId) server_.close(e.serverId);
  if (e.timer) {
    // Not delivered yet: it still comes, as a fresh one.
    byServerId_.erase(e.serverId);
    // With the mapping gone, the server's report of this closing finds no entry, and id 0 keeps
    // the coming send from naming a closed notification as the one to replace.
    e.serverId = 0;
    return;
  }
  forget(it);
}

void FdUserNotificationCenter::actionInvoked(std::uint32_t serverId, const std::string& key) {
  auto m = byServerId_.find(serverId);
  // Not ours: the Growl route's notifications come from the same server.
  if (m == byServerId_.end()) return;
  NotificationId id = m->second;
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  NotificationActivation how;
  // A button click counts only when the notification has a titled button. An unknown key returns
  // before the click is marked, so a real click can still follow.
  if (key == kDefaultActionKey)
    how = NotificationActivation::ContentsClicked;
  else if (key == kActionButtonKey && e.notification.actionButtonTitle)
    how = NotificationActivation::ActionButtonClicked;
  else
    return;
  // One click each: a server that keeps the notification may report it again.
  if (e.activated) return;
  // Marked before the handler runs. notificationClosed reads it too, so the closing that follows a
  // click is not taken for a dismissal.
  e.activated = true;
  // The handler may replace handler_ or remove this notification, so a copy is called and e is not
  // used after it.
  auto handler = handler_;
  if (handler) handler(id, how);
}

void FdUserNotificationCenter::notificationClosed(std::uint32_t serverId, std::uint32_t reason) {
  auto m = byServerId_.find(serverId);
  if (m == byServerId_.end()) return;
  NotificationId id = m->second;
  byServerId_.erase(m);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Worked out before the entry may go. Reason 2 without an earlier click is a dismissal; other
  // reasons reach no handler.
  bool dismissed = reason == kClosedByUser && !it->second.activated;
  it->second.serverId = 0;
  // An entry with a timer or an open send is still needed by it and stays, without a server id.
  if (!it->second.timer && !it->second.sent) entries_.erase(it);
  // The user closing it is the dismissal a notification's other button makes.
  auto handler = handler_;
  if (dismissed && handler) handler(id, NotificationActivation::None);
}

// Ids of the old server mean nothing to the next one, so all are dropped. Entries with a timer
// stay for their delivery, and those with an open send stay for its answer, which will be 0.
void FdUserNotificationCenter::serverGone() {
  byServerId_.clear();
  for (auto it = entries_.begin(); it != entries_.end();) {
    it->second.serverId = 0;
    if (!it->second.timer && !it->second.sent)
      it = entries_.erase(it);
    else
      ++it;
  }
}

// ---------------------------------------------------------------------------------------
// The Growl route.

FdGrowlRoute::FdGrowlRoute(FdNotificationServer& server) : server_(server) {
  server_.addListener(this);
}

FdGrowlRoute::~FdGrowlRoute() {
  *alive_ = false;
  // Answers still open find alive_ expired and do not call shown.
  server_.removeListener(this);
}

void FdGrowlRoute::registerApplication(const GrowlRegistration& registration) {
  // The server has no notification names to register; the application's name is shown.
  applicationName_ = registration.applicationName;
}

// Looks through the installed applications for one whose name or id, without ".desktop", equals
// the given name when letter case is ignored. A match without a usable icon does not end the
// search.
std::optional<std::string> FdGrowlRoute::applicationIcon(const std::string& application) {
  std::string wanted = casefold(application);
  std::optional<std::string> icon;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l && !icon; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* name = g_app_info_get_name(info);
    std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
    // 8 is the length of ".desktop"; an id that is nothing more than that is left whole.
    if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
    if (!(name && casefold(name) == wanted) && casefold(id) != wanted) continue;
    if (GIcon* gicon = g_app_info_get_icon(info)) {
      if (gchar* s = g_icon_to_string(gicon)) {
        icon = s;
        g_free(s);
      }
    }
  }
  g_list_free_full(all, g_object_unref);
  return icon;
}

// Accepts a file address or a plain path and gives back a file address, or nothing when the image
// library does not recognize the file.
std::optional<std::string> FdGrowlRoute::loadableImage(const std::string& urlOrPath) {
  auto uriOf = [](const std::string& path) -> std::optional<std::string> {
    if (!gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr)) return std::nullopt;
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
  };
  if (urlOrPath.rfind("file:", 0) == 0) {
    // If the decoded path is no image, the text is tried once more below as a plain path.
    if (gchar* path = g_filename_from_uri(urlOrPath.c_str(), nullptr, nullptr)) {
      auto uri = uriOf(path);
      g_free(path);
      if (uri) return uri;
    }
  } else if (urlOrPath.rfind("http:", 0) == 0 || urlOrPath.rfind("https:", 0) == 0) {
    // Images on the web are not fetched.
    return std::nullopt;
  }
  return uriOf(urlOrPath);
}

// Priorities -2 and -1 become urgency 0, 0 and 1 become 1, and 2 becomes 2. Both the image and the
// application's icon are looked up, but only one of them is sent.
FdNotificationServer::Request FdGrowlRoute::requestFor(const GrowlNotification& n) const {
  FdNotificationServer::Request r;
  r.appName = applicationName_;
  r.summary = n.title;
  r.body = n.description;
  r.actions.emplace_back(kClickKey, n.title);
  std::optional<std::string> image = n.image ? loadableImage(*n.image) : std::nullopt;
  std::optional<std::string> icon =
      n.iconApplication ? applicationIcon(*n.iconApplication) : std::nullopt;
  // A preferred image gives way to the icon if it cannot be loaded; an icon that is not found
  // gives way to the image. With neither, both fields stay empty.
  if (n.preferImage ? image.has_value() : !icon)
    r.imagePath = image;
  else
    r.appIcon = icon.value_or("");
  // Growl's priorities run from -2 (very low) to 2 (emergency).
  r.urgency = n.priority < 0 ? 0 : n.priority >= 2 ? 2 : 1;
  if (n.sticky) {
    // In the protocol a timeout of 0 means that the notification does not expire.
    r.expireTimeout = 0;
    r.resident = true;  // a click leaves it on screen, as Growl does
  }
  // An identifier the server has already answered for replaces what is on screen under it.
  if (n.identifier)
    if (auto it = byIdentifier_.find(*n.identifier); it != byIdentifier_.end())
      r.replacesId = it->second;
  return r;
}

void FdGrowlRoute::notify(const GrowlNotification& notification) {
  if (!server_.isAvailable()) return;
  std::weak_ptr<bool> alive = alive_;
  // The answer can come after the caller's notification is gone, so the callback keeps copies of
  // the three values it needs.
  server_.notify(requestFor(notification),
                 [this, alive, id = notification.id, sticky = notification.sticky,
                  identifier = notification.identifier](std::uint32_t serverId) {
                   if (alive.lock()) shown(id, sticky, identifier, serverId);
                 });
}

void FdGrowlRoute::shown(NotificationId id, bool sticky, std::optional<std::string> identifier,
                         std::uint32_t serverId) {
  // Nothing is on screen, so there is no click to wait for.
  if (!serverId) return;
  if (identifier) {
    // Shown under a new id: the one it replaced was already gone.
    if (auto it = byIdentifier_.find(*identifier);
        it != byIdentifier_.end() && it->second != serverId)
      forget(it->second);
    byIdentifier_[*identifier] = serverId;
  }
  // Comes last because it moves the identifier away. Beyond kMaxKept the lowest server ids are
  // forgotten, and a later click on one of those is ignored.
  byServerId_[serverId] = {id, sticky, std::move(identifier)};
  while (byServerId_.size() > kMaxKept) forget(byServerId_.begin()->first);
}

// The id is passed by value on purpose: callers read it from the very map entries that are erased
// here.
void FdGrowlRoute::forget(std::uint32_t serverId) {
  auto it = byServerId_.find(serverId);
  if (it == byServerId_.end()) return;
  // The identifier is dropped only while it still leads to this id; if it has moved on to another,
  // that mapping stays.
  if (it->second.identifier)
    if (auto i = byIdentifier_.find(*it->second.identifier);
        i != byIdentifier_.end() && i->second == serverId)
      byIdentifier_.erase(i);
  byServerId_.erase(it);
}

void FdGrowlRoute::actionInvoked(std::uint32_t serverId, const std::string& key) {
  if (key != kClickKey) return;
  auto it = byServerId_.find(serverId);
  if (it == byServerId_.end()) return;
  // Copied out first, since forget erases the entry it comes from.
  NotificationId id = it->second.id;
  // A sticky one stays and can be clicked again; any other is done with.
  if (!it->second.sticky) forget(serverId);
  auto handler = handler_;
  if (handler) handler(id);
}

// A closing is not passed on to the handler, whatever its reason; the id is only forgotten.
void FdGrowlRoute::notificationClosed(std::uint32_t serverId, std::uint32_t) {
  forget(serverId);
}

// A new server may hand out the same numbers again, and an old identifier would then replace a
// notification it has nothing to do with.
void FdGrowlRoute::serverGone() {
  byServerId_.clear();
  byIdentifier_.clear();
}

}  // namespace lumetto::platform::linux_desktop
