// Servers of a test's own: a D-Bus daemon and an X server (Xvfb). Each answers an empty
// address when its program is not installed, so the test can skip.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace lumetto::platform::linux_desktop::testing {

// A bus daemon of the test's own. `--session` configuration; it also stands in for the
// system bus in tests (the backend takes the connection to use).
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // A new message-bus connection; the caller closes and unrefs it.
  GDBusConnection* connect() const;

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
};

// An X server of the test's own (Xvfb, 24-bit, with the extensions it has: RandR, XTEST).
class PrivateX {
 public:
  explicit PrivateX(const char* geometry = "800x600x24");
  ~PrivateX();
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  // ":N", or empty when no server could start.
  const std::string& display() const { return display_; }
  // Ends the server now, as a session's end does.
  void stop();

 private:
  GSubprocess* process_ = nullptr;
  std::string display_;
};

// An environment variable set for one test, and put back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value.c_str(), TRUE);
  }
  ~ScopedEnv() {
    if (old_)
      g_setenv(name_, old_->c_str(), TRUE);
    else
      g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The lumetto program of this build: $LUMETTO, else the top of the build folder; empty
// when it is not built.
std::string lumettoProgram();

}  // namespace lumetto::platform::linux_desktop::testing
