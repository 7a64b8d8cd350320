#include "tests/linux/linux_fixtures.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace lumetto::platform::linux_desktop::testing {

namespace {

namespace fs = std::filesystem;

// Before any test: settings stay in memory, and with no session bus GLib must not start
// one on a test's X server (it would outlive the server and end the test process).
[[maybe_unused]] const bool kQuietEnvironment = [] {
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumetto-tests", TRUE);
  return true;
}();

bool installed(const char* program) {
  gchar* path = g_find_program_in_path(program);
  g_free(path);
  return path != nullptr;
}

// Starts the program and reads the first line it writes: the address it serves.
GSubprocess* startAndReadLine(const gchar* const* argv, std::string& line) {
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error);
  if (!process) {
    g_clear_error(&error);
    return nullptr;
  }
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  gchar* read = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
  if (read) line = read;
  g_free(read);
  g_object_unref(in);
  return process;
}

void endProcess(GSubprocess*& process) {
  if (!process) return;
  g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  process = nullptr;
}

}  // namespace

PrivateBus::PrivateBus() {
  if (!installed("dbus-daemon")) return;
  const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  process_ = startAndReadLine(argv, address_);
}

PrivateBus::~PrivateBus() {
  endProcess(process_);
}

GDBusConnection* PrivateBus::connect() const {
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

PrivateX::PrivateX(const char* geometry) {
  if (!installed("Xvfb")) return;
  // -displayfd: the server writes its display number once it takes connections.
  const gchar* argv[] = {"Xvfb",   "-displayfd", "1",   "-screen", "0",
                         geometry, "-nolisten",  "tcp", nullptr};
  std::string number;
  process_ = startAndReadLine(argv, number);
  if (process_ && !number.empty()) display_ = ":" + number;
}

PrivateX::~PrivateX() {
  endProcess(process_);
}

void PrivateX::stop() {
  endProcess(process_);
}

std::string lumettoProgram() {
  if (const char* p = std::getenv("LUMETTO"); p && *p) return p;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  fs::path top = fs::path(std::string(buf, std::size_t(n))).parent_path() / "../../lumetto";
  std::error_code ec;
  return fs::is_regular_file(top, ec) ? fs::weakly_canonical(top, ec).string() : std::string();
}

}  // namespace lumetto::platform::linux_desktop::testing
