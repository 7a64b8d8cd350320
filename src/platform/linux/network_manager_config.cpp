// Network-configuration keys from NetworkManager.

#include "platform/linux/network_manager_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>

#include "platform/key_watches.h"
#include "platform/linux/bus_name_owner.h"
#include "platform/linux/variant_values.h"

namespace lumetto::platform::linux_desktop {

using host::List;
using host::Record;
using host::Value;

namespace {

// Turns NetworkManager's D-Bus properties into a table of "State:/Network/..." keys and tells
// watchers which keys changed. The first lookup or watch connects to the system bus; from then on
// a new owner of the bus name, or a property change signal, starts a reading. A reading asks the
// manager object first, and each answer may ask for further objects, with a counter of open calls
// showing when the last one is in. Only then is the finished reading turned into a table, compared
// with the previous one and swapped in whole, so a lookup never sees a half-read state.
constexpr char kNetworkManager[] = "org.freedesktop.NetworkManager";
constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kDeviceInterface[] = "org.freedesktop.NetworkManager.Device";
constexpr char kIp4Interface[] = "org.freedesktop.NetworkManager.IP4Config";
constexpr char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
constexpr std::uint32_t kDeviceActivated = 100;
constexpr int kCallTimeoutMs = 10000;
// A peer's lists are cut here: no machine has more devices or addresses than this.
constexpr std::size_t kMaxItems = 256;
constexpr std::size_t kMaxText = 1024;

// Tells take() which object an answer describes, and so which properties to look for in it.
enum Kind { kManager, kDevice, kIp4, kActive };

// Works for object paths as well as strings, since g_variant_get_string accepts both types.
std::string textOf(GVariant* v) {
  gsize length = 0;
  const gchar* s = g_variant_get_string(v, &length);
  return validText(s, length, kMaxText);
}

// The property `name` of type `type`, or null.
GVariant* property(GVariant* properties, const char* name, const char* type) {
  // The lookup also gives null when the value has another type, so a caller never reads a variant
  // as the wrong type. A non-null result is a reference the caller must unref.
  return properties ? g_variant_lookup_value(properties, name, G_VARIANT_TYPE(type)) : nullptr;
}

std::string textProperty(GVariant* properties, const char* name, const char* type = "s") {
  GVariant* v = property(properties, name, type);
  if (!v) return {};
  std::string out = textOf(v);
  g_variant_unref(v);
  return out;
}

std::vector<std::string> textsProperty(GVariant* properties, const char* name, const char* type) {
  std::vector<std::string> out;
  GVariant* v = property(properties, name, type);
  if (!v) return out;
  // Children past the limit are dropped: of 300 entries the first 256 are read.
  gsize n = std::min<gsize>(g_variant_n_children(v), kMaxItems);
  for (gsize i = 0; i < n; ++i) {
    GVariant* c = g_variant_get_child_value(v, i);
    out.push_back(textOf(c));
    g_variant_unref(c);
  }
  g_variant_unref(v);
  return out;
}

bool isObject(const std::string& path) {
  // "/" is how NetworkManager writes "no object" in a property of object path type, so it must not
  // be queried.
  return !path.empty() && path != "/";
}

std::string dotted(std::uint32_t hostOrder) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{htonl(hostOrder)};
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::string maskOf(std::uint32_t prefix) {
  if (prefix > 32) prefix = 32;
  return dotted(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
}

List textList(const std::vector<std::string>& texts) {
  List out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// Keeps the order of first appearance and drops empty texts, so a missing property adds nothing.
void addUnique(std::vector<std::string>& to, std::vector<std::string> from) {
  for (auto& s : from)
    if (!s.empty() && std::find(to.begin(), to.end(), s) == to.end()) to.push_back(std::move(s));
}

}  // namespace

// Everything gathered by one round of calls, keyed by object path because answers may arrive in
// any order. The links between objects are resolved only in table(), once all answers are in.
struct NetworkManagerConfiguration::Reading {
  struct Device {
    std::string interface;
    std::uint32_t state = 0;
    std::string ip4;
  };
  struct Ip4 {
    // Runs parallel to prefixes: take() appends to both together, so index i in one belongs to
    // index i in the other.
    std::vector<std::string> addresses;
    std::vector<std::uint32_t> prefixes;
    std::string gateway;
    std::vector<std::string> nameservers;
    std::vector<std::string> domains;
  };
  std::vector<std::string> devices;
  std::string primary;
  std::string primaryUuid;
  std::string primaryIp4;
  std::vector<std::string> primaryDevices;
  std::map<std::string, Device> devicesByPath;
  std::map<std::string, Ip4> ip4ByPath;
  // Device and IP4 config paths already requested in this reading. A config shared by a device and
  // the primary connection is fetched once and found by both through ip4ByPath.
  std::set<std::string> asked;

  std::map<std::string, Value> table() const;
};

// Builds the keys from a complete reading without changing it. A device "eth0" yields
// "State:/Network/Interface/eth0/Link", and also ".../IPv4" if it has addresses; the Global keys
// depend on the primary connection alone.
std::map<std::string, Value> NetworkManagerConfiguration::Reading::table() const {
  std::map<std::string, Value> out;
  auto ip4Of = [&](const std::string& path) -> const Ip4* {
    auto it = ip4ByPath.find(path);
    return it == ip4ByPath.end() ? nullptr : &it->second;
  };
  auto interfaceOf = [&](const std::string& path) -> std::string {
    auto it = devicesByPath.find(path);
    return it == devicesByPath.end() ? std::string() : it->second.interface;
  };

  List interfaces;
  for (const auto& path : devices) {
    auto it = devicesByPath.find(path);
    // A device whose call failed still has an entry, but with an empty interface name, and would
    // otherwise produce keys with a gap in their path.
    if (it == devicesByPath.end() || it->second.interface.empty()) continue;
    const Device& d = it->second;
    const std::string prefix = "State:/Network/Interface/" + d.interface;
    interfaces.emplace_back(d.interface);
    Record link;
    link.set("Active", Value::boolean(d.state == kDeviceActivated));
    out[prefix + "/Link"] = Value(std::move(link));
    const Ip4* ip4 = ip4Of(d.ip4);
    // Link is already stored at this point, so a device without IPv4 addresses still appears with
    // its Active flag.
    if (!ip4 || ip4->addresses.empty()) continue;
    Record r;
    r.set("Addresses", Value(textList(ip4->addresses)));
    List masks;
    for (auto p : ip4->prefixes) masks.emplace_back(maskOf(p));
    r.set("SubnetMasks", Value(std::move(masks)));
    if (!ip4->gateway.empty()) r.set("Router", Value(ip4->gateway));
    out[prefix + "/IPv4"] = Value(std::move(r));
  }
  if (!interfaces.empty()) {
    Record r;
    r.set("Interfaces", Value(std::move(interfaces)));
    out["State:/Network/Interface"] = Value(std::move(r));
  }

  // Without a primary connection, or when its IP4 config gave no answer, no Global key is written
  // at all, and watchers see the earlier ones as removed.
  const Ip4* config = isObject(primary) ? ip4Of(primaryIp4) : nullptr;
  if (!config) return out;
  Record global;
  // The first device with a known interface name wins; if none has one, the record simply lacks
  // PrimaryInterface.
  for (const auto& path : primaryDevices) {
    std::string name = interfaceOf(path);
    if (name.empty()) continue;
    global.set("PrimaryInterface", Value(name));
    break;
  }
  if (!primaryUuid.empty()) global.set("PrimaryService", Value(primaryUuid));
  if (!config->gateway.empty()) global.set("Router", Value(config->gateway));
  out["State:/Network/Global/IPv4"] = Value(std::move(global));
  if (!config->nameservers.empty() || !config->domains.empty()) {
    Record dns;
    if (!config->nameservers.empty())
      dns.set("ServerAddresses", Value(textList(config->nameservers)));
    if (!config->domains.empty()) dns.set("SearchDomains", Value(textList(config->domains)));
    out["State:/Network/Global/DNS"] = Value(std::move(dns));
  }
  return out;
}

// Shared between the store and, weakly, its watches, so that either side can be destroyed first.
struct NetworkManagerConfiguration::Watchers {
  struct Watcher {
    std::vector<std::string> keys;
    ChangeCallback callback;
  };
  std::map<std::uint64_t, Watcher> byId;
  std::uint64_t nextId = 1;
};

// Holds the watchers weakly, so a watch that outlives the store ends quietly.
class NetworkManagerConfiguration::Watch final : public NetworkConfigurationWatch {
 public:
  Watch(std::weak_ptr<Watchers> watchers, std::uint64_t id)
      : watchers_(std::move(watchers)), id_(id) {}
  // Destroying the watch is what ends it, so the caller of watchKeys() must hold on to the
  // returned object for as long as it wants callbacks.
  ~Watch() override {
    if (auto w = watchers_.lock()) w->byId.erase(id_);
  }

 private:
  std::weak_ptr<Watchers> watchers_;
  std::uint64_t id_;
};

// Context of one D-Bus request, allocated in getAll() and freed in answered(). self is a plain
// pointer, to be used only once the call is known not to have been cancelled.
struct NetworkManagerConfiguration::Call {
  NetworkManagerConfiguration* self;
  int kind;
  std::string path;
};

NetworkManagerConfiguration::NetworkManagerConfiguration(GDBusConnection* systemBus)
    : injected_(systemBus ? G_DBUS_CONNECTION(g_object_ref(systemBus)) : nullptr),
      watchers_(std::make_shared<Watchers>()) {}

// Cancelling comes first: answers still under way then end as cancelled, and answered() returns
// before it touches the destroyed object. The name watcher and the signal subscription also hold
// this, so they go before the bus reference is released.
NetworkManagerConfiguration::~NetworkManagerConfiguration() {
  if (connecting_) {
    g_cancellable_cancel(connecting_);
    g_object_unref(connecting_);
  }
  if (reading_) {
    g_cancellable_cancel(reading_);
    g_object_unref(reading_);
  }
  owner_.reset();
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
  if (injected_) g_object_unref(injected_);
}

std::optional<Value> NetworkManagerConfiguration::copyValue(const std::string& key) const {
  // The first look at a key is what connects: an applet that never asks pays nothing.
  const_cast<NetworkManagerConfiguration*>(this)->start();
  // values_ is filled only by a finished reading, so until the first one ends each key comes back
  // as nullopt; a caller that needs the value should also watch the key.
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<NetworkConfigurationWatch> NetworkManagerConfiguration::watchKeys(
    std::vector<std::string> keys, ChangeCallback callback) {
  // Starts the connection too, so a watch works without any earlier copyValue(). The callback is
  // not run for the value held at registration, only for later changes.
  start();
  std::uint64_t id = watchers_->nextId++;
  watchers_->byId.emplace(id, Watchers::Watcher{std::move(keys), std::move(callback)});
  return std::make_unique<Watch>(watchers_, id);
}

std::string NetworkManagerConfiguration::owner() const {
  return owner_ ? owner_->owner() : std::string();
}

void NetworkManagerConfiguration::start() {
  // Set once and not cleared, so repeated lookups and watches share one connection attempt.
  if (started_) return;
  started_ = true;
  connecting_ = g_cancellable_new();
  getSystemBus(injected_, connecting_, [this](GDBusConnection* bus) { connected(bus); });
}

void NetworkManagerConfiguration::connected(GDBusConnection* bus) {
  if (!bus) return;  // no system bus: no key has a value
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  // The first argument of PropertiesChanged is the interface name, so the namespace match covers
  // the manager as well as its Device, IP4Config and Connection.Active interfaces, on any object
  // path. Subscribing before the owner is watched means no reading begins while changes would go
  // unheard.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kNetworkManager, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
      kNetworkManager, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) {
        auto* self = static_cast<NetworkManagerConfiguration*>(data);
        // Sent straight to us, a signal skips the bus' sender match: check it here.
        if (!self->owner_ || !self->owner_->isOwner(sender)) return;
        // A burst of signals during a reading only sets the flag, so five changes cost one further
        // reading, not five.
        if (self->pending_ > 0)
          self->again_ = true;
        else
          self->read();
      },
      this, nullptr);
  owner_ = std::make_unique<BusNameOwner>(
      bus_, kNetworkManager, [this](const std::string& owner) { ownerChanged(owner); });
}

void NetworkManagerConfiguration::ownerChanged(const std::string& owner) {
  // What the old owner was still telling us no longer counts.
  if (reading_) {
    g_cancellable_cancel(reading_);
    g_object_unref(reading_);
    reading_ = nullptr;
  }
  // Allowed only after the cancel above, as take() dereferences current_ without a check.
  current_.reset();
  // Cancelled answers return before they lower the counter, so it has to be reset here or the next
  // reading would never reach zero.
  pending_ = 0;
  again_ = false;
  // With no owner all keys disappear at once, and watchers hear of each. With a new owner the old
  // values stay until its first reading is complete.
  if (owner.empty())
    apply({});
  else
    read();
}

void NetworkManagerConfiguration::read() {
  if (!owner_ || owner_->owner().empty()) return;
  // Released without a cancel because no call is open whenever read() gets this far: each caller
  // has either seen the counter at zero or reset it.
  if (reading_) g_object_unref(reading_);
  reading_ = g_cancellable_new();
  current_ = std::make_unique<Reading>();
  again_ = false;
  getAll(kManagerPath, kNetworkManager, kManager);
}

// Each request raises the counter, and answered() lowers it once. The flag against auto-start
// keeps a mere look at the network from launching the service.
void NetworkManagerConfiguration::getAll(const std::string& path, const char* interface, int kind) {
  ++pending_;
  // Asked of the owner's unique name, so a new owner's answers cannot mix in.
  g_dbus_connection_call(
      bus_, owner_->owner().c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, reading_, answered, new Call{this, kind, path});
}

void NetworkManagerConfiguration::answered(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership first, so the context is freed on the cancelled path too.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // an older reading, or the store is gone
  }
  NetworkManagerConfiguration* self = call->self;
  GVariant* properties = reply ? g_variant_get_child_value(reply, 0) : nullptr;
  // An object that does not answer has no properties: its keys have no value.
  self->take(*call, properties);
  if (properties) g_variant_unref(properties);
  if (reply) g_variant_unref(reply);
  // Lowered only after take() has issued its follow-up calls, so zero really means the whole tree
  // is read. A manager answer with two devices and a primary connection moves the count from 1 to
  // 4, then down to 3.
  if (--self->pending_ == 0) self->finish();
}

// Stores one answer and asks for the objects it names. properties may be null after a failed call;
// the helpers then return empty values, so a failure leaves gaps but does not stop the reading.
void NetworkManagerConfiguration::take(Call& call, GVariant* properties) {
  Reading& r = *current_;
  auto askIp4 = [&](const std::string& path) {
    if (isObject(path) && r.asked.insert(path).second) getAll(path, kIp4Interface, kIp4);
  };
  switch (call.kind) {
    case kManager: {
      r.devices = textsProperty(properties, "Devices", "ao");
      r.primary = textProperty(properties, "PrimaryConnection", "o");
      for (const auto& path : r.devices)
        if (isObject(path) && r.asked.insert(path).second) getAll(path, kDeviceInterface, kDevice);
      // Needs no entry in asked, since only the single manager answer leads here.
      if (isObject(r.primary)) getAll(r.primary, kActiveInterface, kActive);
      break;
    }
    case kDevice: {
      Reading::Device& d = r.devicesByPath[call.path];
      d.interface = textProperty(properties, "Interface");
      // Without a State the device keeps 0, which table() reports as not active.
      if (GVariant* state = property(properties, "State", "u")) {
        d.state = g_variant_get_uint32(state);
        g_variant_unref(state);
      }
      d.ip4 = textProperty(properties, "Ip4Config", "o");
      askIp4(d.ip4);
      break;
    }
    case kActive: {
      r.primaryUuid = textProperty(properties, "Uuid");
      r.primaryIp4 = textProperty(properties, "Ip4Config", "o");
      r.primaryDevices = textsProperty(properties, "Devices", "ao");
      askIp4(r.primaryIp4);
      break;
    }
    case kIp4: {
      // Leaves no entry in ip4ByPath, which table() treats as having no configuration.
      if (!properties) break;
      Reading::Ip4& ip4 = r.ip4ByPath[call.path];
      if (GVariant* data = property(properties, "AddressData", "aa{sv}")) {
        gsize n = std::min<gsize>(g_variant_n_children(data), kMaxItems);
        for (gsize i = 0; i < n; ++i) {
          GVariant* entry = g_variant_get_child_value(data, i);
          std::string address = textProperty(entry, "address");
          GVariant* prefix = property(entry, "prefix", "u");
          if (!address.empty()) {
            ip4.addresses.push_back(address);
            ip4.prefixes.push_back(prefix ? g_variant_get_uint32(prefix) : 32);
          }
          if (prefix) g_variant_unref(prefix);
          g_variant_unref(entry);
        }
        g_variant_unref(data);
      }
      ip4.gateway = textProperty(properties, "Gateway");
      // If NameserverData is present it is used alone, even when empty; the older property is read
      // only in its absence.
      if (GVariant* data = property(properties, "NameserverData", "aa{sv}")) {
        gsize n = std::min<gsize>(g_variant_n_children(data), kMaxItems);
        for (gsize i = 0; i < n; ++i) {
          GVariant* entry = g_variant_get_child_value(data, i);
          addUnique(ip4.nameservers, {textProperty(entry, "address")});
          g_variant_unref(entry);
        }
        g_variant_unref(data);
      } else if (GVariant* old = property(properties, "Nameservers", "au")) {
        // Before NameserverData: addresses in network byte order.
        gsize n = std::min<gsize>(g_variant_n_children(old), kMaxItems);
        for (gsize i = 0; i < n; ++i) {
          GVariant* c = g_variant_get_child_value(old, i);
          addUnique(ip4.nameservers, {dotted(ntohl(g_variant_get_uint32(c)))});
          g_variant_unref(c);
        }
        g_variant_unref(old);
      }
      // Search domains go first, and a name that is in both lists keeps its earlier place.
      addUnique(ip4.domains, textsProperty(properties, "Searches", "as"));
      addUnique(ip4.domains, textsProperty(properties, "Domains", "as"));
      break;
    }
  }
}

void NetworkManagerConfiguration::finish() {
  // Moved out before anything else, so current_ is free for the next reading.
  std::unique_ptr<Reading> done = std::move(current_);
  apply(done->table());
  // Changes that came in meanwhile may not be in this reading.
  if (again_) read();
}

// Replaces the table and reports the keys that were added, altered or removed. From {A=1, B=2} to
// {B=3, C=4}, the first loop finds B and C, the second A, and the sorted list is A, B, C with no
// key twice.
void NetworkManagerConfiguration::apply(std::map<std::string, Value> values) {
  std::vector<std::string> changed;
  for (const auto& [key, value] : values) {
    auto old = values_.find(key);
    if (old == values_.end() || !(old->second == value)) changed.push_back(key);
  }
  for (const auto& [key, value] : values_)
    if (!values.count(key)) changed.push_back(key);
  std::sort(changed.begin(), changed.end());
  // Swapped in before the watchers are told, so a callback that calls copyValue() gets the new
  // value.
  values_ = std::move(values);
  // Counts readings that changed nothing as well, and the clearing when the owner is lost.
  ++readingsApplied_;
  if (changed.empty()) return;
  std::shared_ptr<Watchers> watchers = watchers_;  // kept while the callbacks run
  tellWatches(watchers->byId, changed);
}

}  // namespace lumetto::platform::linux_desktop
