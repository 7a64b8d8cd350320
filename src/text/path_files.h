// File operations on paths as scripts give them: literal paths (relative to the current
// folder), never overwriting, never following a link out of a folder being removed.
#pragma once

#include <string>
#include <vector>

#include "host/value.h"

namespace lumetto::text {

bool fileExistsAtPath(const std::string& path);
bool directoryExistsAtPath(const std::string& path);
// Fails when the destination exists (also as a dangling link) or the source is missing.
bool moveItemAtPath(const std::string& from, const std::string& to);
bool copyItemAtPath(const std::string& from, const std::string& to);
// Folders with their contents; a link is removed itself, not what it points to.
bool removeItemAtPath(const std::string& path);
// With intermediate folders; an existing folder counts as success.
bool createDirectoryAtPath(const std::string& path);
// Names without an option; full paths filtered by the option's words otherwise. Missing
// value for an unreadable folder without option, the empty list with one.
host::Value contentsOfDirectory(const std::string& path, const std::string& option);
// Each to the desktop's Trash; an item that cannot go there stays where it is.
void recycleItems(const std::vector<std::string>& paths);
// Each copied next to itself as "name copy.ext", "name copy 2.ext"...
void duplicateItems(const std::vector<std::string>& paths);

}  // namespace lumetto::text
