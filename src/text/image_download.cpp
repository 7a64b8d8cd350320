// The image downloader: the document download with the image limits.

#include "text/image_download.h"

#include "text/download.h"

namespace lumetto::text {

std::optional<std::string> downloadImageData(const std::string& url) {
  DownloadLimits limits;
  limits.timeoutSeconds = kImageDownloadTimeoutSeconds;
  limits.connectTimeoutSeconds = kImageDownloadTimeoutSeconds;
  limits.maxBytes = kImageDownloadMaxBytes;
  limits.maxRedirects = kImageDownloadMaxRedirects;
  return downloadDocument(url, limits);
}

}  // namespace lumetto::text
