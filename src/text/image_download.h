// Downloads an image body over http or https: certificates checked, a few redirects at
// most (and only to http or https), a time limit and a size cap. Failure is silent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lumetto::text {

inline constexpr long kImageDownloadTimeoutSeconds = 10;
inline constexpr std::size_t kImageDownloadMaxBytes = 16u << 20;
inline constexpr long kImageDownloadMaxRedirects = 5;

std::optional<std::string> downloadImageData(const std::string& url);

}  // namespace lumetto::text
