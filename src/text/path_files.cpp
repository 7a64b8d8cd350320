// File operations. Failures answer false and leave what was there untouched.
#include "text/path_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "text/path_text.h"
#include "text/regex_cache.h"

namespace lumetto::text {
namespace fs = std::filesystem;
namespace {

// lstat looks at the entry itself, so a link whose target is gone still counts as taken.
// fileExistsAtPath follows links and answers false for it.
bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Deletes the entry `name` of the open folder `dirFd`; a folder is entered only through
// a descriptor opened without following links, so no link swapped in leads outside.
bool removeEntry(int dirFd, const char* name) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A link to a folder is not a folder here, so the link goes and its target stays.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0;
  // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the check above.
  int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it, so fd is closed by hand only when this
  // fails.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names are collected before anything is deleted, because deleting while readdir runs may
  // change what it returns.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool ok = true;
  // The call stands left of the && so that it runs for every name, even after one has failed. The
  // recursion works relative to fd, so the stream is closed only after this loop.
  for (const auto& n : names) ok = removeEntry(fd, n.c_str()) && ok;
  ::closedir(dir);
  return ok && ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// Compares whole components: "/a/bc" is not inside "/a/b". Equal paths count as inside.
bool isInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// A folder copied into itself would never end.
bool copiesIntoItself(const std::string& from, const std::string& to) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of a path that exists and accepts a rest that does
  // not, as a copy's target usually does not. An error answers true, which makes the callers
  // refuse the copy.
  fs::path source = fs::weakly_canonical(absolutePath(from), ec);
  if (ec) return true;
  fs::path target = fs::weakly_canonical(absolutePath(to), ec);
  if (ec) return true;
  return isInside(target, source);
}

// `made` turns true once `to` itself exists by this copy: only then is a failed copy
// ours to clear away.
bool copyTree(const fs::path& from, const fs::path& to, bool& made) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is copied as a link and the walk cannot loop
  // through one.
  fs::file_status st = fs::symlink_status(from, ec);
  if (ec) return false;
  if (fs::is_symlink(st)) {
    fs::copy_symlink(from, to, ec);
    return made = !ec;
  }
  if (fs::is_directory(st)) {
    // create_directory answers false without an error when the folder is already there, so a copy
    // is never merged into an existing one.
    if (!fs::create_directory(to, ec) || ec) return false;
    made = true;
    fs::permissions(to, st.permissions(), ec);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      // Not passed up: once the folder is made, clearing it away takes its contents along.
      bool inner = false;
      if (!copyTree(it->path(), to / it->path().filename(), inner)) return false;
    }
    return !ec;
  }
  // FIFOs, sockets and devices are not copied, and one of them inside a folder fails the whole
  // copy.
  if (!fs::is_regular_file(st)) return false;
  // copy_file without overwrite refuses an existing destination.
  made = fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
  return made;
}

std::string duplicateName(const std::string& path) {
  std::string folder = stringByDeletingLastPathComponent(path);
  std::string name = lastPathComponent(path);
  std::string stem = stringByDeletingPathExtension(name);
  std::string ext = pathExtension(name);
  // For "a.txt" the candidates are "a copy.txt", "a copy 2.txt" and so on up to 9999. If all are
  // taken the answer is empty and duplicateItems skips the item.
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = stem + " copy" + (n > 1 ? " " + std::to_string(n) : "");
    if (!ext.empty()) candidate += "." + ext;
    std::string full =
        folder.empty() ? candidate : stringByAppendingPathComponent(folder, candidate);
    if (!lexists(full)) return full;
  }
  return {};
}

}  // namespace

bool fileExistsAtPath(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool directoryExistsAtPath(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool moveItemAtPath(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || !lexists(from)) return false;
  // RENAME_NOREPLACE refuses an existing destination within the rename itself, leaving no gap
  // between a check and the move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) {
    // Another file system: a copy that never overwrites, then the original goes.
    if (lexists(to) || copiesIntoItself(from, to)) return false;
    bool made = false;
    if (!copyTree(from, to, made)) {
      // made is false when something else already stood at the destination, and that must not be
      // deleted.
      if (made) removeItemAtPath(to);
      return false;
    }
    return removeItemAtPath(from);
  }
  return false;
}

bool copyItemAtPath(const std::string& from, const std::string& to) {
  // The source is checked without following links, so a link with no target can be copied too.
  if (from.empty() || to.empty() || !lexists(from) || lexists(to)) return false;
  if (copiesIntoItself(from, to)) return false;
  bool made = false;
  if (copyTree(from, to, made)) return true;
  if (made) removeItemAtPath(to);
  return false;
}

bool removeItemAtPath(const std::string& path) {
  std::string clean = cleanedPath(path);
  // The root and an empty path are refused, and below so are "." and "..", before anything is
  // opened.
  if (clean.empty() || clean == "/") return false;
  std::string name = lastPathComponent(clean);
  if (name == "." || name == "..") return false;
  std::string parent = stringByDeletingLastPathComponent(clean);
  // A bare name has no parent part and is taken from the current folder.
  if (parent.empty()) parent = ".";
  int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  bool ok = removeEntry(dirFd, name.c_str());
  ::close(dirFd);
  return ok;
}

bool createDirectoryAtPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories reports false for a folder that already exists, so its result is ignored
  // and the folder itself is looked at. An existing folder therefore answers true.
  return !ec && directoryExistsAtPath(path);
}

// Without an option the answer is plain names, or the missing value when the folder cannot be
// read. With one it is full paths, and an unreadable folder gives an empty list.
host::Value contentsOfDirectory(const std::string& path, const std::string& option) {
  const bool filtered = !option.empty();
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder (links are not)
  bool readable = false;
  if (!path.empty()) {
    if (DIR* dir = ::opendir(path.c_str())) {
      readable = true;
      int fd = ::dirfd(dir);
      while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        bool folder =
            ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(std::string(n), folder);
      }
      ::closedir(dir);
    }
  }
  if (!filtered && !readable) return host::Value::missing();
  // The file system's own order differs from disk to disk; names in byte order do not.
  std::sort(entries.begin(), entries.end());
  host::List out;
  if (!filtered) {
    for (auto& [name, folder] : entries) out.emplace_back(name);
    return host::Value(std::move(out));
  }
  const bool skipHidden = findsMatch("(?is)SkipsHiddenFiles", option);
  const bool folderOnly = findsMatch("(?is)(dir|folder)only", option);
  const bool fileOnly = findsMatch("(?is)fileonly", option);
  const std::string base = absolutePath(path);
  for (auto& [name, folder] : entries) {
    if (skipHidden && name[0] == '.') continue;
    // Folders are taken unless "fileonly" is given, and other entries unless only a folder option
    // is given. With both, the files win.
    bool take = folder ? !fileOnly : (fileOnly || !folderOnly);
    if (take) out.emplace_back(stringByAppendingPathComponent(base, name));
  }
  return host::Value(std::move(out));
}

void recycleItems(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path.empty()) continue;
    GFile* file = g_file_new_for_path(path.c_str());
    // g_file_trash moves or fails; it never deletes in place of the Trash.
    GError* error = nullptr;
    // A failure is dropped and the loop goes on with the next path.
    g_file_trash(file, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(file);
  }
}

void duplicateItems(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path.empty() || !lexists(path)) continue;
    std::string target = duplicateName(cleanedPath(path));
    // copyItemAtPath checks the target again, so an entry that appeared since the name was chosen
    // is not overwritten.
    if (!target.empty()) copyItemAtPath(path, target);
  }
}

}  // namespace lumetto::text
