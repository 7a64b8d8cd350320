// Wake from sleep, distributed notifications and network-configuration keys against peers
// of the test's own on private buses: a fake logind and NetworkManager owning their names,
// forgers sending the same signals from other connections, and signal emitters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "events/notification_watchers.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/dbus_notification_center.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/network_manager_config.h"
#include "platform/linux/sleep_monitor.h"
#include "platform/linux/variant_values.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::host {
// Failures show values as the script would read them.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << describe(v);
}
}  // namespace lumetto::host

namespace lumetto::platform::linux_desktop {
namespace {

using host::List;
using host::Record;
using host::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PrivateBus;

// The entries are taken by value so that the values can be moved out of them; the keys are copied.
// They are set in the order given.
Record record(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.set(k, std::move(v));
  return r;
}

List texts(std::vector<std::string> items) {
  List out;
  for (auto& s : items) out.emplace_back(s);
  return out;
}

// A connection of the test's own, which may own a name and send signals.
class Peer {
 public:
  // Each peer has a connection, and so a unique bus name, of its own; that is what lets a forger
  // differ from the true sender. The loop is held by reference and must outlive the peer.
  Peer(const PrivateBus& bus, GlibRunLoop& loop) : connection_(bus.connect()), loop_(loop) {}
  ~Peer() {
    // The name is given up while the connection is still open, since releasing it needs the bus. A
    // peer that owns nothing passes through unharmed because unown does nothing when owner_ is 0.
    unown();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  GDBusConnection* get() const { return connection_; }
  std::string name() const { return g_dbus_connection_get_unique_name(connection_); }

  bool own(const char* wellKnown) {
    bool acquired = false;
    // The callback writes into the local flag while the loop below runs. No handler is given for a
    // name that cannot be had, so a name held by someone else shows as the wait running out and
    // own returning false.
    owner_ = g_bus_own_name_on_connection(
        connection_, wellKnown, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &acquired, nullptr);
    bool ok = loop_.runUntil([&] { return acquired; }, Seconds(10));
    return ok;
  }
  void unown() {
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
  }
  // To everyone listening, or (with a destination) straight to one connection.
  void emit(const char* path, const char* interface, const char* member, GVariant* args,
            const std::string& destination = "") {
    // A floating variant is taken over by this call, so callers pass freshly built arguments
    // without releasing them; null means a signal without arguments. The call merely queues the
    // message, which is why tests follow it with a barrier or a wait.
    g_dbus_connection_emit_signal(connection_, destination.empty() ? nullptr : destination.c_str(),
                                  path, interface, member, args, nullptr);
  }
  // Once answered, everything this peer sent to `to` before has been handled there.
  bool barrier(const std::string& to) {
    bool done = false;
    // The bus keeps the order of messages from one connection to another, so the Ping arrives
    // behind the signals sent earlier. The call is asynchronous because the receiver's handlers
    // need the same loop to run; a blocking call would hold them up. The flag is set when the call
    // finishes, whatever its result.
    g_dbus_connection_call(
        connection_, to.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply) g_variant_unref(reply);
          *static_cast<bool*>(flag) = true;
        },
        &done);
    return loop_.runUntil([&] { return done; }, Seconds(10));
  }

 private:
  GDBusConnection* connection_;
  GlibRunLoop& loop_;
  guint owner_ = 0;
};

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves app_ null, so derived fixtures have to look at IsSkipped before they use it.
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    app_ = std::make_unique<Peer>(bus_, loop_);
  }
  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }

  // Members are destroyed in reverse order, so the connection in app_ is closed before the bus and
  // the loop go. Members of derived fixtures go earlier still, while app_ is open.
  GlibRunLoop loop_;
  PrivateBus bus_;
  std::unique_ptr<Peer> app_;  // the runtime's own connection
};

// --- wake from sleep ---------------------------------------------------------------

class SleepTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    // A skip in the base fixture returns from that SetUp alone. Without this check the set-up here
    // would go on and use the null app_.
    if (IsSkipped()) return;
    login1_ = std::make_unique<Peer>(bus_, loop_);
    forger_ = std::make_unique<Peer>(bus_, loop_);
    ASSERT_TRUE(login1_->own("org.freedesktop.login1"));
    // The monitor gets three things from the test: a place to post, a connection, and a function
    // telling how long the machine has slept. Changing slept_ thus stands in for a real suspend,
    // with no clock involved.
    monitor_ =
        std::make_unique<SleepMonitor>([this](const Notification& n) { posted_.push_back(n.name); },
                                       app_->get(), [this] { return slept_; });
    // Signals are accepted from the connection that owns logind's name, so the monitor must have
    // learned the owner before a test sends one.
    ASSERT_TRUE(waitFor([&] { return monitor_->login1Owner() == login1_->name(); }));
  }
  // The signal from `from`, to everyone and straight to the runtime.
  void prepareForSleep(Peer& from, bool sleeping, bool direct = false) {
    // A signal with a destination is delivered by the bus whatever match rules the receiver has.
    // The direct case therefore tries the check of the sender on the receiving side, not the
    // filtering on the bus.
    from.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              g_variant_new("(b)", sleeping), direct ? app_->name() : "");
    // Waiting here lets the tests look at posted_ at once, also when they expect that nothing was
    // added.
    ASSERT_TRUE(from.barrier(app_->name()));
  }
  int wakes() const { return int(std::count(posted_.begin(), posted_.end(), kWake)); }

  static constexpr char kWake[] = "NSWorkspaceDidWakeNotification";
  std::unique_ptr<Peer> login1_, forger_;
  std::unique_ptr<SleepMonitor> monitor_;
  Seconds slept_{0};
  std::vector<std::string> posted_;
};

// The argument of PrepareForSleep is true ahead of a suspend and false after it, so the pair must
// give one will-sleep and one did-wake notification, in that order.
TEST_F(SleepTest, LogindsSignalsPostSleepAndOneWake) {
  prepareForSleep(*login1_, true);
  prepareForSleep(*login1_, false);
  EXPECT_THAT(posted_, ElementsAre("NSWorkspaceWillSleepNotification", kWake));
  // A second "resumed" without a sleep in between is no new wake.
  prepareForSleep(*login1_, false);
  EXPECT_EQ(wakes(), 1);
}

TEST_F(SleepTest, TheSameSignalFromAnotherConnectionIsIgnored) {
  prepareForSleep(*forger_, true);
  prepareForSleep(*forger_, false);
  prepareForSleep(*forger_, false, /*direct=*/true);
  // A wrong signature from the true owner is no wake either.
  login1_->emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                g_variant_new("(s)", "false"));
  // An empty posted_ proves nothing until the signal has been handled; this one was emitted
  // directly, without the barrier in prepareForSleep.
  ASSERT_TRUE(login1_->barrier(app_->name()));
  EXPECT_THAT(posted_, IsEmpty());

  // Once the name passes to another connection, that one is logind.
  login1_->unown();
  ASSERT_TRUE(forger_->own("org.freedesktop.login1"));
  ASSERT_TRUE(waitFor([&] { return monitor_->login1Owner() == forger_->name(); }));
  prepareForSleep(*login1_, false, /*direct=*/true);
  EXPECT_THAT(posted_, IsEmpty());
  // A "resumed" counts here although no sleep was announced: the first one is a wake, and it is a
  // repeat after that which is not.
  prepareForSleep(*forger_, false);
  EXPECT_EQ(wakes(), 1);
}

TEST_F(SleepTest, LogindAndTheClocksTellOfEachSuspendOnce) {
  // Steps: "sleep" and "wake" are logind's signals, "+N" the machine sleeping N seconds,
  // "check" a look at the clocks; then the wakes posted so far.
  struct Step {
    const char* what;
    int wakes;
  };
  // The steps form one continuous run, and the counts are running totals, so rows cannot be moved
  // or dropped singly. In the row with clocks first, the check raises 1 to 2 and the later signal
  // must leave it at 2; with logind first, the signal must also use up the 60 seconds so that the
  // next check adds nothing. The two steps of 0.7 make 1.4 together, but each look is measured
  // from the one before.
  const Step steps[] = {
      {"check", 0},                                            // nothing slept
      {"+0.5", 0},  {"check", 0},                              // too short to tell
      {"+60", 0},   {"check", 1}, {"check", 1},                // clocks alone
      {"sleep", 1}, {"+60", 1},   {"check", 2}, {"wake", 2},   // clocks first
      {"sleep", 2}, {"+60", 2},   {"wake", 3},  {"check", 3},  // logind first
      {"sleep", 3}, {"wake", 4},                               // a suspend that did not happen
      {"+0.7", 4},  {"check", 4}, {"+0.7", 4},  {"check", 4},  // small steps never add up
  };
  for (const Step& s : steps) {
    // A string is needed for comparison by content, as comparing the char pointers would compare
    // addresses. The plus sign may stay on for std::stod: "+0.5" gives 0.5.
    std::string what = s.what;
    if (what == "check")
      monitor_->checkClocks();
    else if (what == "sleep" || what == "wake")
      prepareForSleep(*login1_, what == "sleep");
    else
      slept_ += Seconds(std::stod(what));
    EXPECT_EQ(wakes(), s.wakes) << "after " << what;
  }
}

// --- distributed notifications ---------------------------------------------------

class DistributedTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    if (IsSkipped()) return;
    emitter_ = std::make_unique<Peer>(bus_, loop_);
    center_ = std::make_unique<DBusNotificationCenter>(app_->get());
  }
  ObserverId observe(const std::string& name) {
    // All observers of a test write to the same list, so its size counts deliveries over all
    // names, and a notification given to two observers appears twice.
    return center_->addObserver(name, [this](const Notification& n) { heard_.push_back(n); });
  }
  // A match rule is in place once the bus answered a later call of the same connection.
  void settle() {
    // The call must go out on the observer's connection, because the bus keeps order per
    // connection. Without it the emitter, which has a connection of its own, could send before the
    // rule is in place, and the signal would be lost.
    GVariant* r = g_dbus_connection_call_sync(
        app_->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  std::unique_ptr<Peer> emitter_;
  std::unique_ptr<DBusNotificationCenter> center_;
  std::vector<Notification> heard_;
};

TEST_F(DistributedTest, ASignalIsANotificationWithSenderAndArguments) {
  observe("com.example.Player.TrackChanged");
  // This second name shares the interface and differs in the member, so a subscription matching
  // too widely would show up as an extra entry.
  observe("com.example.Player.Other");
  settle();
  emitter_->emit("/com/example/Player", "com.example.Player", "TrackChanged",
                 g_variant_new_parsed("('Song', int32 3, @as ['a', 'b'], {'k': <1.5>}, true)"));
  ASSERT_TRUE(waitFor([&] { return !heard_.empty(); }));
  // The wait ends with the first delivery. The barrier gives a wrongly repeated one time to arrive
  // before the entries are counted.
  ASSERT_TRUE(emitter_->barrier(app_->name()));
  ASSERT_EQ(heard_.size(), 1u);
  const Notification& n = heard_[0];
  EXPECT_EQ(n.name, "com.example.Player.TrackChanged");
  EXPECT_EQ(n.object, Value("/com/example/Player"));
  ASSERT_TRUE(n.userInfo);
  // The sender is the unique name given by the bus, not something from the arguments. The
  // arguments become one list in their order, with the tuple itself as the list and the variant
  // around 1.5 taken off.
  EXPECT_EQ(*n.userInfo,
            record({{"sender", Value(emitter_->name())},
                    {"arguments",
                     Value(List{Value("Song"), Value(3), Value(texts({"a", "b"})),
                                Value(record({{"k", Value(1.5)}})), Value::boolean(true)})}}));
}

TEST_F(DistributedTest, GdbusEmitReachesTheObserver) {
  gchar* gdbus = g_find_program_in_path("gdbus");
  g_free(gdbus);
  if (!gdbus) GTEST_SKIP() << "gdbus is not installed";
  observe("org.example.Sensor.Reading");
  settle();
  // As the session bus: an --address connection sends before it said Hello to the bus.
  gchar** env =
      g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
  // gdbus reads each argument in GVariant text form, so the inner quotes make 'hot' a string and
  // the bare 42 an int32. The list must end with a null pointer.
  const gchar* argv[] = {"gdbus",
                         "emit",
                         "--session",
                         "--object-path",
                         "/org/example/Sensor",
                         "--signal",
                         "org.example.Sensor.Reading",
                         "'hot'",
                         "42",
                         nullptr};
  // The child is started without waiting, so the loop is free to receive its signal. It finds the
  // private bus through the changed copy of the environment, which can be released as soon as the
  // child is started.
  gboolean spawned = g_spawn_async(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH,
                                   nullptr, nullptr, nullptr, nullptr);
  g_strfreev(env);
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(waitFor([&] { return !heard_.empty(); }));
  const Notification& n = heard_[0];
  EXPECT_EQ(n.object, Value("/org/example/Sensor"));
  const Value* sender = n.userInfo->find("sender");
  ASSERT_TRUE(sender && sender->isText());
  // Searching backward from position 0 can match at the start alone, so this asks whether the name
  // begins with a colon, as unique bus names do. The rest is unknown here because gdbus makes its
  // own connection.
  EXPECT_EQ(sender->text()->rfind(":", 0), 0u);
  EXPECT_EQ(*n.userInfo->find("arguments"), Value(List{Value("hot"), Value(42)}));
}

TEST_F(DistributedTest, TheEnvelopeCarriesOtherNamesAndTheBusSaysWhoSentIt) {
  observe("Track changed!");
  observe("com.example.Valid");
  settle();
  // An envelope is a fixed signal carrying the notification's name, object and information as
  // arguments, which makes room for names that are no valid signal names. The @ in the format
  // takes an already built dictionary, and that is then released together with the outer variant.
  auto envelope = [&](const char* name, const char* object, GVariant* info) {
    emitter_->emit(kEnvelopePath, kEnvelopeInterface, kEnvelopeMember,
                   g_variant_new("(ss@a{sv})", name, object, info));
  };
  // The information claims a sender of its own, which must be replaced by the name the bus
  // reports. The empty object must arrive as no object, not as an empty text.
  envelope("Track changed!", "", g_variant_new_parsed("{'sender': <'someone else'>, 'n': <7>}"));
  envelope("com.example.Valid", "player", g_variant_new_parsed("@a{sv} {}"));
  envelope("nobody listens", "", g_variant_new_parsed("@a{sv} {}"));
  // Not an envelope: the wrong path or the wrong arguments.
  emitter_->emit("/elsewhere", kEnvelopeInterface, kEnvelopeMember,
                 g_variant_new_parsed("('Track changed!', '', @a{sv} {})"));
  emitter_->emit(kEnvelopePath, kEnvelopeInterface, kEnvelopeMember,
                 g_variant_new_parsed("('Track changed!',)"));
  ASSERT_TRUE(emitter_->barrier(app_->name()));
  // Five signals were sent and two count: the third has no observer, the fourth comes from the
  // wrong path, and the last has a single argument where three belong.
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].name, "Track changed!");
  EXPECT_FALSE(heard_[0].object);
  EXPECT_EQ(*heard_[0].userInfo, record({{"n", Value(7)}, {"sender", Value(emitter_->name())}}));
  EXPECT_EQ(heard_[1].name, "com.example.Valid");
  EXPECT_EQ(heard_[1].object, Value("player"));
}

TEST_F(DistributedTest, SubscriptionsAreSharedPerNameAndEndWithTheLastObserver) {
  ObserverId a = observe("com.example.Player.TrackChanged");
  ObserverId b = observe("com.example.Player.TrackChanged");
  ObserverId odd = observe("no bus name");
  // Three observers need two subscriptions: a and b share the signal's, while "no bus name" cannot
  // be a signal and uses the envelope alone.
  EXPECT_EQ(center_->subscriptionCount(), 2u);  // the signal's and the envelope's
  center_->removeObserver(a);
  center_->removeObserver(odd);
  // The envelope's subscription stays although the odd name is gone, because a valid name such as
  // b's can arrive in an envelope too.
  EXPECT_EQ(center_->subscriptionCount(), 2u);
  settle();
  emitter_->emit("/p", "com.example.Player", "TrackChanged", nullptr);
  ASSERT_TRUE(emitter_->barrier(app_->name()));
  EXPECT_EQ(heard_.size(), 1u);  // b alone
  center_->removeObserver(b);
  EXPECT_EQ(center_->subscriptionCount(), 0u);
  emitter_->emit("/p", "com.example.Player", "TrackChanged", nullptr);
  ASSERT_TRUE(emitter_->barrier(app_->name()));
  EXPECT_EQ(heard_.size(), 1u);
}

TEST(SignalNames, OnlyValidInterfaceAndMemberPairsAreSignals) {
  // The last dot divides interface from member: "a.b.c" gives "a.b" and "c", while "a.b" leaves
  // the interface with one element. The other refusals come from a hyphen in the member, an empty
  // element, an element starting with a digit, and names without a dot.
  struct Case {
    const char* name;
    bool signal;
  } cases[] = {
      {"org.freedesktop.DBus.NameOwnerChanged", true},
      {"a.b", false},  // an interface needs two elements
      {"a.b.c", true},
      {"com.example.Player.Track-Changed", false},
      {"com.example..Member", false},
      {"NSWorkspaceDidWakeNotification", false},
      {"com.apple.iTunes.playerInfo", true},
      {"com.example.1x.Member", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string interface, member;
    EXPECT_EQ(signalOfName(c.name, &interface, &member), c.signal) << c.name;
  }
}

TEST(VariantValues, BusValuesBecomeScriptValues) {
  struct Case {
    const char* variant;
    Value expected;
  };
  // Integers stay integers while they fit into 64 signed bits; the largest uint64 does not and
  // becomes a real. Nested variants and a filled maybe are unwrapped, and an empty maybe is the
  // missing value. Record keys are texts, so the key 7 becomes "7", and tuples become lists just
  // as arrays do.
  const Case cases[] = {
      {"true", Value::boolean(true)},
      {"byte 0xff", Value(host::Number::byte(255))},
      {"int16 -2", Value(host::Number::int16(-2))},
      {"uint32 4000000000", Value(host::Number::uint32(4000000000))},
      {"int64 -9000000000", Value::integer(-9000000000)},
      {"uint64 18446744073709551615", Value::real(18446744073709551615.0)},
      {"2.5", Value::real(2.5)},
      {"objectpath '/a/b'", Value("/a/b")},
      {"<<'deep'>>", Value("deep")},
      {"@ms nothing", Value::missing()},
      {"@ms 'x'", Value("x")},
      {"{'a': <1>, 'b': <['x']>}", Value(record({{"a", Value(1)}, {"b", Value(texts({"x"}))}}))},
      {"{7: 'seven'}", Value(record({{"7", Value("seven")}}))},
      {"('t', [byte 1, 2])", Value(List{Value("t"), Value(List{Value(host::Number::byte(1)),
                                                               Value(host::Number::byte(2))})})},
  };
  for (const auto& c : cases) {
    // The parsed variant is floating; sinking it makes the reference ours, and the release at the
    // end of the round then frees it.
    GVariant* v = g_variant_ref_sink(g_variant_new_parsed(c.variant));
    EXPECT_EQ(valueFromVariant(v), c.expected) << c.variant;
    g_variant_unref(v);
  }
}

TEST(VariantValues, EveryDimensionIsBounded) {
  VariantLimits limits;
  limits.maxDepth = 3;
  limits.maxItems = 2;
  limits.maxTextBytes = 4;
  // The limits are captured by reference, so the change to maxTotal further down applies to the
  // conversions after it.
  auto convert = [&](const char* text) {
    GVariant* v = g_variant_ref_sink(g_variant_new_parsed(text));
    Value out = valueFromVariant(v, limits);
    g_variant_unref(v);
    return out;
  };
  // Variant layers count toward the depth as lists do. With a depth of 3, the fourth layer here is
  // not entered and the whole becomes the missing value.
  EXPECT_EQ(convert("<<<<'deep'>>>>"), Value::missing());
  EXPECT_EQ(convert("[[['x']]]"), Value(List{Value(List{Value(texts({"x"}))})}));
  // Three lists around a text are kept, as the line above shows. In this one the fourth list is
  // replaced by the missing value, while the three outside it remain.
  EXPECT_EQ(convert("[[[['x']]]]"), Value(List{Value(List{Value(List{Value::missing()})})}));
  EXPECT_EQ(convert("[1, 2, 3]"), Value(List{Value(1), Value(2)}));
  // Cut at a character boundary: "é" is two bytes.
  EXPECT_EQ(convert("'abcé'"), Value("abc"));
  limits.maxTotal = 3;
  // Containers count toward the total too: the outer list is 1, the first inner list 2 and 'a' 3.
  // Nothing is left for 'b' or for the second list, which are dropped without a placeholder.
  EXPECT_EQ(convert("[['a', 'b'], ['c']]"), Value(List{Value(List{Value("a")})}));
  // Invalid bytes are replaced, never passed on.
  EXPECT_EQ(validText("a\xff"
                      "b",
                      3, 100),
            "a\xef\xbf\xbd"
            "b");
}

TEST(DistributedInformation, TheArgumentListReachesTheScript) {
  Notification n{"a.b.c", Value("/p"),
                 record({{"sender", Value(":1.5")},
                         {"arguments", Value(List{Value("x"), Value(1)})},
                         {"other", Value(List{Value(1)})}}),
                 std::nullopt};
  // The list under "arguments" is passed on, while the one under "other" is left out of the
  // record.
  EXPECT_EQ(events::distributedInformationRecord(n),
            record({{"sender", Value(":1.5")}, {"arguments", Value(List{Value("x"), Value(1)})}}));
}

// --- network-configuration keys -----------------------------------------------------

constexpr char kNetworkManagerXml[] = R"XML(<node>
 <interface name="org.freedesktop.NetworkManager">
  <property name="Devices" type="ao" access="read"/>
  <property name="PrimaryConnection" type="o" access="read"/>
 </interface>
 <interface name="org.freedesktop.NetworkManager.Device">
  <property name="Interface" type="s" access="read"/>
  <property name="State" type="u" access="read"/>
  <property name="Ip4Config" type="o" access="read"/>
 </interface>
 <interface name="org.freedesktop.NetworkManager.IP4Config">
  <property name="AddressData" type="aa{sv}" access="read"/>
  <property name="Gateway" type="s" access="read"/>
  <property name="NameserverData" type="aa{sv}" access="read"/>
  <property name="Searches" type="as" access="read"/>
  <property name="Domains" type="as" access="read"/>
 </interface>
 <interface name="org.freedesktop.NetworkManager.Connection.Active">
  <property name="Uuid" type="s" access="read"/>
  <property name="Ip4Config" type="o" access="read"/>
  <property name="Devices" type="ao" access="read"/>
 </interface>
</node>)XML";

constexpr char kNm[] = "/org/freedesktop/NetworkManager";
constexpr char kEth[] = "/org/freedesktop/NetworkManager/Devices/1";
constexpr char kWlan[] = "/org/freedesktop/NetworkManager/Devices/2";
constexpr char kActive[] = "/org/freedesktop/NetworkManager/ActiveConnection/1";
constexpr char kIp4[] = "/org/freedesktop/NetworkManager/IP4Config/1";

// The few objects and properties of NetworkManager that the keys come from: a wired
// device that is the primary connection and a wireless one that is not connected.
class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(Peer& peer) : peer_(peer) {
    info_ = g_dbus_node_info_new_for_xml(kNetworkManagerXml, nullptr);
    // The same array serves twice: with length 2 it gives the manager both devices, with length 1
    // it gives the active connection kEth alone. The "/" set as the wireless device's Ip4Config is
    // D-Bus usage for no object.
    const char* devices[] = {kEth, kWlan};
    set(kNm, "Devices", g_variant_new_objv(devices, 2));
    set(kNm, "PrimaryConnection", g_variant_new_object_path(kActive));
    set(kEth, "Interface", g_variant_new_string("eth0"));
    set(kEth, "State", g_variant_new_uint32(100));
    set(kEth, "Ip4Config", g_variant_new_object_path(kIp4));
    set(kWlan, "Interface", g_variant_new_string("wlan0"));
    set(kWlan, "State", g_variant_new_uint32(30));
    set(kWlan, "Ip4Config", g_variant_new_object_path("/"));
    set(kActive, "Uuid", g_variant_new_string("uuid-1"));
    set(kActive, "Ip4Config", g_variant_new_object_path(kIp4));
    set(kActive, "Devices", g_variant_new_objv(devices, 1));
    set(kIp4, "AddressData",
        g_variant_new_parsed("[{'address': <'192.168.1.20'>, 'prefix': <uint32 24>}]"));
    set(kIp4, "Gateway", g_variant_new_string("192.168.1.1"));
    set(kIp4, "NameserverData", g_variant_new_parsed("[{'address': <'192.168.1.1'>}]"));
    set(kIp4, "Searches", g_variant_new_parsed("['lan']"));
    set(kIp4, "Domains", g_variant_new_parsed("['lan', 'corp']"));
    // The numbers are positions in the XML above: manager, device, IP4Config, active connection.
    // Adding or moving an interface there changes what they point to.
    const std::pair<const char*, int> objects[] = {
        {kNm, 0}, {kEth, 1}, {kWlan, 1}, {kIp4, 2}, {kActive, 3}};
    for (auto [path, i] : objects)
      registrations_.push_back(g_dbus_connection_register_object(
          peer_.get(), path, info_->interfaces[i], &kVtable, this, nullptr, nullptr));
  }
  ~FakeNetworkManager() {
    // The objects are withdrawn before the values they serve are released. The peer must still be
    // alive here, so the fixture creates it first.
    for (guint r : registrations_) g_dbus_connection_unregister_object(peer_.get(), r);
    for (auto& [key, v] : properties_) g_variant_unref(v);
    g_dbus_node_info_unref(info_);
  }
  void set(const std::string& path, const std::string& name, GVariant* value) {
    // A path and a property name contain no space, so the joined key is unambiguous. A new key
    // starts with a null slot; otherwise the old value is released before the new one is taken
    // over. Storing a value sends no signal, so a test can change a property without telling
    // anyone until it calls changed.
    GVariant*& slot = properties_[path + " " + name];
    if (slot) g_variant_unref(slot);
    slot = g_variant_ref_sink(value);
  }
  // NetworkManager says that something changed on `path` (what changed is read again).
  void changed(const char* path, const std::string& destination = "") {
    // The lists of changed and invalidated properties are empty, so the signal carries no new
    // value. It names the device interface for every path, which suffices as the receiver answers
    // with a full reading.
    peer_.emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
               g_variant_new_parsed("('org.freedesktop.NetworkManager.Device', @a{sv} {}, "
                                    "@as [])"),
               destination);
  }

 private:
  static GVariant* get(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                       const gchar* name, GError**, gpointer data) {
    // GDBus releases what this returns, so it gets a reference of its own and the map keeps the
    // other. The callback runs from the main loop, so readings are answered while a test waits on
    // that loop.
    auto* self = static_cast<FakeNetworkManager*>(data);
    auto it = self->properties_.find(std::string(path) + " " + name);
    return it == self->properties_.end() ? nullptr : g_variant_ref(it->second);
  }
  // The handlers for method calls and for writing are null, as the interfaces in the XML have no
  // methods and their properties are read-only.
  static constexpr GDBusInterfaceVTable kVtable = {nullptr, get, nullptr, {}};

  Peer& peer_;
  GDBusNodeInfo* info_;
  std::map<std::string, GVariant*> properties_;
  std::vector<guint> registrations_;
};

constexpr char kGlobalIPv4[] = "State:/Network/Global/IPv4";
constexpr char kGlobalDNS[] = "State:/Network/Global/DNS";
constexpr char kEthIPv4[] = "State:/Network/Interface/eth0/IPv4";
constexpr char kWlanLink[] = "State:/Network/Interface/wlan0/Link";

class NetworkTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    if (IsSkipped()) return;
    nmPeer_ = std::make_unique<Peer>(bus_, loop_);
    forger_ = std::make_unique<Peer>(bus_, loop_);
    // The objects are in place, but the well-known name is not yet owned. Each test decides
    // whether this peer becomes NetworkManager or remains a stranger offering the same objects.
    nm_ = std::make_unique<FakeNetworkManager>(*nmPeer_);
    config_ = std::make_unique<NetworkManagerConfiguration>(app_->get());
  }
  void TearDown() override {
    // The watch ends first because its callback writes to reports_, which as the last member would
    // otherwise be destroyed before it. The configuration goes next, and then the objects it reads
    // from.
    watch_.reset();
    config_.reset();
    nm_.reset();
  }
  void watch(std::vector<std::string> keys) {
    // One call of the callback becomes one entry, so the tests can tell a report of two keys from
    // two reports of one key.
    watch_ = config_->watchKeys(std::move(keys), [this](const std::vector<std::string>& keys) {
      reports_.push_back(keys);
    });
  }
  // Waits for the next reading after `applied`.
  bool readAfter(std::uint64_t applied) {
    return waitFor([&] { return config_->readingsApplied() > applied; });
  }

  std::unique_ptr<Peer> nmPeer_, forger_;
  std::unique_ptr<FakeNetworkManager> nm_;
  std::unique_ptr<NetworkManagerConfiguration> config_;
  std::unique_ptr<NetworkConfigurationWatch> watch_;
  std::vector<std::vector<std::string>> reports_;
};

TEST_F(NetworkTest, TheTableOfKeysFromThePrimaryConnectionAndTheDevices) {
  ASSERT_TRUE(nmPeer_->own("org.freedesktop.NetworkManager"));
  // The first look connects; the first reading then comes in.
  EXPECT_FALSE(config_->copyValue(kGlobalIPv4));
  // The values are read asynchronously, so the table below can be compared after the count of
  // readings has passed 0.
  ASSERT_TRUE(readAfter(0));
  EXPECT_EQ(config_->owner(), nmPeer_->name());

  struct Case {
    std::string key;
    std::optional<Value> value;
  };
  const Case cases[] = {
      {kGlobalIPv4, Value(record({{"PrimaryInterface", Value("eth0")},
                                  {"PrimaryService", Value("uuid-1")},
                                  {"Router", Value("192.168.1.1")}}))},
      {kGlobalDNS, Value(record({{"ServerAddresses", Value(texts({"192.168.1.1"}))},
                                 {"SearchDomains", Value(texts({"lan", "corp"}))}}))},
      {"State:/Network/Interface",
       Value(record({{"Interfaces", Value(texts({"eth0", "wlan0"}))}}))},
      {kEthIPv4, Value(record({{"Addresses", Value(texts({"192.168.1.20"}))},
                               {"SubnetMasks", Value(texts({"255.255.255.0"}))},
                               {"Router", Value("192.168.1.1")}}))},
      {"State:/Network/Interface/eth0/Link", Value(record({{"Active", Value::boolean(true)}}))},
      {kWlanLink, Value(record({{"Active", Value::boolean(false)}}))},
      {"State:/Network/Interface/wlan0/IPv4", std::nullopt},  // no IPv4 configuration
      {"State:/Network/Interface/eth1/Link", std::nullopt},
      {"State:/Network/Global/IPv6", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = config_->copyValue(c.key);
    // Presence is compared separately so that a missing value is reported as a failure without
    // being dereferenced.
    EXPECT_EQ(got.has_value(), c.value.has_value()) << c.key;
    if (got && c.value) {
      EXPECT_EQ(*got, *c.value) << c.key << ": " << host::describe(*got);
    }
  }
}

TEST_F(NetworkTest, ChangesReachTheWatchTogetherAndOnlyFromNetworkManager) {
  ASSERT_TRUE(nmPeer_->own("org.freedesktop.NetworkManager"));
  watch({kGlobalIPv4, kEthIPv4, kWlanLink, "State:/Network/Global/Nothing"});
  // The first reading: every watched key that gained a value, in one report.
  ASSERT_TRUE(readAfter(0));
  // The outer matcher counts reports and the inner one compares keys in order, so this demands
  // exactly one report. The key ending in Nothing was watched but gained no value, and is absent.
  EXPECT_THAT(reports_, ElementsAre(ElementsAre(kGlobalIPv4, kEthIPv4, kWlanLink)));

  // One change touching two watched keys (and the unwatched DNS key).
  reports_.clear();
  // The gateway appears as Router in the global and in the eth0 value, so one property changes two
  // watched keys. They must come in a single report, not one each.
  nm_->set(kIp4, "Gateway", g_variant_new_string("192.168.1.254"));
  nm_->changed(kIp4);
  ASSERT_TRUE(readAfter(1));
  EXPECT_THAT(reports_, ElementsAre(ElementsAre(kGlobalIPv4, kEthIPv4)));
  EXPECT_EQ(*config_->copyValue(kGlobalIPv4)->record()->find("Router"), Value("192.168.1.254"));

  // The same signal from another connection, to everyone or straight to us, reads nothing.
  reports_.clear();
  // The state is changed before the forged signals, so a reading triggered by them would find a
  // difference and show in both the counter and the reports. The same unreported change then comes
  // through at once when the true owner signals it.
  nm_->set(kWlan, "State", g_variant_new_uint32(100));
  auto applied = config_->readingsApplied();
  forger_->emit(
      kWlan, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new_parsed("('org.freedesktop.NetworkManager.Device', @a{sv} {}, @as [])"));
  forger_->emit(
      kWlan, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new_parsed("('org.freedesktop.NetworkManager.Device', @a{sv} {}, @as [])"),
      app_->name());
  // After this the forged signals have been delivered, so an unchanged counter means that they
  // were ignored, not that they are still on their way.
  ASSERT_TRUE(forger_->barrier(app_->name()));
  EXPECT_EQ(config_->readingsApplied(), applied);
  EXPECT_THAT(reports_, IsEmpty());
  nm_->changed(kWlan, app_->name());
  ASSERT_TRUE(readAfter(applied));
  EXPECT_THAT(reports_, ElementsAre(ElementsAre(kWlanLink)));

  // NetworkManager goes away: its keys lose their values.
  reports_.clear();
  // The count is taken afresh because the reading just before raised it. Clearing the values when
  // the owner leaves counts as a reading as well, which is what the wait below relies on.
  applied = config_->readingsApplied();
  nmPeer_->unown();
  ASSERT_TRUE(readAfter(applied));
  EXPECT_THAT(reports_, ElementsAre(ElementsAre(kGlobalIPv4, kEthIPv4, kWlanLink)));
  EXPECT_FALSE(config_->copyValue(kWlanLink));
}

TEST_F(NetworkTest, WithoutNetworkManagerNoKeyHasAValue) {
  watch({kGlobalIPv4, kWlanLink});
  EXPECT_FALSE(config_->copyValue(kGlobalIPv4));
  // An impostor's changes are no reason to read anything.
  nm_->changed(kNm, app_->name());
  // The peer serves the right objects but owns no name. Once its signal has been delivered, the
  // counter must still be 0: with no owner from the start there is nothing to read and nothing to
  // report as lost.
  ASSERT_TRUE(nmPeer_->barrier(app_->name()));
  EXPECT_EQ(config_->owner(), "");
  EXPECT_EQ(config_->readingsApplied(), 0u);
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_FALSE(config_->copyValue(kWlanLink));
}

// --- an applet on the desktop ---------------------------------------------------------

constexpr char kApplet[] = R"LUA(
function doRun()
  return {nsdistributednotificationlist = {"com.example.Player.TrackChanged"},
          nsworkspacenotificationlist = {"NSWorkspaceDidWakeNotification"}}
end
function docom_example_Player_TrackChanged(name, object, info)
  print(name .. " " .. object .. " " .. info.arguments[1] .. " " .. info.arguments[2])
end
function doNSWorkspaceDidWakeNotification(name) print("woke") end
)LUA";

TEST(BusEventsApplet, ADistributedNotificationAndAWakeReachTheirHandlers) {
  // Two buses keep the sources apart: distributed notifications come over the session bus, and
  // logind's signals over the system bus.
  PrivateBus session, system;
  if (session.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  lumetto::testing::TempDir dir;
  // Both connections are opened outside the inner block and closed after it, so the desktop, the
  // delegate and the peers that use these buses are gone before the connections are.
  GDBusConnection* sessionConnection = session.connect();
  GDBusConnection* systemConnection = system.connect();
  std::vector<std::string> printed;
  {
    LinuxOptions options;
    options.appletName = "Bus";
    options.connection = sessionConnection;
    options.systemConnection = systemConnection;
    LinuxDesktop desktop(options);
    Peer emitter(session, desktop.glibLoop());
    Peer login1(system, desktop.glibLoop());
    // The name is owned before the applet starts, so that the sleep monitor can find logind when
    // it looks for the owner.
    ASSERT_TRUE(login1.own("org.freedesktop.login1"));
    auto bundle = lumetto::testing::makeApplet(dir.path(), "Bus", kApplet);
    auto engine = engine::makeLuaEngine();
    engine->setOutput([&](std::string_view line) { printed.emplace_back(line); });
    host::QuenbyAppDelegate delegate(desktop, *engine, bundle.string(),
                                     (dir.path() / "defaults.json").string());
    // This starts the applet, whose doRun returns the names to observe. Each handler is called
    // "do" plus the notification's name, with the dots turned into underscores because a Lua
    // function name cannot contain them.
    delegate.awakeFromNib();
    auto waitFor = [&](const std::function<bool()>& done) {
      return desktop.glibLoop().runUntil(done, Seconds(10));
    };
    auto printedLine = [&](const std::string& line) {
      return std::find(printed.begin(), printed.end(), line) != printed.end();
    };
    // The subscription's match rule is in place once a later call was answered.
    GVariant* id = g_dbus_connection_call_sync(
        sessionConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id) g_variant_unref(id);
    // The two arguments arrive as arguments[1] and arguments[2], since Lua lists start at 1. The
    // expected line thus is the name, the object path, "Song" and 7, joined by spaces.
    emitter.emit("/com/example/Player", "com.example.Player", "TrackChanged",
                 g_variant_new("(si)", "Song", 7));
    EXPECT_TRUE(waitFor(
        [&] { return printedLine("com.example.Player.TrackChanged /com/example/Player Song 7"); }));

    // Until the monitor knows the owner, a signal from login1 would not be taken for logind's and
    // the wait for "woke" would run out.
    ASSERT_TRUE(waitFor([&] { return desktop.sleepMonitor().login1Owner() == login1.name(); }));
    login1.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                g_variant_new("(b)", FALSE));
    EXPECT_TRUE(waitFor([&] { return printedLine("woke"); }));
    // The wait is content with one line; the count makes sure that the single signal did not call
    // the handler twice.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "woke"), 1);
  }
  for (GDBusConnection* c : {sessionConnection, systemConnection}) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
