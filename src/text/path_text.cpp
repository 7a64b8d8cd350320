// Path texts.
#include "text/path_text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace lumetto::text {
namespace {

// Empty components are skipped, so "/a//b/" gives "a" and "b", and "/" gives none. The views point
// into the caller's text, which must outlive them. A leading "/" leaves no trace here, so callers
// test for it themselves.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

// An empty name means the current user and goes through homeFolder, where HOME comes first. A user
// that cannot be found gives the empty text, on which the tilde expansion leaves its path
// unchanged.
std::string homeOf(std::string_view user) {
  if (user.empty()) return homeFolder();
  std::string name(user);
  // sysconf answers -1 when it knows no limit, hence the fallback size. The strings of the entry
  // live in this buffer, so the folder is copied into the result before it goes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(std::size_t(size > 0 ? size : 16384), '\0');
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error for getpwnam_r: it returns 0 and leaves found null, so both are
  // checked.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

// Where the extension of the last component starts (its "."), or npos. A name that is
// only a leading dot and letters (".profile") has no extension.
std::size_t extensionDot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "archive.tar.gz" answers 11, the last dot. "name." has nothing after its dot and so no
  // extension, which also covers "..".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return std::string_view::npos;
  return dot;
}

}  // namespace

std::string homeFolder() {
  // An unset or empty HOME falls through to the user database, and "/" is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return cleanedPath(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(std::size_t(size > 0 ? size : 16384), '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return cleanedPath(found->pw_dir);
  return "/";
}

std::string cleanedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Only the last character kept is compared, so a run of any length shrinks to one "/", and at
    // most one is left at the end for the step after the loop.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string lastPathComponent(std::string_view path) {
  std::string clean = cleanedPath(path);
  // Cutting after the slash would give the root an empty name; it is its own last component
  // instead.
  if (clean == "/") return clean;
  std::size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string pathExtension(std::string_view path) {
  std::string name = lastPathComponent(path);
  std::size_t dot = extensionDot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  std::string clean = cleanedPath(path);
  if (clean == "/") return clean;
  std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return {};
  // "/a" has its only slash at 0, and cutting there would turn the root into the empty text, which
  // is what a bare "a" answers.
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string stringByDeletingPathExtension(std::string_view path) {
  std::string clean = cleanedPath(path);
  // The dot is sought in the last component only, so "/a.b/c" stays whole. For "/a/b.txt" the name
  // starts at 3 and its dot is at 1, so the cut at 4 leaves "/a/b".
  std::size_t nameStart = clean.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = extensionDot(std::string_view(clean).substr(nameStart));
  if (dot == std::string::npos) return clean;
  return clean.substr(0, nameStart + dot);
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
  // Without this case the added slash would make the relative "b" into the absolute "/b".
  if (path.empty()) return cleanedPath(component);
  if (component.empty()) return cleanedPath(path);
  std::string joined(path);
  joined += '/';
  joined += component;
  return cleanedPath(joined);
}

std::optional<std::string> stringByAppendingPathExtension(std::string_view path,
                                                          std::string_view extension) {
  std::string clean = cleanedPath(path);
  if (clean.empty() || clean == "/") return std::nullopt;
  if (extension.empty()) return clean;
  return clean + "." + std::string(extension);
}

std::string stringByExpandingTildeInPath(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  std::size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4 and the name takes 3 characters; for "~/x" it takes none, which
  // means the current user.
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string home = homeOf(user);
  if (home.empty()) return std::string(path);
  std::string rest =
      slash == std::string_view::npos ? std::string() : std::string(path.substr(slash));
  // Cleaning matters when the home folder is "/": "/" and "/x" join to "//x", which becomes "/x".
  return cleanedPath(home + rest);
}

std::string stringByAbbreviatingWithTildeInPath(std::string_view path) {
  std::string clean = cleanedPath(path);
  std::string home = homeFolder();
  // A home of "/" would otherwise turn the root folder into "~".
  if (home == "/" || home.empty()) return clean;
  if (clean == home) return "~";
  // The character after the home folder must be a slash, or a home of "/Users/ann" would also
  // match "/Users/anna/x".
  if (clean.size() > home.size() && clean.compare(0, home.size(), home) == 0 &&
      clean[home.size()] == '/')
    return "~" + clean.substr(home.size());
  return clean;
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && (path[0] == '/' || path[0] == '~');
}

std::string stringByStandardizingPath(std::string_view path) {
  std::string expanded = stringByExpandingTildeInPath(path);
  const bool absolute = !expanded.empty() && expanded[0] == '/';
  std::vector<std::string_view> kept;
  for (std::string_view c : components(expanded)) {
    if (c == ".") continue;
    // At the root ".." has nothing to drop, so "/../a" is "/a". In a relative path it stays,
    // because the folder it starts from is unknown here: "a/../b" is unchanged.
    if (c == ".." && absolute) {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string stringByResolvingSymlinksInPath(std::string_view path) {
  std::string expanded = stringByExpandingTildeInPath(path);
  // The path is not standardized before its links are followed: a ".." after a link means the
  // parent of the link's target, which dropping components as text would miss.
  if (expanded.empty() || expanded[0] != '/') return stringByStandardizingPath(expanded);
  // The longest leading part that exists is resolved; the rest is kept as written.
  std::vector<std::string_view> parts = components(expanded);
  // The test runs before the decrement, so n goes from all the parts down to 0, where the prefix
  // is "/". For "/a/b/x" with only "/a/b" on disk, n = 3 fails and n = 2 resolves.
  for (std::size_t n = parts.size() + 1; n-- > 0;) {
    std::string prefix = "/";
    for (std::size_t i = 0; i < n; ++i) prefix += (i ? "/" : "") + std::string(parts[i]);
    // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(prefix.c_str(), nullptr), &std::free);
    if (!real) continue;
    std::string out = real.get();
    for (std::size_t i = n; i < parts.size(); ++i)
      out = stringByAppendingPathComponent(out, parts[i]);
    return stringByStandardizingPath(out);
  }
  return stringByStandardizingPath(expanded);
}

std::string absolutePath(std::string_view path) {
  // An absolute path comes back as written, without cleaning. If the current folder cannot be
  // read, a relative path is taken from "/".
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string cwd = "/";
  if (char buffer[PATH_MAX]; getcwd(buffer, sizeof buffer)) cwd = buffer;
  return stringByAppendingPathComponent(cwd, path);
}

std::optional<std::string> fileURLString(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string absolute = absolutePath(path);
  std::string clean = cleanedPath(absolute);
  struct stat st {};
  // stat follows links, so a link to a folder also gets the slash; a path that does not exist gets
  // none. The root already has it.
  if (clean != "/" && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) clean += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : clean) {
    // Unsigned, because a negative char would index kHex out of range below. A space becomes
    // "%20", and each byte of a UTF-8 sequence is escaped on its own.
    auto c = static_cast<unsigned char>(ch);
    // "%" is not among the kept characters, so a file name that contains "%20" is written "%2520"
    // and decodes back to itself.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(char(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lumetto::text
