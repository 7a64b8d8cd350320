// Path texts taken apart and put together, with the platform's rules for slashes,
// extensions and the home folder. Pure text work, except where a name says it resolves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetto::text {

std::string homeFolder();

// "/" runs become one "/", a trailing "/" goes (except for "/" itself).
std::string cleanedPath(std::string_view path);
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
// Nothing for the empty path or a path that ends in "/" only, which have no name to extend.
std::optional<std::string> stringByAppendingPathExtension(std::string_view path,
                                                          std::string_view extension);
// "~" and "~/..." become the home folder, "~name/..." that user's home folder.
std::string stringByExpandingTildeInPath(std::string_view path);
std::string stringByAbbreviatingWithTildeInPath(std::string_view path);
bool isAbsolutePath(std::string_view path);
// Expands "~", drops "." and empty components, resolves ".." of absolute paths.
std::string stringByStandardizingPath(std::string_view path);
// Standardizes and, for an absolute path, follows the symbolic links that exist.
std::string stringByResolvingSymlinksInPath(std::string_view path);
// The absolute form of a path against the current folder.
std::string absolutePath(std::string_view path);
// "file://" and the absolute path with its special characters escaped; a folder ends in
// "/". Nothing for the empty path.
std::optional<std::string> fileURLString(std::string_view path);

}  // namespace lumetto::text
