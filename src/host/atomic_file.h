// Files the runtime writes for itself: a temporary file in the same folder, synced, then
// renamed over the old one, so a crash leaves either the old or the new contents.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace lumetto::host {

// `mode` absent: keep the existing file's mode, or 0644 for a new file.
bool writeFileAtomically(const std::string& path, std::string_view contents,
                         std::optional<mode_t> mode = std::nullopt);
std::optional<std::string> readWholeFile(const std::string& path);

// What tells a file changed under us: modification time, size and inode.
struct FileStamp {
  long long mtimeNs = 0;
  long long size = 0;
  unsigned long long inode = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::string& path);

}  // namespace lumetto::host
