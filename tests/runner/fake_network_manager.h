#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

namespace plimo::testing {

// A stand-in NetworkManager on a (private) system bus: owns "org.freedesktop.NetworkManager" and
// exports /org/freedesktop/NetworkManager with the properties State and Connectivity and the
// signal StateChanged, on a connection of its own.
class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(std::string busAddress) : _busAddress(std::move(busAddress)) {}
  ~FakeNetworkManager() { stop(); }
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

  // Connects, exports the object and waits until the name is owned. Without a connectivity the
  // object has no Connectivity property at all.
  void start(uint32_t state, std::optional<uint32_t> connectivity);
  // Drops the name and the connection, as a stopping service does.
  void stop();
  bool running() const { return _connection != nullptr; }

  // Changes the values and announces them with PropertiesChanged (only those given).
  void setProperties(std::optional<uint32_t> state, std::optional<uint32_t> connectivity);
  // Changes State and sends StateChanged(u) without a properties change.
  void emitStateChanged(uint32_t state);
  // Sends a signal of another name or with other parameters, which a watcher must ignore.
  void emitOther(const char* signalName, GVariant* parameters);

  uint32_t state() const { return _state; }
  // How often a client has read State: a proxy reads it when it is made, after it has subscribed
  // to the object's signals.
  int stateReads() const { return _stateReads; }
  std::optional<uint32_t> connectivity() const { return _connectivity; }

 private:
  static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               gpointer self);

  std::string _busAddress;
  GDBusConnection* _connection = nullptr;
  GDBusNodeInfo* _node = nullptr;
  guint _registration = 0;
  uint32_t _state = 0;
  std::optional<uint32_t> _connectivity;
  int _stateReads = 0;
};

}  // namespace plimo::testing
