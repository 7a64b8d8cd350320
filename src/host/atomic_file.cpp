// Atomic writes and file stamps.

#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumetto::host {

// Replaces a file by filling a temporary one and renaming it over the target, and reads back whole
// files and the stamps that identify their state. The rename happens only once write, mode change,
// sync and close have succeeded; otherwise the temporary file is removed and the target stays
// untouched.
static bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view contents,
                         std::optional<mode_t> mode) {
  struct stat st {};
  mode_t finalMode = 0644;
  if (mode) {
    finalMode = *mode;
  } else if (::stat(path.c_str(), &st) == 0) {
    finalMode = st.st_mode & 07777;
  }
  std::string tmpl = path + ".XXXXXX";
  // mkstemp replaces the X's in place, so tmpl now holds the real name.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  // mkstemp creates the file private to its owner, so the final mode must be set here.
  bool ok = writeAll(fd, contents) && ::fchmod(fd, finalMode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  // A failure from here on does not change the result, since the new contents are already in
  // place.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  s.size = (long long)st.st_size;
  s.inode = (unsigned long long)st.st_ino;
  return s;
}

}  // namespace lumetto::host
