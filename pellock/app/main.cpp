// pellock: shows every distributed notification the desktop posts, so an applet author can find
// the names to list under nsdistributednotificationlist.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/bus.h"
#include "app/delegate.h"
#include "core/defaults.h"
#include "core/monitor.h"

namespace {

// Shared with the callbacks by pointer, so it must outlive the handlers registered with it. The
// status becomes the exit code.
struct Run {
  GMainLoop* loop = nullptr;
  int status = 0;
};

gboolean quit_on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
  // Keeping the source alive lets main remove it by id later; removing a source that is already
  // gone would log a critical message.
  return G_SOURCE_CONTINUE;
}

void on_bus_closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::fprintf(stderr, "pellock: the session bus went away%s%s\n", error ? ": " : "",
               error ? error->message : "");
  run->status = 1;
  g_main_loop_quit(run->loop);
}

// Parses "true"/"false" (and the usual spellings) for --set-dont-print-same.
bool parse_bool(const char* text, bool* value) {
  // The comparison ignores ASCII case, so "Yes" and "ON" are accepted. The output is written only
  // on a match.
  for (const char* t : {"true", "yes", "on", "1"}) {
    if (g_ascii_strcasecmp(text, t) == 0) return *value = true, true;
  }
  for (const char* f : {"false", "no", "off", "0"}) {
    if (g_ascii_strcasecmp(text, f) == 0) return *value = false, true;
  }
  return false;
}

// Writes straight through so a pipe reader sees each entry as it comes.
bool write_stdout(std::string_view text) {
  // On failure errno is left for the caller, which uses it to tell a closed pipe from other
  // errors.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

}  // namespace

// Returns 2 for bad usage, 1 when something fails at run time and 0 otherwise. Storing the default
// ends the run before the display or the bus is needed.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");

  gboolean all = FALSE;
  gboolean terminal = FALSE;
  char* set_dont_print_same = nullptr;
  const GOptionEntry entries[] = {
      {"all", 'a', 0, G_OPTION_ARG_NONE, &all, "Show every notification, repeats too, for this run",
       nullptr},
      {"terminal", 't', 0, G_OPTION_ARG_NONE, &terminal,
       "Print the entries to standard output instead of a window", nullptr},
      {"set-dont-print-same", 0, 0, G_OPTION_ARG_STRING, &set_dont_print_same,
       "Store the user default dontPrintSameNotification and exit", "true|false"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  // Worked out before parsing because --help prints it and exits inside g_option_context_parse.
  const std::string defaults_file = pellock::defaults_path_from_environment();
  GOptionContext* context = g_option_context_new("- show the distributed notifications posted");
  g_option_context_add_main_entries(context, entries, nullptr);
  const std::string description =
      "Each distinct name and object is shown once while the user default\n"
      "dontPrintSameNotification is true (the default); --all shows every one.\n"
      "User defaults: " +
      defaults_file + "\n";
  g_option_context_set_description(context, description.c_str());
  GError* error = nullptr;
  const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    std::fprintf(stderr, "pellock: %s (try --help)\n", error->message);
    g_error_free(error);
    return 2;
  }
  // The parser removes the options it recognised, so what remains after the program name is a
  // stray argument.
  if (argc > 1) {
    std::fprintf(stderr, "pellock: unexpected argument '%s' (try --help)\n", argv[1]);
    return 2;
  }

  if (set_dont_print_same) {
    bool value = true;
    const bool valid = parse_bool(set_dont_print_same, &value);
    if (!valid) {
      std::fprintf(stderr, "pellock: --set-dont-print-same wants true or false, not '%s'\n",
                   set_dont_print_same);
    }
    // GOption allocated this string; it is freed only after the message above has used it.
    g_free(set_dont_print_same);
    if (!valid) return 2;
    std::string why;
    if (!pellock::write_dont_print_same_notification(defaults_file, value, &why)) {
      std::fprintf(stderr, "pellock: cannot store the user default: %s\n", why.c_str());
      return 1;
    }
    std::printf("%s = %s in %s\n", pellock::kDontPrintSameNotification, value ? "true" : "false",
                defaults_file.c_str());
    return 0;
  }

  bool dont_print_same = pellock::kDontPrintSameNotificationRegistered;
  if (all) {
    // The stored default is neither read nor changed here.
    dont_print_same = false;
  } else {
    const pellock::DefaultsRead stored = pellock::read_defaults(defaults_file);
    if (!stored.warning.empty()) {
      std::fprintf(stderr, "pellock: ignoring the user defaults: %s\n", stored.warning.c_str());
    }
    // A missing file, absent key or unreadable value leaves the registered default in place; a
    // stored false overrides it.
    dont_print_same = stored.dont_print_same_notification.value_or(dont_print_same);
  }

  // A reader that goes away is an ordinary end for --terminal, not a crash.
  std::signal(SIGPIPE, SIG_IGN);

  // With --terminal the condition stops before GTK is touched, so no display is needed.
  if (!terminal && !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "pellock: cannot open a display (use --terminal to print instead)\n");
    return 1;
  }

  std::string why;
  GDBusConnection* bus = pellock::open_session_bus(&why);
  if (!bus) {
    std::fprintf(stderr, "pellock: cannot reach the session bus: %s\n", why.c_str());
    return 1;
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs these callbacks from the main loop, not inside the signal handler, so quitting the
  // loop there is allowed.
  const guint int_source = g_unix_signal_add(SIGINT, &quit_on_signal, &run);
  const guint term_source = g_unix_signal_add(SIGTERM, &quit_on_signal, &run);
  const gulong closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(&on_bus_closed), &run);

  if (terminal) {
    pellock::NotificationMonitor monitor(dont_print_same, [&run](std::string_view text) {
      // A closed pipe quits with status 0. Another error prints its message and sets status to 1,
      // after which this test ignores later failures.
      if (!write_stdout(text) && run.status == 0) {
        if (errno != EPIPE) {
          std::fprintf(stderr, "pellock: cannot write: %s\n", std::strerror(errno));
          run.status = 1;
        }
        g_main_loop_quit(run.loop);
      }
    });
    // Declared after the monitor so it is destroyed first, and no signal can reach a monitor that
    // is gone.
    pellock::BusObserver observer(
        bus, [&monitor](const pellock::Notification& n) { monitor.receive(n); });
    g_main_loop_run(run.loop);
  } else {
    pellock::PellockAppDelegate::Options options;
    options.dont_print_same_notification = dont_print_same;
    options.on_close = [&run] { g_main_loop_quit(run.loop); };
    pellock::PellockAppDelegate delegate(std::move(options));
    gtk_widget_show_all(GTK_WIDGET(delegate.window()));
    delegate.application_did_finish_launching(bus);
    g_main_loop_run(run.loop);
  }

  // The connection GLib hands out is shared and may outlive this function, so the handler pointing
  // at run must go first.
  g_signal_handler_disconnect(bus, closed_handler);
  g_source_remove(int_source);
  g_source_remove(term_source);
  g_main_loop_unref(run.loop);
  g_object_unref(bus);
  return run.status;
}
