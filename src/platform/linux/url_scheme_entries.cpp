// The desktop entries that register applets' URL schemes, written atomically.

#include "platform/linux/url_scheme_entries.h"

#include <gio/gio.h>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "host/atomic_file.h"
#include "platform/sim/sim_login_items.h"

namespace lumetto::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

// Writes, removes and looks up one desktop entry per applet in the user's applications folder, so
// that the desktop can hand an applet's URLs to this program. update compares the text it would
// write with the file on disk and acts only on a difference; applicationForScheme goes the other
// way, scanning the entries for the bundle that claims a scheme. Both rest on the bundle key,
// which marks an entry as belonging to an applet. Schemes are lower-cased when written and types
// are lower-cased when read, so the lookup compares like with like.
constexpr char kBundleKey[] = "X-Lumetto-Bundle=";
constexpr char kMimeKey[] = "MimeType=";
constexpr char kHandlerPrefix[] = "x-scheme-handler/";
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;
constexpr std::size_t kMaxSchemeLength = 64;

// ASCII only and independent of the locale, unlike std::tolower.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

struct EntryFields {
  // Empty when the entry has no bundle key; update and applicationForScheme then treat it as not
  // belonging to an applet.
  std::optional<std::string> bundle;
  std::vector<std::string> mimeTypes;
  bool hidden = false;
};

// Collects only the keys this code needs from the main group. If the bundle key is repeated the
// last one wins, while MIME types add up over all their lines.
EntryFields readEntry(const std::string& text) {
  EntryFields out;
  sim::forEachMainGroupLine(text, [&](const std::string& line) {
    if (line.rfind(kBundleKey, 0) == 0)
      out.bundle = sim::unescapeDesktopEntryString(line.substr(sizeof kBundleKey - 1));
    else if (line.rfind(kMimeKey, 0) == 0) {
      std::string list = line.substr(sizeof kMimeKey - 1);
      std::size_t start = 0;
      while (start < list.size()) {
        // Empty parts are skipped and the final semicolon is optional: "a;;b" gives a and b.
        std::size_t semi = list.find(';', start);
        if (semi == std::string::npos) semi = list.size();
        if (semi > start) out.mimeTypes.push_back(list.substr(start, semi - start));
        start = semi + 1;
      }
    } else if (line == "Hidden=true") {
      out.hidden = true;
    }
  });
  return out;
}

// Refreshes the desktop's MIME cache for the folder. It is best effort: a missing tool or a failed
// start is ignored, and the caller's result does not change.
void updateDesktopDatabase(const std::string& folder) {
  gchar* program = g_find_program_in_path("update-desktop-database");
  if (!program) return;
  const gchar* argv[] = {program, folder.c_str(), nullptr};
  // Not waited for; GIO reaps it.
  GSubprocess* p = g_subprocess_newv(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      nullptr);
  if (p) g_object_unref(p);
  g_free(program);
}

}  // namespace

// A letter first, then letters, digits, plus, minus or dot, 64 characters at most: "web+app"
// passes, "1app" does not. The empty case is rejected before scheme[0] is read.
bool isValidURLScheme(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > kMaxSchemeLength) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return false;
  return std::all_of(scheme.begin() + 1, scheme.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// Drops invalid schemes and duplicates that differ only in case, keeping the order of first
// appearance: {"Foo", "foo", "1x"} gives {"foo"}. A stable order matters because update compares
// the entry text byte for byte.
std::vector<std::string> validURLSchemes(const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const std::string& s : schemes) {
    if (!isValidURLScheme(s)) continue;
    std::string l;
    for (char c : s) l += lower(c);
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  }
  return out;
}

std::optional<std::string> urlScheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !isValidURLScheme(url.substr(0, colon)))
    return std::nullopt;
  std::string out;
  for (char c : url.substr(0, colon)) out += lower(c);
  return out;
}

// A relative or empty XDG_DATA_HOME is passed over in favour of HOME, as the base directory
// specification requires absolute paths. With neither usable there is no folder, and update
// reports Failed.
std::optional<std::string> applicationsFolder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    return std::string(x) + "/applications";
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    return std::string(h) + "/.local/share/applications";
  return std::nullopt;
}

std::string selfExecutable() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // The bare name is the fallback when the link cannot be read; the desktop then has to find it
  // through PATH.
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string("lumetto");
}

UrlSchemeEntries::UrlSchemeEntries(std::string executable)
    : executable_(executable.empty() ? selfExecutable() : std::move(executable)) {}

// applicationForScheme selects files by this same prefix and extension, so the two must change
// together.
std::string UrlSchemeEntries::entryFileName(const std::string& name) {
  return "lumetto-" + name + ".desktop";
}

// The output must depend on the arguments and executable_ alone, because update takes identical
// text to mean that nothing changed.
std::string UrlSchemeEntries::desktopEntry(const std::string& bundlePath,
                                           const std::string& displayName,
                                           const std::vector<std::string>& schemes) const {
  // "--" keeps a URL from being read as an option; %u is the one field code we want.
  std::string exec = sim::quoteExecArgument(executable_) + " open --applet " +
                     sim::quoteExecArgument(bundlePath) + " -- %u";
  std::string mime;
  for (const std::string& s : validURLSchemes(schemes)) mime += kHandlerPrefix + s + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         sim::escapeDesktopEntryString(displayName) +
         "\n"
         "Exec=" +
         sim::escapeDesktopEntryString(exec) +
         "\n"
         "MimeType=" +
         mime +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n" +
         kBundleKey + sim::escapeDesktopEntryString(bundlePath) + "\n";
}

// An empty set of valid schemes means the entry should go; otherwise it should exist with exactly
// the generated text. Only Written and Removed mean that the disk changed.
UrlSchemeEntries::Change UrlSchemeEntries::update(const std::string& name,
                                                  const std::string& bundlePath,
                                                  const std::string& displayName,
                                                  const std::vector<std::string>& schemes,
                                                  bool updateDatabase) const {
  auto folder = applicationsFolder();
  if (!folder) return Change::Failed;
  std::string path = *folder + "/" + entryFileName(name);
  auto existing = host::readWholeFile(path);
  Change change;
  if (validURLSchemes(schemes).empty()) {
    // Only an entry of ours for this applet goes; a file the user made stays.
    if (!existing || readEntry(*existing).bundle != bundlePath) return Change::Unchanged;
    std::error_code ec;
    // A false result covers both an error and a file that has vanished since it was read; both
    // count as Failed.
    if (!fs::remove(path, ec)) return Change::Failed;
    change = Change::Removed;
  } else {
    std::string text = desktopEntry(bundlePath, displayName, schemes);
    // Repeating an update with the same arguments neither touches the file nor reruns the database
    // tool.
    if (existing && *existing == text) return Change::Unchanged;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec || !host::writeFileAtomically(path, text, 0644)) return Change::Failed;
    change = Change::Written;
  }
  // Reached only after a write or a removal, since the other outcomes have already returned.
  if (updateDatabase) updateDesktopDatabase(*folder);
  return change;
}

// Expects a lower-case scheme, as urlScheme returns it: `scheme` is compared as given, while the
// types read from the entries are lower-cased.
std::optional<std::string> UrlSchemeEntries::applicationForScheme(const std::string& scheme) {
  auto folder = applicationsFolder();
  if (!folder) return std::nullopt;
  std::string wanted = kHandlerPrefix + scheme;
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec), end;
  // A read error ends the scan, and the entries found so far are still tried. A missing folder
  // leaves the list empty.
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (file.rfind("lumetto-", 0) == 0 && it->path().extension() == ".desktop")
      entries.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the winner predictable when two entries claim a
  // scheme, so lumetto-a.desktop beats lumetto-b.desktop.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries) {
    std::error_code sec;
    // The size is checked before reading, so an oversized file is not loaded; anything but a
    // regular file is skipped too.
    if (!fs::is_regular_file(p, sec) || fs::file_size(p, sec) > kMaxEntryBytes || sec) continue;
    auto text = host::readWholeFile(p.string());
    if (!text) continue;
    EntryFields e = readEntry(*text);
    // Hidden=true means the entry counts as deleted in the desktop entry format.
    if (e.hidden || !e.bundle) continue;
    for (std::string t : e.mimeTypes) {
      std::transform(t.begin(), t.end(), t.begin(), lower);
      if (t == wanted) return e.bundle;
    }
  }
  return std::nullopt;
}

}  // namespace lumetto::platform::linux_desktop
