// Application entries read through GIO's desktop entry reader; the folders are only
// listed here, so the precedence of folders and the ids are ours to state.

#include "platform/linux/desktop_entries.h"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace lumetto::platform::linux_desktop {

namespace {

// Scans the `applications` folders for entry files and answers lookups by name or by window class
// from the result. find and match go through entries(), which compares the folders' recorded times
// and scans again only on a difference. A scan walks the data folders in order with one shared set
// of seen ids, so an earlier folder's file shadows later ones with the same id. The cache changes
// behind const methods: a reference got from entries() shows other content, and references to its
// elements end, once a later call scans again.
constexpr std::string_view kExtension = ".desktop";

// Folders nested deeper than this are not applications folders any more.
constexpr int kMaxDepth = 8;

bool endsWith(std::string_view s, std::string_view tail) {
  // The length test comes first, as the subtraction would wrap around for a text shorter than the
  // tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string folded(const std::string& s) {
  gchar* f = g_utf8_casefold(s.c_str(), gssize(s.size()));
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string text(const char* s) {
  return s ? s : "";
}

void splitInto(const char* list, std::vector<std::string>& out) {
  std::string s = list;
  std::size_t start = 0;
  // Splits at colons. "/a::b:/c" gives "/a" and "/c": the empty piece fails end > start and "b" is
  // not absolute. A trailing colon leaves start equal to the size, which makes one last empty
  // piece.
  while (start <= s.size()) {
    std::size_t end = s.find(':', start);
    if (end == std::string::npos) end = s.size();
    // Only absolute folders count; a relative one would depend on where we were started.
    if (end > start && s[start] == '/') out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool sameTime(const timespec& a, const timespec& b) {
  // Nanoseconds count too, so two changes within one second can still differ.
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::vector<std::string> xdgDataDirs() {
  std::vector<std::string> dirs;
  const char* home = g_getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated as unset and HOME is tried. If neither is absolute, the
  // list has no user folder.
  if (home && home[0] == '/') {
    dirs.push_back(home);
  } else if (const char* h = g_getenv("HOME"); h && h[0] == '/') {
    dirs.push_back(std::string(h) + "/.local/share");
  }
  const char* system = g_getenv("XDG_DATA_DIRS");
  splitInto(system && *system ? system : "/usr/local/share:/usr/share", dirs);
  return dirs;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path, const std::string& id) {
  // Also refuses entries of other types and those whose TryExec or program is not installed.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (!info) return std::nullopt;
  std::optional<DesktopEntry> entry;
  // A hidden entry gives nothing, while one marked NoDisplay is kept with its flag for the caller
  // to judge.
  if (!g_desktop_app_info_get_is_hidden(info)) {
    entry.emplace();
    entry->id = id;
    entry->path = path;
    entry->name = text(g_app_info_get_name(G_APP_INFO(info)));
    gchar* untranslated = g_desktop_app_info_get_string(info, "Name");
    entry->untranslatedName = text(untranslated);
    g_free(untranslated);
    entry->executable = baseName(text(g_app_info_get_executable(G_APP_INFO(info))));
    entry->startupWMClass = text(g_desktop_app_info_get_startup_wm_class(info));
    entry->noDisplay = g_desktop_app_info_get_nodisplay(info);
  }
  g_object_unref(info);
  return entry;
}

// The environment is read once, here; later changes to the XDG variables do not reach this object.
DesktopEntries::DesktopEntries(std::vector<std::string> dataDirs)
    : dataDirs_(dataDirs.empty() ? xdgDataDirs() : std::move(dataDirs)) {}

const std::vector<DesktopEntry>& DesktopEntries::entries() const {
  refreshIfChanged();
  return entries_;
}

void DesktopEntries::refreshIfChanged() const {
  if (!scanned_ || foldersChanged()) scan();
}

// A folder's time changes when an entry is added, removed or replaced (editors write a
// new file and rename it), so the folders' times are all we look at between scans.
bool DesktopEntries::foldersChanged() const {
  for (const Folder& f : folders_) {
    struct stat st {};
    bool exists = ::stat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Folders that were missing at the scan are compared as well, so one created later triggers a
    // new scan.
    if (exists != f.exists || (exists && !sameTime(st.st_mtim, f.modified))) return true;
  }
  return false;
}

void DesktopEntries::scan() const {
  folders_.clear();
  entries_.clear();
  std::set<std::string> seenIds;
  for (const auto& dir : dataDirs_) {
    std::vector<DesktopEntry> found;
    // Sorted per data folder and not over the whole list, which would lose the precedence: "zoo"
    // from the first folder stays ahead of "abc" from the second.
    scanFolder(dir + "/applications", "", 0, seenIds, found);
    std::sort(found.begin(), found.end(),
              [](const DesktopEntry& a, const DesktopEntry& b) { return a.id < b.id; });
    entries_.insert(entries_.end(), found.begin(), found.end());
  }
  scanned_ = true;
}

// Adds the folder's entries to out and goes down into subfolders, whose names build up the id:
// kde/foo.desktop is scanned with the prefix "kde-" and gets the id "kde-foo".
void DesktopEntries::scanFolder(const std::string& folder, const std::string& idPrefix, int depth,
                                std::set<std::string>& seenIds,
                                std::vector<DesktopEntry>& out) const {
  Folder record{folder};
  struct stat st {};
  // The time is taken before the folder is read, so a file added during the reading leaves a newer
  // time behind and the next check scans again.
  record.exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (record.exists) record.modified = st.st_mtim;
  folders_.push_back(record);
  if (!record.exists) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir has no fixed order, and two files can claim one id: a/b.desktop and a-b.desktop are
  // both "a-b". Sorted, "a" comes first and its file wins at each scan.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = folder + "/" + name;
    // Ids and paths reach scripts as text.
    if (!g_utf8_validate(path.c_str(), gssize(path.size()), nullptr)) continue;
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) continue;
    if (S_ISDIR(entry.st_mode)) {
      // stat follows symbolic links, so the depth limit also ends a loop of linked folders.
      if (depth < kMaxDepth) scanFolder(path, idPrefix + name + "-", depth + 1, seenIds, out);
      continue;
    }
    if (!S_ISREG(entry.st_mode) || !endsWith(name, kExtension)) continue;
    std::string id = idPrefix + name.substr(0, name.size() - kExtension.size());
    // The first folder's file owns the id, also when it hides the application.
    if (!seenIds.insert(id).second) continue;
    if (auto e = readDesktopEntry(path, id)) out.push_back(std::move(*e));
  }
}

std::optional<DesktopEntry> DesktopEntries::find(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  const auto& all = entries();
  if (name[0] == '/') {
    for (const auto& e : all)
      if (e.path == name) return e;
    if (!endsWith(name, kExtension)) return std::nullopt;
    std::string file = baseName(name);
    // A file outside the scanned folders has no known folder prefix, so its bare file name is the
    // id.
    return readDesktopEntry(name, file.substr(0, file.size() - kExtension.size()));
  }
  // The spellings to try, as given first: "Foo.app" gives "Foo.app" and "Foo". A name that is
  // nothing but an extension is not shortened.
  std::vector<std::string> bare{name};
  for (std::string_view ext : {kExtension, std::string_view(".app")})
    if (name.size() > ext.size() && endsWith(name, ext))
      bare.push_back(name.substr(0, name.size() - ext.size()));
  // For each spelling the id beats the name and the name beats the program. Within one step the
  // first entry in precedence order wins.
  auto firstWhere = [&](auto&& same) -> std::optional<DesktopEntry> {
    for (const auto& b : bare) {
      for (const auto& e : all)
        if (same(e.id, b)) return e;
      for (const auto& e : all)
        if (same(e.name, b) || same(e.untranslatedName, b)) return e;
      for (const auto& e : all)
        if (same(e.executable, b)) return e;
    }
    return std::nullopt;
  };
  if (auto e = firstWhere([](const std::string& a, const std::string& b) { return a == b; }))
    return e;
  return firstWhere([](const std::string& a, const std::string& b) {
    return !a.empty() && folded(a) == folded(b);
  });
}

std::optional<DesktopEntry> DesktopEntries::match(
    const std::string& wmClass, const std::string& wmInstance,
    const std::vector<std::string>& programNames) const {
  const auto& all = entries();
  // An empty field matches nothing; otherwise an entry without StartupWMClass would claim a window
  // without a class.
  auto is = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; };
  for (const auto& e : all)
    if (is(e.startupWMClass, wmClass) || is(e.startupWMClass, wmInstance)) return e;
  auto sameFolded = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && folded(a) == folded(b);
  };
  for (const auto& e : all)
    if (sameFolded(e.id, wmClass) || sameFolded(e.id, wmInstance)) return e;
  // The programs form the outer loop, so an earlier program name counts for more than an earlier
  // entry.
  for (const auto& program : programNames)
    for (const auto& e : all)
      if (is(e.executable, program)) return e;
  return std::nullopt;
}

}  // namespace lumetto::platform::linux_desktop
