// The image downloader against a small HTTP server on the loopback interface.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "text/image_download.h"

namespace lumetto::text {
namespace {

// Answers each request with the canned response for its path; closes after each one.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> responses)
      : responses_(std::move(responses)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, which makes `bind` pick a free one, so test runs side by
    // side do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port that was picked is known only after `bind`; `url()` builds its addresses from it.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    // The thread starts last because `serve()` uses the listening socket and the responses from
    // its first step.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The flag is set before the shutdown, which wakes an `accept` that is waiting and makes it
    // fail. The join must finish before the members go, since `serve()` still reads them.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // The headers may arrive in pieces, so reading goes on until the blank line that ends them.
      // A client that hangs up early leaves the loop through `recv`.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      // For "GET /a.png HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
      // 4 on. A request without a space gives an empty path and the 404.
      auto sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = responses_.find(path);
      std::string response = it != responses_.end()
                                 ? it->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      std::size_t sent = 0;
      while (sent < response.size()) {
        // One call may send only part of a large body, hence the loop. A client may also hang up
        // before the end; without MSG_NOSIGNAL the resulting SIGPIPE would kill the whole test
        // program.
        ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
      }
      ::close(c);
    }
  }

  std::map<std::string, std::string> responses_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor's thread and read by the serving one, so it is atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Without the length only the closing of the connection marks the end of the body, so a client
// cannot tell the size beforehand and has to count what arrives.
std::string ok(const std::string& body, bool withLength = true) {
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

std::string redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(ImageDownload, FollowsAFewRedirectsAndRefusesTheRest) {
  // One byte past the cap is the smallest body that must be refused.
  std::string big(kImageDownloadMaxBytes + 1, 'x');
  LoopbackServer server({
      {"/a.png", ok("PNGDATA")},
      {"/hop", redirect("/a.png")},
      {"/loop", redirect("/loop")},
      {"/to-file", redirect("file:///etc/hostname")},
      {"/big", ok(big)},
      {"/big-unannounced", ok(big, false)},
      {"/error", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail"},
  });
  EXPECT_EQ(downloadImageData(server.url("/a.png")), "PNGDATA");
  EXPECT_EQ(downloadImageData(server.url("/hop")), "PNGDATA");
  struct Row {
    const char* path;
    const char* why;
  } refused[] = {
      {"/loop", "endless redirects"}, {"/to-file", "a redirect away from http"},
      {"/big", "over the size cap"},  {"/big-unannounced", "over the size cap, without a length"},
      {"/error", "an error status"},  {"/missing", "not found"}};
  for (const auto& row : refused)
    EXPECT_EQ(downloadImageData(server.url(row.path)), std::nullopt) << row.why;
  EXPECT_EQ(downloadImageData("ftp://127.0.0.1/a.png"), std::nullopt);
}

}  // namespace
}  // namespace lumetto::text
