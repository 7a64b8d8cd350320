// pellock on a real session bus: the program in a pipe (Terminal*), run under dbus-run-session,
// and the window (Window*), run under dbus-run-session and xvfb-run. Signals come from
// `gdbus emit`, as any other process would post them.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/delegate.h"
#include "core/notification.h"
#include "core/signal_map.h"

namespace pellock {
namespace {

// Twenty seconds in microseconds, the unit of g_get_monotonic_time. The waits end as soon as their
// condition holds, so a passing test does not spend it.
constexpr gint64 kPatienceUs = 20 * G_USEC_PER_SEC;

// g_find_program_in_path returns a newly allocated string, or null when the program is not on
// PATH. Null becomes an empty string, which the tests check for before they skip.
std::string gdbus_path() {
  char* p = g_find_program_in_path("gdbus");
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper it would leave the helper and not the test. The do-while makes it one statement.
#define REQUIRE_SESSION()                                                           \
  do {                                                                              \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus"; \
    if (gdbus_path().empty()) GTEST_SKIP() << "gdbus is not installed";             \
  } while (0)

// Posts one signal the way any desktop process would.
void emit(const std::string& path, const std::string& signal,
          const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {gdbus_path(), "emit",     "--session", "--object-path",
                                   path,         "--signal", signal};
  argv.insert(argv.end(), args.begin(), args.end());
  // argv must be complete before pointers into it are taken; a later insertion could move its
  // strings and leave cargv dangling. No shell is involved, so the arguments need no shell
  // quoting.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int status = -1;
  char* err = nullptr;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, cargv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &err, &status, &error);
  // A fatal assertion returns only from this function, so the calling test runs on after a failed
  // spawn.
  ASSERT_TRUE(ran) << error->message;
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << signal << ": " << err;
  g_free(err);
}

// The quotes turn name and object into GVariant string literals, so neither may contain an
// apostrophe. info is passed on unchanged and must be a complete GVariant text; an empty
// dictionary is written "@a{sv} {}", because a bare "{}" carries no element types.
void envelope(const std::string& name, const std::string& object, const std::string& info) {
  emit(kEnvelopePath, std::string(kEnvelopeInterface) + "." + kEnvelopeMember,
       {"'" + name + "'", "'" + object + "'", info});
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

// The first two lines of an entry. The final newline belongs to the match: without it,
// "/com/example/A" would also be found in an entry for "/com/example/Ab".
std::string header(const std::string& name, const std::string& object) {
  return "name: " + name + "\nobject: " + object + "\n";
}

// Owns a fresh directory used as XDG_CONFIG_HOME, so that a setting stored by one test does not
// reach another. It must outlive the Pellock using it; the tests declare it first, so it is
// removed only after the process has ended.
class TempConfig {
 public:
  TempConfig() {
    char* d = g_dir_make_tmp("pellock-session-XXXXXX", nullptr);
    dir_ = d;
    g_free(d);
  }
  ~TempConfig() {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The real program, its standard output read through a pipe.
class Pellock {
 public:
  // ASSERT macros cannot be used in a constructor, so failures are recorded with EXPECT and the
  // constructor returns by hand. After a failed spawn proc_ stays null and both descriptors stay
  // -1, which read_some reports as the end of output.
  Pellock(const TempConfig& config, std::vector<std::string> args) {
    const char* binary = std::getenv("PELLOCK_BINARY");
    EXPECT_NE(binary, nullptr) << "PELLOCK_BINARY names the program under test";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", config.dir().c_str(), TRUE);
    std::vector<const char*> argv = {binary ? binary : "pellock"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    proc_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    EXPECT_NE(proc_, nullptr) << (error ? error->message : "");
    if (!proc_) return;
    // The descriptors belong to the streams of proc_. They are only borrowed here and must not be
    // closed directly or used once proc_ is released.
    out_fd_ = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(proc_)));
    err_fd_ = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stderr_pipe(proc_)));
  }
  // A program still running gets SIGTERM and must then exit normally with status 0, so a test that
  // leaves it running also checks its shutdown. After wait_exit the status has already been
  // collected and may rightly be something else.
  ~Pellock() {
    if (!proc_) return;
    if (!exited_) {
      g_subprocess_send_signal(proc_, SIGTERM);
      g_subprocess_wait(proc_, nullptr, nullptr);
      EXPECT_TRUE(g_subprocess_get_if_exited(proc_));
      EXPECT_EQ(g_subprocess_get_exit_status(proc_), 0) << "stderr: " << err_;
    }
    g_object_unref(proc_);
  }

  // Reads until `done` holds for what was printed, or the patience runs out.
  bool wait_for(const std::function<bool(const std::string&)>& done) {
    const gint64 deadline = g_get_monotonic_time() + kPatienceUs;
    while (!done(out_)) {
      // A read waits at most 100 ms, so a silent program cannot hold up the look at the clock for
      // long. Once both pipes have ended no more text can come, and the wait stops early.
      if (g_get_monotonic_time() > deadline || !proc_ || !read_some(100)) return done(out_);
    }
    return true;
  }

  bool wait_for_text(const std::string& text) {
    return wait_for([&](const std::string& out) { return out.find(text) != std::string::npos; });
  }

  // Probes until pellock shows a probe signal: from then on its match rule is in place.
  bool ready() {
    // A signal posted before the match rule exists is lost for good, so one probe would not do.
    // Each round posts another and then reads for up to 200 ms.
    const gint64 deadline = g_get_monotonic_time() + kPatienceUs;
    while (g_get_monotonic_time() < deadline) {
      emit("/probe", "com.example.pellock.Probe.Ready");
      const gint64 soon = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
      while (g_get_monotonic_time() < soon && read_some(50)) {
        if (out_.find("com.example.pellock.Probe.Ready") != std::string::npos) return true;
      }
    }
    return false;
  }

  // Waits, within the patience, for the program to end on its own; returns its exit code.
  int wait_exit() {
    // Reading on while waiting matters: a program with much to print would otherwise block on a
    // full pipe and never end.
    const gint64 deadline = g_get_monotonic_time() + kPatienceUs;
    while (read_some(100) && g_get_monotonic_time() < deadline) {
    }
    // Tells the destructor neither to signal the process again nor to demand status 0; one test
    // expects 2.
    exited_ = true;
    // A descriptor still open here means the deadline came before the end of output. The process
    // is then killed and the result is -1, which no real exit status, 0 to 255, can equal.
    const bool hung = out_fd_ >= 0 || err_fd_ >= 0;
    if (hung) g_subprocess_force_exit(proc_);
    g_subprocess_wait(proc_, nullptr, nullptr);
    if (hung || !g_subprocess_get_if_exited(proc_)) return -1;
    return g_subprocess_get_exit_status(proc_);
  }

  // With the read end closed, the program's next write to standard output raises SIGPIPE or fails
  // with EPIPE. out_fd_ becomes -1 because the number may be reused for another file, and because
  // wait_exit then waits for the end of stderr alone.
  void close_stdout() {
    g_input_stream_close(g_subprocess_get_stdout_pipe(proc_), nullptr, nullptr);
    out_fd_ = -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One poll of at most `ms`; false once both pipes are at their end.
  bool read_some(int ms) {
    // poll skips entries with a negative descriptor and leaves their revents at 0, so a pipe that
    // has ended can stay in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // An interrupted poll counts as a turn with nothing read; any other error ends the reading.
    if (poll(fds, 2, ms) < 0) return errno == EINTR;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP has to be accepted too. When the writer has closed and no data is left, it may be
      // the only flag set, and the read returning 0 is what marks the pipe as ended.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        (i == 0 ? out_fd_ : err_fd_) = -1;
      }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
  }

  // An owned reference, released in the destructor; null if the program could not be started.
  GSubprocess* proc_ = nullptr;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool exited_ = false;
  // Everything printed so far. It only grows, so the searches and counts cover the whole run,
  // probes included.
  std::string out_;
  std::string err_;
};

// The repeats every counting test posts; the sentinel comes last.
void post_repeats() {
  for (int i = 0; i < 3; ++i) emit("/com/example/A", "com.example.Iface.Changed");
  for (int i = 0; i < 2; ++i) emit("/com/example/B", "com.example.Iface.Changed");
  // The empty object arrives as no object at all, so these two share a key made of the name alone
  // and are printed with (null).
  for (int i = 0; i < 2; ++i) envelope("no object name", "", "@a{sv} {}");
  emit("/sentinel", "com.example.pellock.Sentinel.Done");
}

TEST(Terminal, EachNameAndObjectOnceByDefault) {
  REQUIRE_SESSION();
  TempConfig config;
  Pellock p(config, {"--terminal"});
  ASSERT_TRUE(p.ready()) << p.err();
  post_repeats();
  const std::string a = header("com.example.Iface.Changed", "/com/example/A");
  const std::string b = header("com.example.Iface.Changed", "/com/example/B");
  const std::string none = header("no object name", "(null)");
  // The sentinel is posted last, which gives a wrongly shown repeat its chance to appear before
  // the counts are taken. The wait also asks for one entry of each kind, so that a missing one is
  // not mistaken for a late one.
  ASSERT_TRUE(p.wait_for([&](const std::string& out) {
    return out.find("com.example.pellock.Sentinel.Done") != std::string::npos &&
           count(out, a) > 0 && count(out, b) > 0 && count(out, none) > 0;
  })) << p.out()
      << p.err();
  EXPECT_EQ(count(p.out(), a), 1u);
  EXPECT_EQ(count(p.out(), b), 1u);
  EXPECT_EQ(count(p.out(), none), 1u) << p.out();
  // ready may have posted several probes; as repeats they too must have been shown just once.
  EXPECT_EQ(count(p.out(), "com.example.pellock.Probe.Ready"), 1u);
}

TEST(Terminal, AllShowsEveryOne) {
  REQUIRE_SESSION();
  TempConfig config;
  Pellock p(config, {"--terminal", "--all"});
  ASSERT_TRUE(p.ready()) << p.err();
  post_repeats();
  // The expected numbers are those posted: 3, 2 and 2. Output only grows, so a count that has gone
  // past its number never matches again.
  const bool all = p.wait_for([](const std::string& out) {
    return count(out, header("com.example.Iface.Changed", "/com/example/A")) == 3 &&
           count(out, header("com.example.Iface.Changed", "/com/example/B")) == 2 &&
           count(out, header("no object name", "(null)")) == 2 &&
           out.find("com.example.pellock.Sentinel.Done") != std::string::npos;
  });
  EXPECT_TRUE(all) << p.out();
}

TEST(Terminal, ExactEntryText) {
  REQUIRE_SESSION();
  TempConfig config;
  Pellock p(config, {"--terminal"});
  ASSERT_TRUE(p.ready()) << p.err();
  emit("/com/example/Obj", "com.example.Iface.Changed",
       {"'hello world'", "42", "@as ['a', 'b c']", "{'k': <true>}"});
  // This name is not a valid D-Bus interface name, so only an envelope, which carries the name as
  // a string argument, can deliver it.
  envelope("com.example.odd-name!", "the object", "{'count': <int64 7>, 'who': <'me'>}");
  // The pattern is needed for the sender alone: gdbus gets a new unique name such as :1.42 for
  // each connection. In the nested collections "b c" is quoted for its space while a is not, and
  // true is printed as 1.
  const std::regex signal_entry(
      "name: com\\.example\\.Iface\\.Changed\n"
      "object: /com/example/Obj\n"
      "userInfo: \\{\n"
      "    arguments =     \\(\n"
      "        \"hello world\",\n"
      "        42,\n"
      "                \\(\n"
      "            a,\n"
      "            \"b c\"\n"
      "        \\),\n"
      "                \\{\n"
      "            k = 1;\n"
      "        \\}\n"
      "    \\);\n"
      "    sender = \":1\\.[0-9]+\";\n"
      "\\}\n\n--\n\n");
  // An envelope's userInfo is its own dictionary, with no arguments or sender entry around it, so
  // the whole text is known in advance and a plain search will do.
  const std::string envelope_entry =
      "name: com.example.odd-name!\n"
      "object: the object\n"
      "userInfo: {\n"
      "    count = 7;\n"
      "    who = me;\n"
      "}\n\n--\n\n";
  EXPECT_TRUE(p.wait_for([&](const std::string& out) {
    return out.find(envelope_entry) != std::string::npos && std::regex_search(out, signal_entry);
  })) << p.out();
}

TEST(Terminal, UserDefaultTurnsRepeatsOn) {
  REQUIRE_SESSION();
  TempConfig config;
  {
    // The first run stores the setting and ends on its own. The last run gets the same directory
    // but no --all, so only the stored value can make it show repeats.
    Pellock set(config, {"--set-dont-print-same", "false"});
    EXPECT_EQ(set.wait_exit(), 0) << set.err();
  }
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents((config.dir() + "/pellock/defaults.ini").c_str(), &text, nullptr,
                                  nullptr));
  EXPECT_NE(std::string(text).find("dontPrintSameNotification=false"), std::string::npos);
  g_free(text);
  {
    // A value that is not understood ends the program with status 2. It must also leave the stored
    // false alone, or the three entries awaited at the end would not appear.
    Pellock bad(config, {"--set-dont-print-same", "perhaps"});
    EXPECT_EQ(bad.wait_exit(), 2);
  }

  Pellock p(config, {"--terminal"});
  ASSERT_TRUE(p.ready()) << p.err();
  post_repeats();
  EXPECT_TRUE(p.wait_for([](const std::string& out) {
    return count(out, header("com.example.Iface.Changed", "/com/example/A")) == 3;
  })) << p.out();
}

TEST(Terminal, HostileSignalsNeitherCrashNorStall) {
  REQUIRE_SESSION();
  TempConfig config;
  Pellock p(config, {"--terminal", "--all"});
  ASSERT_TRUE(p.ready()) << p.err();
  std::string deep = "1";
  // Thirty arrays inside one another, close to the limit of 32 nested arrays that D-Bus sets for a
  // signature.
  for (int i = 0; i < 30; ++i) deep = "[" + deep + "]";
  std::string wide = "[";
  // 0 to 4999 and the closing 0 make 5001 elements, so the "... (4001 more)" expected below means
  // that 1000 of them were printed.
  for (int i = 0; i < 5000; ++i) wide += std::to_string(i) + ",";
  wide += "0]";
  emit("/h", "com.example.Hostile.Deep", {deep});
  emit("/h", "com.example.Hostile.Wide", {wide});
  emit("/h", "com.example.Hostile.Text", {"'quote \" back \\\\ nl \\n bell \\u0007'"});
  emit("/h", "com.example.Hostile.Bytes", {"@ay [0, 1, 2, 255]"});
  // The envelope's interface with another signature is a plain signal, not an envelope.
  emit(kEnvelopePath, std::string(kEnvelopeInterface) + "." + kEnvelopeMember, {"42", "'x'"});
  emit("/sentinel", "com.example.pellock.Sentinel.Done");
  ASSERT_TRUE(p.wait_for_text("com.example.pellock.Sentinel.Done")) << p.err();
  EXPECT_NE(p.out().find("... (4001 more)"), std::string::npos);
  EXPECT_NE(p.out().find("\"quote \\\" back \\\\ nl \\n bell \\U0007\""), std::string::npos);
  EXPECT_NE(p.out().find("<000102ff>"), std::string::npos);
  // The name is spelled out while emit used the constants, so a change to kEnvelopeInterface or
  // kEnvelopeMember shows up here.
  EXPECT_NE(p.out().find(header("org.lumetto.DistributedNotification.Posted", kEnvelopePath)),
            std::string::npos);
}

TEST(Terminal, ReaderGoingAwayEndsQuietly) {
  REQUIRE_SESSION();
  TempConfig config;
  Pellock p(config, {"--terminal", "--all"});
  ASSERT_TRUE(p.ready()) << p.err();
  p.close_stdout();
  // The program can notice that its reader has gone only when it writes, so it needs something to
  // print.
  emit("/gone", "com.example.pellock.Reader.Gone");
  // wait_exit returns -1 for a process ended by a signal, so 0 also rules out death by SIGPIPE.
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_EQ(p.err(), "");
}

// ---- the window, in this process ----

// Pumps the default main context until `done`, or the patience runs out.
bool pump_until(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + kPatienceUs;
  // A tick so the blocking iteration wakes up to look at the clock.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  // The callback always asks to continue, so the source stays in the main context until it is
  // removed here.
  g_source_remove(tick);
  return ok;
}

// The result is UTF-8 and positions in it count bytes, whereas GtkTextIter offsets count
// characters. GTK returns a copy, which has to be freed with g_free.
std::string buffer_text(GtkTextView* view) {
  GtkTextBuffer* b = gtk_text_view_get_buffer(view);
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  char* t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
  std::string out = t;
  g_free(t);
  return out;
}

// Runs the delegate inside the test process, so nothing is dispatched unless the test pumps the
// main context. The delegates are local to the test bodies and are gone before TearDown releases
// the connection.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
    std::string why;
    bus_ = open_session_bus(&why);
    ASSERT_NE(bus_, nullptr) << why;
  }
  void TearDown() override {
    // TearDown runs even when SetUp has skipped or failed, and bus_ may then still be null.
    if (bus_) g_object_unref(bus_);
  }

  // After a round trip on the same connection the bus has applied the match rule.
  void sync_with_bus() {
    // The bus handles one connection's messages in the order they were sent, so the reply to this
    // cheap call proves that an earlier match request is done. The synchronous call does not run
    // the default main context, so signals that have arrived still wait to be pumped.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  GDBusConnection* bus_ = nullptr;
};

TEST_F(Window, ReceivesTheTextInAMonospacedFontAndKeepsTheEndVisible) {
  if (gdbus_path().empty()) GTEST_SKIP() << "gdbus is not installed";
  bool closed = false;
  PellockAppDelegate::Options options;
  // closed is captured by reference, so it is declared before the delegate that may call this.
  options.on_close = [&] { closed = true; };
  PellockAppDelegate delegate(std::move(options));
  gtk_widget_show_all(GTK_WIDGET(delegate.window()));
  // The order counts: this call starts the observing, the round trip makes sure the bus knows of
  // it, and only then may signals be posted.
  delegate.application_did_finish_launching(bus_);
  ASSERT_NE(delegate.checked_dic(), nullptr);
  sync_with_bus();

  emit("/com/example/Win", "com.example.Window.Shown", {"'hi'"});
  emit("/com/example/Win", "com.example.Window.Shown", {"'hi'"});
  envelope("window.without.object", "", "{'n': <1>}");
  // Waits for the last signal posted, so that both copies of the earlier one have had their turn
  // before the count.
  ASSERT_TRUE(pump_until([&] {
    return buffer_text(delegate.text_view()).find("name: window.without.object") !=
           std::string::npos;
  })) << buffer_text(delegate.text_view());
  const std::string text = buffer_text(delegate.text_view());
  EXPECT_EQ(count(text, header("com.example.Window.Shown", "/com/example/Win")), 1u);
  EXPECT_NE(text.find("name: window.without.object\nobject: (null)\nuserInfo: {\n    n = 1;\n}"
                      "\n\n--\n\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(delegate.checked_dic()->contains("com.example.Window.Shown/com/example/Win"));
  EXPECT_TRUE(delegate.checked_dic()->contains("window.without.object"));

  // The entries are drawn in the entry font, and it resolves to a monospaced face.
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(delegate.text_view());
  GtkTextTag* tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "entry");
  ASSERT_NE(tag, nullptr);
  GtkTextIter at;
  // find gives a byte position and GTK expects a character offset; the two agree only as long as
  // the text before it is ASCII.
  gtk_text_buffer_get_iter_at_offset(buffer, &at, static_cast<gint>(text.find("window.without")));
  EXPECT_TRUE(gtk_text_iter_has_tag(&at, tag));
  PangoFontDescription* desc = nullptr;
  g_object_get(tag, "font-desc", &desc, nullptr);
  PangoContext* pango = gtk_widget_get_pango_context(GTK_WIDGET(delegate.text_view()));
  // The tag's description says only which font is wanted. Loading it and describing the result
  // gives the face Pango really picks on this machine, which may be a substitute.
  PangoFont* font = pango_context_load_font(pango, desc);
  ASSERT_NE(font, nullptr);
  PangoFontDescription* real = pango_font_describe(font);
  const std::string family = pango_font_description_get_family(real);
  PangoFontFamily** families = nullptr;
  int n = 0;
  bool monospace = false;
  // The array is allocated for the caller and freed below, but the families in it belong to Pango.
  // A family that is not in the list leaves monospace false and fails the test.
  pango_context_list_families(pango, &families, &n);
  for (int i = 0; i < n; ++i) {
    if (family == pango_font_family_get_name(families[i]))
      monospace = pango_font_family_is_monospace(families[i]);
  }
  EXPECT_TRUE(monospace) << family << " from " << delegate.font();
  // The size is checked only where Monaco is really in use. Pango keeps sizes in units of
  // 1/PANGO_SCALE point, so 13 points are 13 * PANGO_SCALE.
  if (family == "Monaco") {
    EXPECT_EQ(pango_font_description_get_size(desc), 13 * PANGO_SCALE);
  }
  g_free(families);
  pango_font_description_free(real);
  pango_font_description_free(desc);
  g_object_unref(font);

  // Far more text than fits: the view follows the end.
  for (int i = 0; i < 300; ++i) delegate.append_text("line " + std::to_string(i) + "\n");
  GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(delegate.text_view()));
  // The adjustment follows the text only after layout has run, so this has to be awaited. Value
  // plus page size is the lower edge of the visible part. The text must be more than two pages
  // high, or its end would show without any scrolling; one unit is allowed for rounding.
  EXPECT_TRUE(pump_until([&] {
    const double bottom = gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v);
    return gtk_adjustment_get_upper(v) > 2 * gtk_adjustment_get_page_size(v) &&
           bottom >= gtk_adjustment_get_upper(v) - 1;
  })) << gtk_adjustment_get_value(v)
      << " + " << gtk_adjustment_get_page_size(v) << " of " << gtk_adjustment_get_upper(v);

  // Closing the window ends observing: later signals are harmless.
  gtk_widget_destroy(GTK_WIDGET(delegate.window()));
  EXPECT_TRUE(closed);
  EXPECT_EQ(delegate.window(), nullptr);
  emit("/after", "com.example.Window.AfterClose");
  // The round trip gives a signal that was still subscribed time to arrive. The loop then
  // dispatches whatever is pending without blocking, so a callback that still used the destroyed
  // widgets would run here.
  sync_with_bus();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST_F(Window, TextStaysWithinItsBound) {
  PellockAppDelegate::Options options;
  options.max_text_bytes = 4096;
  PellockAppDelegate delegate(std::move(options));
  std::vector<std::string> sent;
  // An entry takes 17 bytes plus its digits, so all 500 make 10 * 18 + 90 * 19 + 400 * 20 = 9890
  // bytes, more than twice the bound. The multi-byte characters would expose a cut inside a code
  // point.
  for (int i = 0; i < 500; ++i) {
    sent.push_back("entry " + std::to_string(i) + " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
    delegate.append_text(sent.back());
  }
  const std::string text = buffer_text(delegate.text_view());
  EXPECT_LE(text.size(), 4096u);
  ASSERT_EQ(text.rfind("pellock: dropped the ", 0), 0u) << text.substr(0, 100);
  // Text is dropped many times during the loop, but the notices must not pile up: a new one takes
  // the place of the old.
  EXPECT_EQ(count(text, "pellock: dropped"), 1u);
  // After the notice come exactly the newest entries, none of them cut.
  const std::size_t rest = text.find("\n\n--\n\n") + 6;
  ASSERT_EQ(text.compare(rest, 6, "entry "), 0) << text.substr(0, 200);
  std::string newest;
  // stoul stops at the space after the number, so "entry 312 ..." would start the comparison at
  // 312 and run to the last entry sent.
  for (std::size_t i = std::stoul(text.substr(rest + 6)); i < sent.size(); ++i) newest += sent[i];
  EXPECT_EQ(text.substr(rest), newest);
}

}  // namespace
}  // namespace pellock
