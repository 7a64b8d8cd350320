/*
 * Reads and stores one boolean user default in a small key file. Reading goes from slurp through
 * parse to a result that holds the value, a warning, or neither when nothing was stored. Writing
 * loads the file the same way, changes the one key, and swaps in a temporary file by renaming it.
 * The helpers report trouble as text, and errno has to be read before another call overwrites it.
 */
#include "core/defaults.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pellock {

namespace {

// A real defaults file is a few lines; anything bigger is not ours to parse.
constexpr off_t kMaxFileBytes = 64 * 1024;

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Reads a regular file without blocking on a FIFO or device someone left at the path.
std::optional<std::string> slurp(const std::string& path, std::string* problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file is ordinary: it gives no data and no problem.
    if (errno != ENOENT) *problem = errno_text(path);
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> out;
  if (fstat(fd, &st) != 0) {
    *problem = errno_text(path);
  } else if (!S_ISREG(st.st_mode)) {
    *problem = path + ": not a regular file";
  } else if (st.st_size > kMaxFileBytes) {
    *problem = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    // One byte beyond the limit shows a file that grew after the size check: 65536 bytes read are
    // accepted, 65537 refused.
    std::string data(static_cast<std::size_t>(kMaxFileBytes) + 1, '\0');
    std::size_t used = 0;
    while (used < data.size()) {
      const ssize_t got = read(fd, data.data() + used, data.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *problem = errno_text(path);
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    // An empty problem is what tells end of file from a read error here, so callers must pass in
    // an empty string.
    if (problem->empty() && used > static_cast<std::size_t>(kMaxFileBytes)) {
      *problem = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
    } else if (problem->empty()) {
      data.resize(used);
      out = std::move(data);
    }
  }
  close(fd);
  return out;
}

KeyFile parse(const std::string& path, const std::string& data, std::string* problem) {
  KeyFile kf(g_key_file_new());
  GError* err = nullptr;
  // Comments are kept so that a later write puts them back.
  if (!g_key_file_load_from_data(kf.get(), data.data(), data.size(), G_KEY_FILE_KEEP_COMMENTS,
                                 &err)) {
    *problem = path + ": " + err->message;
    g_error_free(err);
    return nullptr;
  }
  return kf;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // A write may take only part: after 100 of 300 bytes, the loop goes on with the remaining 200.
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

std::string defaults_path(const char* xdg_config_home, const char* home) {
  std::string base;
  // Only an absolute path counts: "/cfg" gives /cfg/pellock/defaults.ini, while a relative or
  // unset value falls back to .config under the home folder.
  if (xdg_config_home && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else {
    base = (home && *home) ? home : g_get_home_dir();
    base += "/.config";
  }
  return base + "/pellock/defaults.ini";
}

std::string defaults_path_from_environment() {
  return defaults_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

DefaultsRead read_defaults(const std::string& path) {
  DefaultsRead result;
  const std::optional<std::string> data = slurp(path, &result.warning);
  if (!data) return result;
  KeyFile kf = parse(path, *data, &result.warning);
  if (!kf) return result;
  if (!g_key_file_has_key(kf.get(), kDefaultsGroup, kDontPrintSameNotification, nullptr)) {
    return result;
  }
  GError* err = nullptr;
  const gboolean value =
      g_key_file_get_boolean(kf.get(), kDefaultsGroup, kDontPrintSameNotification, &err);
  // FALSE comes back both for a stored false and for a bad value; err tells them apart.
  if (err) {
    result.warning = path + ": " + err->message;
    g_error_free(err);
    return result;
  }
  result.dont_print_same_notification = value != FALSE;
  return result;
}

bool write_dont_print_same_notification(const std::string& path, bool value, std::string* error) {
  // Keep the rest of a file we can read; a broken one is replaced rather than left to fail.
  std::string problem;
  KeyFile kf;
  if (const std::optional<std::string> data = slurp(path, &problem))
    kf = parse(path, *data, &problem);
  if (!kf) kf.reset(g_key_file_new());
  g_key_file_set_boolean(kf.get(), kDefaultsGroup, kDontPrintSameNotification, value);
  gsize size = 0;
  const std::unique_ptr<char, decltype(&g_free)> text(g_key_file_to_data(kf.get(), &size, nullptr),
                                                      &g_free);

  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    *error = errno_text(dir);
    return false;
  }
  // Placed in the same folder, the temporary file shares a file system with the target, which
  // rename needs to replace it in one step.
  std::string tmp = path + ".XXXXXX";
  const int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno_text(tmp);
    return false;
  }
  // Synced before the rename so that a crash does not leave the final name on incomplete data.
  bool ok = write_all(fd, text.get(), size) && fsync(fd) == 0;
  if (!ok) *error = errno_text(tmp);
  // The close comes first in the condition so the descriptor is released on failure too; an
  // earlier error message is kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = errno_text(tmp);
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = errno_text(path);
  }
  if (!ok) {
    g_unlink(tmp.c_str());
    return false;
  }
  // The rename is durable only once the folder is synced too.
  if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    // Best effort: the new file is already in place, so a failure here does not change the result.
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace pellock
