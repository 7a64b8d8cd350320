// Image loading from paths and URLs, application icons, and the display-size fit.

#include "text/image_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "text/image_download.h"

namespace lumetto::text {

namespace {

// Local files are read whole; anything bigger than this is no icon.
constexpr std::uintmax_t kMaxImageFileBytes = 64u << 20;

bool startsWith(const std::string& s, std::string_view prefix) {
  // A string shorter than the prefix compares as unequal, so its length needs no check.
  return s.compare(0, prefix.size(), prefix) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> readImageFile(const std::string& path) {
  // Only regular files: a FIFO or a device would block the main thread or never end.
  std::error_code ec;
  // status follows links, so a link to a regular file is accepted.
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  // The size is checked before anything is read; a file of exactly the limit still passes.
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxImageFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

std::string expandTildeInPath(const std::string& path) {
  // A lone "~" and "~name/..." do not match and come back unchanged, as does the path when HOME is
  // unset or empty.
  if (!startsWith(path, "~/")) return path;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return path;
  std::string h = home;
  // Keeps the join to one slash: "/home/a/" and "~/x" give "/home/a/x".
  if (h.size() > 1 && h.back() == '/') h.pop_back();
  return h + path.substr(1);
}

std::optional<std::string> pathFromFileURL(const std::string& url) {
  if (!startsWith(url, "file:")) return std::nullopt;
  std::string rest = url.substr(5);
  // Cut before the percent decoding, so an escaped "%3F" survives as a question mark in the file
  // name.
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  if (startsWith(rest, "//")) {
    auto slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") return std::nullopt;
    if (slash == std::string::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Two digits must follow the percent sign, so a "%4" at the end fails the whole URL.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space.
    char c = char(hi * 16 + lo);
    // A zero byte would end the path early wherever it is passed on as a C string.
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  return path;
}

ImageHelpers::ImageHelpers(platform::Images& images, const platform::Workspace& workspace)
    : images_(images), workspace_(workspace), fetch_(downloadImageData) {}

std::shared_ptr<platform::Image> ImageHelpers::imageWithPathOrURL(const std::string& pathOrURL) {
  std::string text = expandTildeInPath(pathOrURL);
  std::optional<std::string> data;
  if (startsWith(text, "http:") || startsWith(text, "https:")) {
    // An empty function set through setFetch means no download, and the result is null.
    if (fetch_) data = fetch_(text);
  } else if (startsWith(text, "file:")) {
    if (auto path = pathFromFileURL(text)) data = readImageFile(*path);
  } else if (!text.empty()) {
    data = readImageFile(text);
  }
  // An empty body or file is treated like a failed load and never reaches the decoder.
  if (!data || data->empty()) return nullptr;
  return images_.decode(*data, text);
}

std::shared_ptr<platform::Image> ImageHelpers::iconImageWithPath(
    const std::string& applicationName) {
  std::string name = expandTildeInPath(applicationName);
  auto path = workspace_.fullPathForApplication(name);
  if (!path) return nullptr;
  return images_.iconForFile(*path);
}

// Width is fitted first, then height. An image of 400 by 200 in a box of 100 by 40 becomes 100 by
// 50, then 80 by 40. The second step only makes the width smaller, so the first limit still holds.
void setSizeWithMaxWidth(platform::Image& image, float maxWidth, float maxHeight) {
  double w = image.width, h = image.height;
  if (maxWidth > 0 && w > maxWidth) {
    // The height needs the old width, so it is computed before w changes. The same holds for the
    // width below.
    h = h * maxWidth / w;
    w = maxWidth;
  }
  if (maxHeight > 0 && h > maxHeight) {
    w = w * maxHeight / h;
    h = maxHeight;
  }
  image.width = w;
  image.height = h;
}

}  // namespace lumetto::text
