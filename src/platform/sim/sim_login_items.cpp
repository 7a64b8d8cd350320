// XDG autostart entries for login items, written atomically.

#include "platform/sim/sim_login_items.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "host/atomic_file.h"

namespace lumetto::platform::sim {

namespace fs = std::filesystem;

namespace {

// This key marks an entry as ours and holds the bundle path. Entries without it are passed over by
// forEachEntry(), so remove() never deletes them.
constexpr char kBundleKey[] = "X-Lumetto-Bundle=";
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

std::string selfExecutable() {
  char buf[PATH_MAX];
  // readlink() adds no terminating null, so the string is built from the returned length. If the
  // link cannot be read, the bare program name is used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string("lumetto");
}

// A file name that stays the same for one bundle path and differs between applets that
// share a name.
std::string entryFileName(const std::string& bundlePath) {
  std::string name = fs::path(bundlePath).filename().string();
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
    name.resize(name.size() - 4);
  std::string safe;
  // Each byte outside the plain set becomes one underscore, so "My Clock" gives "My_Clock" and a
  // two-byte UTF-8 character gives two underscores.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  // With this cap the whole file name is at most 89 bytes: 8 + 64 + 1 + 8 + 8.
  if (safe.size() > 64) safe.resize(64);
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : bundlePath) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // Only the first 8 of the 16 hash digits go into the name. Finding an entry again does not
  // depend on it, as contains() and remove() compare the bundle path stored inside the file.
  return "lumetto-" + safe + "-" + std::string(hex, 8) + ".desktop";
}

// The bundle an entry of ours starts, unless the entry is hidden (the user's way to
// switch an autostart entry off).
std::optional<std::string> bundleOfEntry(const std::string& text) {
  std::optional<std::string> bundle;
  bool hidden = false;
  forEachMainGroupLine(text, [&](const std::string& line) {
    // rfind() from position 0 is a starts-with test. The sizeof includes the terminating null,
    // hence the minus one.
    if (line.rfind(kBundleKey, 0) == 0)
      bundle = unescapeDesktopEntryString(line.substr(sizeof kBundleKey - 1));
    if (line == "Hidden=true") hidden = true;
  });
  // Checked after all lines, so the position of Hidden in the group does not matter. A hidden
  // entry counts as absent: contains() answers false for it and remove() leaves it alone.
  if (hidden) return std::nullopt;
  return bundle;
}

template <class F>
void forEachEntry(const std::string& folder, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A missing or unreadable folder sets the error code and the loop does not run, which callers
  // see as no entries.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".desktop") continue;
    std::error_code sec;
    // The size is checked before reading, so an oversized file is never loaded. A failed size
    // query skips the file too.
    if (!it->is_regular_file(sec) || it->file_size(sec) > kMaxEntryBytes || sec) continue;
    auto text = host::readWholeFile(p.string());
    if (!text) continue;
    if (auto bundle = bundleOfEntry(*text)) f(p, *bundle);
  }
}

}  // namespace

std::string escapeDesktopEntryString(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a leading space needs the escape, since readers drop blanks after the equals sign.
        // " a b" becomes "\sa b".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeDesktopEntryString(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps both its characters, so nothing of the value is lost.
        out += '\\', out += c;
    }
  }
  return out;
}

void forEachMainGroupLine(const std::string& text,
                          const std::function<void(const std::string& line)>& line) {
  bool inMainGroup = false;
  std::size_t pos = 0;
  // The comparison includes the end of the text, so a last line without a line end is delivered
  // too. Text that ends in a newline yields one more, empty line, which callbacks must accept.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string current = text.substr(pos, end - pos);
    pos = end + 1;
    if (!current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty() && current[0] == '[') {
      // Any other group header switches delivery off, and lines before the first header are
      // skipped.
      inMainGroup = current == "[Desktop Entry]";
      continue;
    }
    if (inMainGroup) line(current);
  }
}

// For example, a$b% becomes "a\$b%%", with the quotes as part of the result.
std::string quoteExecArgument(const std::string& argument) {
  // Always quoted, so no reserved character is ever read as the shell would; inside the
  // quotes only these four need a backslash. A percent sign is a field code unless doubled.
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

XdgAutostartLoginItems::XdgAutostartLoginItems(std::string executable)
    : executable_(executable.empty() ? selfExecutable() : std::move(executable)) {}

// Only absolute paths count, so an empty or relative XDG_CONFIG_HOME falls through to HOME. The
// variables are read on each call, so a change takes effect at once.
std::optional<std::string> XdgAutostartLoginItems::autostartFolder() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    return std::string(x) + "/autostart";
  if (const char* h = std::getenv("HOME"); h && *h == '/')
    return std::string(h) + "/.config/autostart";
  return std::nullopt;
}

std::string XdgAutostartLoginItems::desktopEntry(const std::string& bundlePath,
                                                 const std::string& displayName) const {
  // Exec is quoted first and then escaped as a string, the order in which readers undo it.
  std::string exec = quoteExecArgument(executable_) + " run " + quoteExecArgument(bundlePath);
  // A dollar sign in the path becomes \$ by quoting and \\$ by escaping in Exec. The bundle key's
  // value is only escaped, so unescaping it gives back the exact path that contains() compares.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escapeDesktopEntryString(displayName) +
         "\n"
         "Exec=" +
         escapeDesktopEntryString(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n" +
         kBundleKey + escapeDesktopEntryString(bundlePath) + "\n";
}

// Paths are compared as plain strings, so another spelling of the same bundle path is a different
// item.
bool XdgAutostartLoginItems::contains(const std::string& bundlePath) {
  auto folder = autostartFolder();
  if (!folder) return false;
  bool found = false;
  forEachEntry(*folder, [&](const fs::path&, const std::string& bundle) {
    found = found || bundle == bundlePath;
  });
  return found;
}

bool XdgAutostartLoginItems::add(const std::string& bundlePath, const std::string& displayName) {
  auto folder = autostartFolder();
  if (!folder) return false;
  // An entry already present is kept as it is, even if the display name or executable would now
  // differ.
  if (contains(bundlePath)) return true;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  // The error code is tested rather than the return value, because create_directories() also
  // returns false when the folder already exists.
  if (ec) return false;
  return host::writeFileAtomically(*folder + "/" + entryFileName(bundlePath),
                                   desktopEntry(bundlePath, displayName), 0644);
}

// Having no matching entry is a success; only an unknown folder or a failed deletion answers
// false. The walk goes on after a failure, so every matching entry is tried.
bool XdgAutostartLoginItems::remove(const std::string& bundlePath) {
  auto folder = autostartFolder();
  if (!folder) return false;
  bool ok = true;
  forEachEntry(*folder, [&](const fs::path& p, const std::string& bundle) {
    std::error_code ec;
    if (bundle == bundlePath && !fs::remove(p, ec)) ok = false;
  });
  return ok;
}

}  // namespace lumetto::platform::sim
