// The launcher: GIO's default applications and desktop entries, and two desktop services
// on the session bus.

#include "platform/linux/linux_launcher.h"

#include <gio/gdesktopappinfo.h>

#include <memory>

#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Opens URLs, files and applications through GIO, and asks two session bus services to show a file
// or a search. Paths are first turned into URIs of things that exist, so a missing file is refused
// before anything starts. The calls that show something are sent without waiting: true then means
// the request went out, and if the file manager fails it, the folder is opened later instead.
// Applications are looked up in the workspace first, so a running one is preferred to a new
// launch.
constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kRunner[] = "org.kde.krunner";
// A file manager that has to start first may take a while; past this it is not coming.
constexpr int kCallTimeoutMs = 25000;

bool launchDefaultForURI(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_clear_error(&error);
  g_object_unref(context);
  return ok;
}

// The URI of an existing file or folder; nothing for a path that names nothing.
std::optional<std::string> uriOfExisting(const std::string& path) {
  if (path.empty()) return std::nullopt;
  GFile* file = g_file_new_for_path(path.c_str());
  std::optional<std::string> uri;
  if (g_file_query_exists(file, nullptr)) {
    // The URI form escapes what a path may hold: a b becomes a%20b.
    gchar* text = g_file_get_uri(file);
    uri = text;
    g_free(text);
  }
  g_object_unref(file);
  return uri;
}

std::string parentFolder(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(file);
  std::string out;
  if (parent) {
    gchar* p = g_file_get_path(parent);
    if (p) out = p;
    g_free(p);
    g_object_unref(parent);
  }
  g_object_unref(file);
  return out;
}

// Asks the bus itself, blocking for up to 2 seconds, and does not start the service; a failed call
// counts as no owner.
bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  return has;
}

// When the file manager's call fails (none installed, or it refused), the folder opens in
// whatever opens folders.
void onShowItems(GObject* source, GAsyncResult* result, gpointer data) {
  // The string was allocated by selectFile for this one call and is freed here on both paths.
  std::unique_ptr<std::string> fallbackURI(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  launchDefaultForURI(*fallbackURI);
}

void onReplyIgnored(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

LinuxLauncher::LinuxLauncher(LinuxWorkspace& workspace, GDBusConnection* bus)
    : workspace_(workspace) {
  if (bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    // A connection that was handed in counts as tried, so bus() does not look for another.
    busTried_ = true;
  }
}

LinuxLauncher::~LinuxLauncher() {
  if (bus_) g_object_unref(bus_);
}

GDBusConnection* LinuxLauncher::bus() {
  if (!busTried_) {
    // Set before the attempt, so a failure is remembered too: later calls get null at once and do
    // not connect again.
    busTried_ = true;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }
  }
  return bus_;
}

bool LinuxLauncher::openURL(const std::string& url) {
  // Only a URL with a scheme: a bare word would be taken for a file of ours.
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  bool hasScheme = scheme != nullptr;
  g_free(scheme);
  // notes.txt has no scheme and is refused; mailto:someone passes.
  return hasScheme && launchDefaultForURI(url);
}

bool LinuxLauncher::openFile(const std::string& path) {
  auto uri = uriOfExisting(path);
  return uri && launchDefaultForURI(*uri);
}

bool LinuxLauncher::selectFile(const std::string& path, const std::string& rootFolder) {
  auto uri = uriOfExisting(path);
  if (!uri) return false;
  std::optional<std::string> folder =
      uriOfExisting(rootFolder.empty() ? parentFolder(path) : rootFolder);
  if (!folder) return false;
  GDBusConnection* connection = bus();
  if (!connection) return launchDefaultForURI(*folder);
  const gchar* uris[] = {uri->c_str(), nullptr};
  // The copied folder URI belongs to onShowItems from here on, as the local one is gone by the
  // time the reply comes.
  g_dbus_connection_call(connection, kFileManager, "/org/freedesktop/FileManager1", kFileManager,
                         "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, onShowItems,
                         new std::string(*folder));
  return true;
}

bool LinuxLauncher::launchApplication(const std::string& name) {
  auto entry = workspace_.desktopEntries().find(name);
  if (!entry) return false;
  // newApp stores the desktop entry's id as the bundle identifier, which makes this match
  // possible. A running process without a listed window does not stop the launch below.
  for (const auto& app : workspace_.runningApplicationsWithBundleIdentifier(entry->id))
    if (workspace_.activateWindowOf(app.processIdentifier, ActivationSource::User)) return true;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry->path.c_str());
  if (!info) return false;
  GAppLaunchContext* context = g_app_launch_context_new();
  GError* error = nullptr;
  bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
  g_clear_error(&error);
  g_object_unref(context);
  g_object_unref(info);
  return ok;
}

bool LinuxLauncher::showSearchResults(const std::string& query) {
  GDBusConnection* connection = bus();
  // The call below may not start the runner and its errors are not read, so the runner's presence
  // is checked here to give the caller a true refusal.
  if (!connection || !nameHasOwner(connection, kRunner)) return false;
  // D-Bus strings must be valid UTF-8; the variant copies the text, so the temporary may end with
  // this statement.
  GVariant* parameters = g_variant_new("(s)", validUtf8(query).c_str());
  g_dbus_connection_call(connection, kRunner, "/App", "org.kde.krunner.App", "query", parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                         onReplyIgnored, nullptr);
  return true;
}

bool LinuxLauncher::activateProcess(int processIdentifier) {
  return workspace_.activateWindowOf(processIdentifier, ActivationSource::User);
}

}  // namespace lumetto::platform::linux_desktop
