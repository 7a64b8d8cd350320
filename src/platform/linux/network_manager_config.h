// Network-configuration keys read from NetworkManager on the system bus, trusted only from
// the current owner of org.freedesktop.NetworkManager (it is asked by its unique name).
//
// | key                                 | value: a record of                                |
// |-------------------------------------|---------------------------------------------------|
// | State:/Network/Global/IPv4          | PrimaryInterface (text), PrimaryService (the      |
// |                                     | primary connection's UUID), Router (text)         |
// | State:/Network/Global/DNS           | ServerAddresses, SearchDomains (lists of texts)   |
// | State:/Network/Interface            | Interfaces (list of the devices' interface names) |
// | State:/Network/Interface/<dev>/IPv4 | Addresses, SubnetMasks (lists of texts, in step), |
// |                                     | Router (text)                                     |
// | State:/Network/Interface/<dev>/Link | Active (boolean: the device is activated)         |
//
// An entry whose source is empty is left out (no router, no name server, no domain).
//
// Global keys follow the primary connection (its first device, its IPv4 configuration);
// DNS is that configuration's name servers, then its search and routing domains. A key
// whose source is absent has no value (no primary connection, no IPv4 configuration, no
// address, no name server nor domain). Without NetworkManager no key has a value.
//
// Nothing is asked of the bus until a key is first read or watched; the readings are
// asynchronous, so the first read answers nothing and the first reading then arrives as a
// change of the keys that gained a value. Every PropertiesChanged of the owner starts a
// new reading; its differences from the last one are reported together.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/network_config.h"

namespace lumetto::platform::linux_desktop {

class BusNameOwner;

class NetworkManagerConfiguration final : public NetworkConfiguration {
 public:
  // `systemBus`: null for the system bus.
  explicit NetworkManagerConfiguration(GDBusConnection* systemBus);
  ~NetworkManagerConfiguration() override;
  NetworkManagerConfiguration(const NetworkManagerConfiguration&) = delete;
  NetworkManagerConfiguration& operator=(const NetworkManagerConfiguration&) = delete;

  std::optional<host::Value> copyValue(const std::string& key) const override;
  std::unique_ptr<NetworkConfigurationWatch> watchKeys(std::vector<std::string> keys,
                                                       ChangeCallback callback) override;

  // Readings applied so far, and the owner trusted now (empty: none known).
  std::uint64_t readingsApplied() const { return readingsApplied_; }
  std::string owner() const;
  const std::map<std::string, host::Value>& values() const { return values_; }

  // One reading of NetworkManager's objects, gathered from several calls.
  struct Reading;

 private:
  struct Watchers;
  class Watch;
  struct Call;

  void start();
  void connected(GDBusConnection* bus);
  void ownerChanged(const std::string& owner);
  void read();
  void getAll(const std::string& path, const char* interface, int kind);
  static void answered(GObject* source, GAsyncResult* result, gpointer data);
  void take(Call& call, GVariant* properties);
  void finish();
  void apply(std::map<std::string, host::Value> values);

  GDBusConnection* injected_ = nullptr;
  bool started_ = false;
  GDBusConnection* bus_ = nullptr;
  GCancellable* connecting_ = nullptr;
  std::unique_ptr<BusNameOwner> owner_;
  guint subscription_ = 0;

  // The reading in flight: its calls are cancelled when the owner changes.
  GCancellable* reading_ = nullptr;
  std::unique_ptr<Reading> current_;
  int pending_ = 0;
  bool again_ = false;  // a change came in while reading

  std::map<std::string, host::Value> values_;
  std::uint64_t readingsApplied_ = 0;
  std::shared_ptr<Watchers> watchers_;
};

}  // namespace lumetto::platform::linux_desktop
