// User notifications against a notification server of our own on a private bus: what it is
// asked to show, the clicks it reports (and signals from anyone else, which are not), the
// Growl route on the same server, and an applet's click handler reached end to end.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/fd_notifications.h"
#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_desktop.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

using lumetto::testing::TempDir;
using testing::PrivateBus;

// Without type annotations a string prints in quotes, a byte as 0x01 and a boolean as true; the
// expected hints in the tests are written in these forms.
std::string printed(GVariant* v) {
  gchar* p = g_variant_print(v, FALSE);
  std::string out = p;
  g_free(p);
  return out;
}

// GDBus checks incoming calls against this description before onCall sees them. The argument types
// of Notify, in order, have to agree with the format string that onCall unpacks them with.
constexpr char kServerXml[] = R"XML(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
 </interface>
</node>)XML";

// One Notify call, copied out of the message so that it outlives it.
struct NotifyCall {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon, summary, body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // printed values
  std::int32_t expireTimeout = 0;
  std::uint32_t id = 0;  // what the server answered
};

// A notification server: owns the name on its own connection, records what it is asked,
// closes with NotificationClosed as servers do, and sends signals on request.
class StubServer {
 public:
  StubServer(const PrivateBus& bus, std::vector<std::string> caps)
      : connection_(bus.connect()), caps_(std::move(caps)) {
    // Parsed once and kept for the life of the process, as the stubs share it.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    // The object is registered before the name is asked for, so a client that sees the name appear
    // finds the object already there. Both registrations keep this pointer, so the stub must stay
    // where it was built.
    registration_ =
        g_dbus_connection_register_object(connection_, FdNotificationServer::kPath,
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, FdNotificationServer::kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          // Runs from the main loop, not from the constructor. A test has to run the loop before
          // it can count on the name.
          static_cast<StubServer*>(self)->owned = true;
        },
        nullptr, this, nullptr);
  }
  ~StubServer() {
    // After disown() the owner id is 0, which keeps the name from being given up twice. The
    // connection goes last because the two steps before it still use it.
    if (owner_) g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // Gives up the name but keeps the connection and the object, so a test can go on sending signals
  // as a former server.
  void disown() {
    g_bus_unown_name(owner_);
    owner_ = 0;
  }

  GDBusConnection* connection() const { return connection_; }
  // Broadcasts: with no destination, the bus delivers the signal to the peers whose match rules
  // ask for it. A freshly built parameters value is consumed by the call.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, FdNotificationServer::kPath,
                                  FdNotificationServer::kName, signal, parameters, nullptr);
  }

  // The fields below are written by callbacks from the main loop, so a test sees new values only
  // after it has run the loop.
  bool owned = false;
  int capabilityQuestions = 0;
  std::vector<NotifyCall> notified;
  std::vector<std::uint32_t> closed;

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<StubServer*>(data);
    std::string m = method;
    if (m == "GetCapabilities") {
      ++self->capabilityQuestions;
      // The array holds borrowed pointers with a null at the end; building the variant copies the
      // strings, so the array can go afterwards.
      std::vector<const gchar*> caps;
      for (auto& c : self->caps_) caps.push_back(c.c_str());
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(^as)", const_cast<gchar**>(caps.data())));
    } else if (m == "Notify") {
      NotifyCall call;
      const gchar *app, *icon, *summary, *body;
      GVariantIter *actions, *hints;
      // The & in the format borrows the strings from the message, so they are copied into call
      // before the reply is given. The two iterators are allocated and have to be freed here.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replacesId, &icon, &summary,
                    &body, &actions, &hints, &call.expireTimeout);
      call.appName = app;
      call.appIcon = icon;
      call.summary = summary;
      call.body = body;
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) call.actions.emplace_back(a);
      const gchar* key;
      GVariant* value;
      // The key is borrowed, but each value comes with a reference of its own that has to be
      // dropped.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        call.hints[key] = printed(value);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      // A replacement keeps its id and does not advance the counter: new, new, then a replacement
      // of 7 answers 7, 8, 7.
      call.id = call.replacesId ? call.replacesId : self->nextId_++;
      // Recorded before the reply leaves, so a test can see the call here while the applet's side
      // does not know the id yet.
      self->notified.push_back(call);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else if (m == "CloseNotification") {
      guint32 id;
      g_variant_get(parameters, "(u)", &id);
      self->closed.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Sent after the reply, and for unknown ids as well. Reason 3 stands for a notification
      // closed by a CloseNotification call; 1 is expired and 2 is dismissed by the user.
      self->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else {
      // This can only be GetServerInformation, as GDBus turns away methods that the XML does not
      // declare.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "stub", "lumetto tests", "1", "1.2"));
    }
  }

  GDBusConnection* connection_;
  std::vector<std::string> caps_;
  guint registration_ = 0;
  guint owner_ = 0;
  // Starting at 7 keeps the server's ids apart from the small notification ids used in the tests,
  // so mixing up the two shows as a failure.
  std::uint32_t nextId_ = 7;
};

// With body-markup the body is expected to arrive escaped, and with actions the click keys are
// sent. start({}) stands for a server that offers neither.
const std::vector<std::string> kFullCaps = {"actions", "body", "body-markup", "sound"};

// Waits until everything a peer sent to the applet's connection has been handled: a
// marker sent after it arrives after it.
class Barrier {
 public:
  explicit Barrier(GDBusConnection* target) : target_(target) {
    // No sender is given, so markers from any peer count. The callback holds this pointer, so the
    // barrier has to be destroyed, and with it the subscription, before it could be called again.
    subscription_ = g_dbus_connection_signal_subscribe(
        target, nullptr, "org.lumetto.Test", "Marker", "/", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) { ++static_cast<Barrier*>(self)->arrived_; },
        this, nullptr);
  }
  ~Barrier() { g_dbus_connection_signal_unsubscribe(target_, subscription_); }
  // The order holds only between one sender and one receiver, so from has to be the connection
  // whose signals are being waited for. Messages from another peer may still be on their way.
  bool after(GDBusConnection* from, GlibRunLoop& loop) {
    g_dbus_connection_emit_signal(from, g_dbus_connection_get_unique_name(target_), "/",
                                  "org.lumetto.Test", "Marker", nullptr, nullptr);
    // Counting keeps waits apart: if the first marker was late, the second wait needs two arrivals
    // and is not satisfied by the first one alone.
    int expected = ++sent_;
    return loop.runUntil([&] { return arrived_ >= expected; }, Seconds(10));
  }

 private:
  GDBusConnection* target_;
  guint subscription_ = 0;
  int sent_ = 0;
  int arrived_ = 0;
};

// Sends the server's signals straight to the applet's connection: a signal with a
// destination passes any match rule, so only the sender check keeps it out.
void sendAs(GDBusConnection* from, GDBusConnection* to, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(from, g_dbus_connection_get_unique_name(to),
                                FdNotificationServer::kPath, FdNotificationServer::kName, signal,
                                parameters, nullptr);
}

class FdNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test body, but TearDown still runs, with app_ null.
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    app_ = bus_.connect();
    ASSERT_NE(app_, nullptr);
    center_.setActivationHandler([this](NotificationId id, NotificationActivation how) {
      activations.emplace_back(id, how);
      // Removing from inside the handler makes a click reach the stub as a CloseNotification call,
      // which the click test checks at its end.
      center_.removeDeliveredNotification(id);  // as the core does
    });
    growl_.setClickHandler([this](NotificationId id) { clicks.push_back(id); });
  }
  void TearDown() override {
    if (app_) {
      g_dbus_connection_close_sync(app_, nullptr, nullptr);
      g_object_unref(app_);
    }
  }

  // The stub and the applet's side are served by the same loop, so waiting means running it. A
  // blocking wait would keep the stub from answering too.
  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }
  // The server first, then the applet's side, settled with the capabilities known.
  void start(std::vector<std::string> caps = kFullCaps) {
    // Waiting for the name before starting the applet's side makes its first look-up find a
    // server. Capabilities are waited for as well, because they decide what a notification
    // contains.
    stub_ = std::make_unique<StubServer>(bus_, std::move(caps));
    ASSERT_TRUE(waitFor([&] { return stub_->owned; }));
    server_.start(app_, "Applet");
    ASSERT_TRUE(waitFor([&] { return server_.isSettled() && server_.capabilitiesKnown(); }));
  }
  UserNotification note(NotificationId id, std::optional<std::string> title = "Title") {
    UserNotification n;
    n.id = id;
    n.title = std::move(title);
    n.informativeText = "Text";
    n.soundName = kDefaultNotificationSoundName;
    // Due at once; a test of later delivery sets its own date.
    n.deliveryDate = clock_.now();
    return n;
  }
  // Waits for the count-th Notify call, counting from 1. On a timeout the test fails but goes on
  // with an empty record, never reading past the end. The reference points into a growing vector,
  // so a caller that runs the loop again has to keep a copy.
  const NotifyCall& shown(std::size_t count) {
    EXPECT_TRUE(waitFor([&] { return stub_->notified.size() >= count; }))
        << "the server got " << stub_->notified.size() << " of " << count;
    static NotifyCall none;
    return stub_->notified.size() >= count ? stub_->notified[count - 1] : none;
  }
  // Shows one and waits until its server id is known.
  std::uint32_t showAndWait(const UserNotification& n) {
    std::size_t before = stub_->notified.size();
    center_.scheduleNotification(n);
    shown(before + 1);
    // The recorded call alone is not enough: the id becomes known when the reply has been handled,
    // which takes more turns of the loop.
    EXPECT_TRUE(waitFor([&] { return center_.serverIdOf(n.id) != 0; }));
    return center_.serverIdOf(n.id);
  }

  // Members are destroyed in reverse order, so center_ and growl_, which are built on server_, go
  // before it, and the bus goes last. TearDown has closed app_ by then.
  PrivateBus bus_;
  GDBusConnection* app_ = nullptr;
  RealClock clock_;
  GlibRunLoop loop_;
  std::unique_ptr<StubServer> stub_;
  FdNotificationServer server_;
  FdUserNotificationCenter center_{server_, loop_, clock_};
  FdGrowlRoute growl_{server_};
  std::vector<std::pair<NotificationId, NotificationActivation>> activations;
  std::vector<NotificationId> clicks;
};

TEST_F(FdNotificationsTest, AskedWithSummaryBodyActionsAndHints) {
  TempDir resources;
  // Ping has a file in the resources folder and Glass has none, which is what separates the
  // sound-file case from the sound-name case below.
  std::ofstream(resources.path() / "Ping.wav") << "RIFF";
  center_.setResourcesFolder(resources.path().string());
  start();
  EXPECT_EQ(stub_->capabilityQuestions, 1);

  // The optional fields go into the notification; the rest is what the server should receive.
  // Actions come as pairs of key and label: in the first case default is labelled with the title
  // and action with the button, while Sub and Text are joined by a newline into one body.
  struct Case {
    const char* what;
    std::optional<std::string> title, subtitle, text, button, sound;
    const char* summary;
    const char* body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
  } cases[] = {
      {"everything",
       "Title",
       "Sub",
       "Text",
       "Go",
       kDefaultNotificationSoundName,
       "Title",
       "Sub\nText",
       {"default", "Title", "action", "Go"},
       {{"sound-name", "'message-new-instant'"}}},
      {"silent, markup escaped",
       "T",
       std::nullopt,
       "a < b & \"c\"",
       std::nullopt,
       std::nullopt,
       "T",
       "a &lt; b &amp; &quot;c&quot;",
       {"default", "T"},
       {{"suppress-sound", "true"}}},
      {"no title, a theme sound",
       std::nullopt,
       "Only",
       std::nullopt,
       std::nullopt,
       "Glass",
       "",
       "Only",
       {"default", ""},
       {{"sound-name", "'Glass'"}}},
      {"the applet's own sound",
       "T",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "Ping",
       "T",
       "",
       {"default", "T"},
       {{"sound-file", "'" + (resources.path() / "Ping.wav").string() + "'"}}},
  };
  NotificationId id = 1;
  for (const auto& c : cases) {
    UserNotification n = note(id++, c.title);
    n.subtitle = c.subtitle;
    n.informativeText = c.text;
    n.actionButtonTitle = c.button;
    n.soundName = c.sound;
    n.otherButtonTitle = "Later";  // the server draws its own close button
    center_.scheduleNotification(n);
    // id has already moved on, so id - 1 is both this notification's id and the number shown so
    // far: 1 on the first pass, 4 on the last.
    NotifyCall call = shown(id - 1);
    EXPECT_EQ(call.appName, "Applet") << c.what;
    // 0 asks for a new notification instead of a replacement.
    EXPECT_EQ(call.replacesId, 0u) << c.what;
    EXPECT_EQ(call.summary, c.summary) << c.what;
    EXPECT_EQ(call.body, c.body) << c.what;
    EXPECT_EQ(call.actions, c.actions) << c.what;
    EXPECT_EQ(call.hints, c.hints) << c.what;
    // -1 leaves the time on screen to the server.
    EXPECT_EQ(call.expireTimeout, -1) << c.what;
  }
}

TEST_F(FdNotificationsTest, WhatTheServerCannotDoIsLeftOut) {
  // No actions, no markup, no body: plain text, no buttons, a title-less text as summary.
  start({});
  UserNotification n = note(1, std::nullopt);
  n.informativeText = "a & b";
  n.actionButtonTitle = "Go";
  center_.scheduleNotification(n);
  NotifyCall call = shown(1);
  // The text moves up into the summary, and its ampersand stays as it is because this server reads
  // no markup.
  EXPECT_EQ(call.summary, "a & b");
  // Neither the button nor the default click key is sent, although a button title was set.
  EXPECT_TRUE(call.actions.empty());
}

TEST_F(FdNotificationsTest, ClicksComeOnceAndOnlyFromTheServer) {
  start();
  UserNotification withButton = note(1);
  withButton.actionButtonTitle = "Go";
  // The stub hands out 7, 8, 9 and 10 for notifications 1 to 4. Only the first has a button.
  std::uint32_t first = showAndWait(withButton);
  std::uint32_t second = showAndWait(note(2));
  std::uint32_t third = showAndWait(note(3));
  std::uint32_t fourth = showAndWait(note(4));
  // An ordinary peer on the same bus that never owns the notification name.
  GDBusConnection* impostor = bus_.connect();
  Barrier barrier(app_);

  // The steps build on each other and cannot be reordered: the second press finds the notification
  // already removed by the first, and the third notification has to expire before it is clicked.
  // Sending consumes a step's parameters, so each can be sent once.
  struct Step {
    const char* what;
    bool fromServer;
    const char* signal;
    GVariant* parameters;
    std::vector<std::pair<NotificationId, NotificationActivation>> expected;
  } steps[] = {
      {"another peer clicks", false, "ActionInvoked", g_variant_new("(us)", first, "default"), {}},
      {"another peer presses the button",
       false,
       "ActionInvoked",
       g_variant_new("(us)", first, "action"),
       {}},
      {"another peer dismisses",
       false,
       "NotificationClosed",
       g_variant_new("(uu)", second, 2u),
       {}},
      {"the button",
       true,
       "ActionInvoked",
       g_variant_new("(us)", first, "action"),
       {{1, NotificationActivation::ActionButtonClicked}}},
      {"the button again", true, "ActionInvoked", g_variant_new("(us)", first, "action"), {}},
      {"no button to press", true, "ActionInvoked", g_variant_new("(us)", second, "action"), {}},
      {"an unknown key", true, "ActionInvoked", g_variant_new("(us)", second, "other"), {}},
      {"an unknown id", true, "ActionInvoked", g_variant_new("(us)", 999u, "default"), {}},
      {"the contents",
       true,
       "ActionInvoked",
       g_variant_new("(us)", second, "default"),
       {{2, NotificationActivation::ContentsClicked}}},
      {"expired", true, "NotificationClosed", g_variant_new("(uu)", third, 1u), {}},
      {"clicked after it closed",
       true,
       "ActionInvoked",
       g_variant_new("(us)", third, "default"),
       {}},
      {"dismissed",
       true,
       "NotificationClosed",
       g_variant_new("(uu)", fourth, 2u),
       {{4, NotificationActivation::None}}},
  };
  for (auto& s : steps) {
    activations.clear();
    GDBusConnection* from = s.fromServer ? stub_->connection() : impostor;
    sendAs(from, app_, s.signal, s.parameters);
    // Needed most by the steps that expect nothing: without it the empty list would match before
    // the signal had even arrived.
    ASSERT_TRUE(barrier.after(from, loop_)) << s.what;
    EXPECT_EQ(activations, s.expected) << s.what;
  }
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
  g_object_unref(impostor);
  // Each click closed its notification, as the core asks.
  EXPECT_TRUE(waitFor([&] { return stub_->closed.size() >= 2; }));
  // The third and fourth were closed from the server's side, so no CloseNotification call goes out
  // for them, even though the dismissal also ran the handler that removes the notification.
  EXPECT_EQ(stub_->closed, (std::vector<std::uint32_t>{first, second}));
}

TEST_F(FdNotificationsTest, TheSameIdReplacesAndRemovalCloses) {
  start();
  // The server's id has to be known before the second post, which can then carry it as the id to
  // replace.
  std::uint32_t serverId = showAndWait(note(1));
  UserNotification again = note(1);
  again.title = "Changed";
  center_.scheduleNotification(again);
  NotifyCall call = shown(2);
  EXPECT_EQ(call.replacesId, serverId);
  EXPECT_EQ(call.summary, "Changed");
  // The stub answers a replacement with the id it was given, so the mapping stays as it was.
  EXPECT_EQ(center_.serverIdOf(1), serverId);

  center_.removeDeliveredNotification(1);
  ASSERT_TRUE(waitFor([&] { return !stub_->closed.empty(); }));
  EXPECT_EQ(stub_->closed, std::vector<std::uint32_t>{serverId});
  EXPECT_EQ(center_.serverIdOf(1), 0u);
}

TEST_F(FdNotificationsTest, AFutureDeliveryWaitsForItsDate) {
  start();
  UserNotification later = note(1, "Later");
  // Far enough ahead for the next post to overtake it, and well within the ten seconds that
  // shown() waits.
  later.deliveryDate = clock_.now() + std::chrono::milliseconds(800);
  center_.scheduleNotification(later);
  EXPECT_TRUE(center_.isPending(1));
  // One shown at once overtakes it.
  center_.scheduleNotification(note(2, "Now"));
  EXPECT_EQ(shown(1).summary, "Now");
  EXPECT_TRUE(center_.isPending(1));
  // This wait runs the loop until the date comes; the stub's list is in order of arrival, so the
  // one posted first is second.
  EXPECT_EQ(shown(2).summary, "Later");
  EXPECT_FALSE(center_.isPending(1));
}

TEST_F(FdNotificationsTest, PostedAtLaunchWaitsForTheFirstLookUp) {
  stub_ = std::make_unique<StubServer>(bus_, kFullCaps);
  ASSERT_TRUE(waitFor([&] { return stub_->owned; }));
  // start() is not used here because it also waits until the server is settled, and this test
  // needs the look-up still open when the notification is posted.
  server_.start(app_, "Applet");
  // Nothing is known before the loop runs; the notification waits instead of being lost.
  EXPECT_FALSE(server_.isSettled());
  // Counts as available while the answer is still open, so a post at launch is accepted.
  EXPECT_TRUE(center_.isAvailable());
  center_.scheduleNotification(note(1));
  EXPECT_EQ(shown(1).summary, "Title");
}

TEST_F(FdNotificationsTest, WithoutAServerNothingIsAvailable) {
  server_.start(app_, "Applet");
  ASSERT_TRUE(waitFor([&] { return server_.isSettled(); }));
  EXPECT_FALSE(center_.isAvailable());
  EXPECT_FALSE(growl_.isAvailable());
  // Once the look-up has found nobody, a notification is neither queued nor given an id.
  center_.scheduleNotification(note(1));
  EXPECT_FALSE(center_.isPending(1));
  EXPECT_EQ(center_.serverIdOf(1), 0u);

  // The server leaving takes its ids with it: the next owner's ids are its own.
  stub_ = std::make_unique<StubServer>(bus_, kFullCaps);
  ASSERT_TRUE(waitFor([&] { return center_.isAvailable() && server_.capabilitiesKnown(); }));
  // Note 2 gets id 7 from this first stub; the second stub never handed that id out to the applet.
  std::uint32_t id = showAndWait(note(2));
  // The stub itself stays alive, as its connection is used below to speak as the former owner.
  stub_->disown();
  ASSERT_TRUE(waitFor([&] { return !center_.isAvailable(); }));
  EXPECT_EQ(center_.serverIdOf(2), 0u);
  auto next = std::make_unique<StubServer>(bus_, kFullCaps);
  ASSERT_TRUE(waitFor([&] { return center_.isAvailable() && server_.capabilitiesKnown(); }));
  Barrier barrier(app_);
  // The sender is the rightful owner now, so only forgetting the old ids keeps these two signals
  // from reaching note 2.
  sendAs(next->connection(), app_, "ActionInvoked", g_variant_new("(us)", id, "default"));
  sendAs(next->connection(), app_, "NotificationClosed", g_variant_new("(uu)", id, 2u));
  // Each sender needs a wait of its own, because order is kept per sender.
  ASSERT_TRUE(barrier.after(next->connection(), loop_));
  // No longer the server.
  sendAs(stub_->connection(), app_, "ActionInvoked", g_variant_new("(us)", id, "default"));
  ASSERT_TRUE(barrier.after(stub_->connection(), loop_));
  EXPECT_TRUE(activations.empty());
}

TEST_F(FdNotificationsTest, GrowlGoesToTheSameServer) {
  TempDir dir;
  std::string png = (dir.path() / "pic.png").string();
  {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
    // A new pixbuf's pixels start out undefined; this makes them opaque red before the file is
    // written.
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  std::string notImage = (dir.path() / "text.png").string();
  // The file exists and has a picture's name, so only an attempt to load it can tell that it is
  // not one.
  std::ofstream(notImage) << "not a picture";
  start();
  growl_.registerApplication({"Growler", {"Message"}, {"Message"}});

  GrowlNotification n;
  n.id = 1;
  n.title = "Hello";
  n.description = "Line one\nline two";
  n.notificationName = "Message";
  n.image = "file://" + png;
  n.sticky = true;
  n.identifier = "build";
  growl_.notify(n);
  NotifyCall first = shown(1);
  Barrier barrier(app_);
  ASSERT_TRUE(barrier.after(stub_->connection(), loop_));  // its id is known
  EXPECT_EQ(first.appName, "Growler");
  EXPECT_EQ(first.summary, "Hello");
  EXPECT_EQ(first.body, "Line one\nline two");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Hello"}));
  // A sticky notification asks for 0, which means it never expires, and adds the resident hint so
  // that it stays after a click.
  EXPECT_EQ(first.expireTimeout, 0);
  // Urgency is sent as a byte, hence the printed form 0x01.
  EXPECT_EQ(first.hints, (std::map<std::string, std::string>{{"image-path", "'file://" + png + "'"},
                                                             {"resident", "true"},
                                                             {"urgency", "0x01"}}));

  // The same identifier replaces it; a picture that does not load is left out.
  n.id = 2;
  n.sticky = false;
  n.image = notImage;
  growl_.notify(n);
  NotifyCall second = shown(2);
  ASSERT_TRUE(barrier.after(stub_->connection(), loop_));
  // Both carry the identifier build, so the second asks to replace the first and gets the same
  // server id, now standing for notification 2.
  EXPECT_EQ(second.replacesId, first.id);
  EXPECT_EQ(second.expireTimeout, -1);
  EXPECT_EQ(second.hints, (std::map<std::string, std::string>{{"urgency", "0x01"}}));

  // A click names the newest; it is done with after one click as it is not sticky.
  n.id = 3;
  // With no identifier this one replaces nothing and gets a server id of its own.
  n.identifier.reset();
  n.sticky = true;
  n.image = png;  // a plain path
  growl_.notify(n);
  NotifyCall third = shown(3);
  ASSERT_TRUE(barrier.after(stub_->connection(), loop_));
  EXPECT_EQ(third.hints.at("image-path"), "'file://" + png + "'");
  GDBusConnection* impostor = bus_.connect();
  sendAs(impostor, app_, "ActionInvoked", g_variant_new("(us)", third.id, "default"));
  ASSERT_TRUE(barrier.after(impostor, loop_));
  EXPECT_TRUE(clicks.empty());
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
  g_object_unref(impostor);
  // The clicks arrive as 7, 8, 7, 8. Server id 7 now means notification 2, and it is forgotten
  // after its first click; 8 is the sticky notification 3 and answers both times, which gives 2,
  // 3, 3.
  for (int i = 0; i < 2; ++i) {
    stub_->emit("ActionInvoked", g_variant_new("(us)", first.id, "default"));
    stub_->emit("ActionInvoked", g_variant_new("(us)", third.id, "default"));
  }
  // Three are enough to wait for: a wrongly repeated 2 would arrive before the last 3 and spoil
  // the order.
  ASSERT_TRUE(waitFor([&] { return clicks.size() >= 3; }));
  EXPECT_EQ(clicks, (std::vector<NotificationId>{2, 3, 3}));  // the sticky one twice
}

TEST(FdGrowlPictures, LoadableImagesAreLocalFilesOnly) {
  // A remote address gives nothing, and neither does a local file that is missing, whether named
  // by path or by file URL. The Growl test above covers pictures that load.
  EXPECT_EQ(FdGrowlRoute::loadableImage("https://example.org/a.png"), std::nullopt);
  EXPECT_EQ(FdGrowlRoute::loadableImage("/no/such/file.png"), std::nullopt);
  EXPECT_EQ(FdGrowlRoute::loadableImage("file:///no/such/file.png"), std::nullopt);
}

// The whole applet: its script posts, the server shows, a click runs the handler.
constexpr char kApplet[] = R"LUA(
function doRun()
  lumetto.cmd.postNotification{Title = "Hi", informativeText = "There", handler = "Done",
                               actionButtonTitle = "Open"}
end
function doNotificationDone(r) print("clicked " .. r.Title) end
)LUA";

// The script's handler name Done leads to its function doNotificationDone, and what that prints is
// the evidence that the click went the whole way.
TEST(FdNotificationsApplet, AClickReachesTheHandler) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  // Declared outside the blocks below because the engine's output callback writes into it, so it
  // has to outlive the engine.
  std::vector<std::string> lines;
  {
    // The nested blocks fix the order of the end: the delegate, engine and desktop go first, then
    // the connection they used is closed, then the stub goes, and the bus last.
    StubServer stub(bus, kFullCaps);
    GDBusConnection* connection = bus.connect();
    {
      LinuxOptions options;
      options.appletName = "Notes";
      options.connection = connection;
      LinuxDesktop desktop(options);
      auto waitFor = [&](const std::function<bool()>& done) {
        // The stub's callbacks are served by the desktop's loop too, so this one wait drives both
        // sides.
        return desktop.glibLoop().runUntil(done, Seconds(10));
      };
      // The server has to own its name before the applet is launched, so that the notification its
      // script posts has somewhere to go.
      ASSERT_TRUE(waitFor([&] { return stub.owned; }));
      auto bundle = lumetto::testing::makeApplet(dir.path(), "Notes", kApplet);
      auto engine = engine::makeLuaEngine();
      // Set before awakeFromNib, so nothing the script prints from launch on is missed.
      engine->setOutput([&](std::string_view line) { lines.emplace_back(line); });
      host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                       (dir.path() / "defaults.json").string());
      delegate.awakeFromNib();
      ASSERT_TRUE(waitFor([&] { return !stub.notified.empty(); }));
      EXPECT_EQ(stub.notified[0].appName, "Notes");
      EXPECT_EQ(stub.notified[0].summary, "Hi");
      EXPECT_EQ(stub.notified[0].body, "There");
      ASSERT_TRUE(waitFor([&] { return desktop.notificationServer().isSettled(); }));
      // The key action stands for the button that the script labelled Open. The signal is
      // broadcast, as a real server would do, so it also depends on the applet's subscription.
      stub.emit("ActionInvoked", g_variant_new("(us)", stub.notified[0].id, "action"));
      ASSERT_TRUE(waitFor([&] { return !lines.empty(); }));
      EXPECT_EQ(lines, std::vector<std::string>{"clicked Hi"});
      // Done with: the click closed it on the server.
      EXPECT_TRUE(waitFor([&] { return !stub.closed.empty(); }));
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
