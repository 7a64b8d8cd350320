// Fetching a document for the parsers: http and https only, certificates verified, with a
// time limit and a size cap, since the wait blocks the whole runtime.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumetto::text {

struct DownloadLimits {
  long timeoutSeconds = 20;
  long connectTimeoutSeconds = 10;
  std::size_t maxBytes = 32u << 20;
  long maxRedirects = 5;
};

// The body of a successful response, or nothing (bad scheme, network or TLS failure, an
// HTTP error status, too large, too slow).
std::optional<std::string> downloadDocument(const std::string& url, DownloadLimits limits = {});

// How the text commands fetch a document; tests put a fake in its place.
using Downloader = std::function<std::optional<std::string>(const std::string& url)>;

}  // namespace lumetto::text
