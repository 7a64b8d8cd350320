// The libcurl download behind the parsers' URL subjects.

#include "text/download.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace lumetto::text {
namespace {

// Shared by downloadDocument and its write callback. It lives on the caller's stack, which is
// enough because the transfer ends before curl_easy_perform returns.
struct Sink {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // Checked before appending, so the body never exceeds the cap; exactly maxBytes still fits. A
  // return value smaller than n makes libcurl fail the transfer.
  if (sink->body.size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> downloadDocument(const std::string& url, DownloadLimits limits) {
  static std::once_flag once;
  // The global setup has to come before the first handle and run once, even with several threads
  // calling.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  CURL* c = curl.get();
  Sink sink;
  sink.maxBytes = limits.maxBytes;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Redirects too stay on the web: no file:, no other scheme a URL text might name.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  // Refuses early when the server announces the size; onData enforces the cap when it does not.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Without this an HTTP error page would come back as the document.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (curl_easy_perform(c) != CURLE_OK || sink.tooLarge) return std::nullopt;
  // A member of a local is not moved implicitly, so the explicit move avoids copying the body.
  return std::move(sink.body);
}

}  // namespace lumetto::text
