// The real download path against a tiny HTTP server on the loopback interface: bodies,
// error statuses, the size cap and redirects that leave the web.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "text/download.h"

namespace lumetto {
namespace {

// Answers each connection with the one canned response, until stopped.
class LoopbackServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back for url().
  // Listening starts before the thread does, so a client that connects at once waits in the queue
  // and isn't refused.
  explicit LoopbackServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes the blocked accept(), which then fails and lets serve() return;
  // without that, join() could wait forever.
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/doc") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    for (;;) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[4096];
      std::string request;
      // A request may arrive in pieces, so reading goes on to the blank line that ends its
      // headers, or until the client closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Each extra header line must bring its own line ending, because the blank line before the body
// follows directly.
std::string response(const std::string& status, const std::string& body,
                     const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// An empty body with status 200 is an empty text, which differs from the nullopt of a failure. The
// redirect must not be followed to a local file.
TEST(Download, AnswersTheBodyOfASuccessfulResponseOnly) {
  struct Case {
    std::string response;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {response("200 OK", "{\"a\":1}"), "{\"a\":1}"},
      {response("200 OK", ""), ""},
      {response("404 Not Found", "{\"error\":1}"), std::nullopt},
      {response("500 Internal Server Error", "x"), std::nullopt},
      {response("302 Found", "", "Location: file:///etc/passwd\r\n"), std::nullopt},
      {response("200 OK", std::string(2048, 'x')), std::nullopt},  // over the cap below
  };
  text::DownloadLimits limits;
  // The last case sends 2048 bytes, twice this cap.
  limits.maxBytes = 1024;
  for (const Case& c : cases) {
    LoopbackServer server(c.response);
    EXPECT_EQ(text::downloadDocument(server.url(), limits), c.expected) << c.response.substr(0, 40);
  }
}

TEST(Download, RefusesSchemesOtherThanTheWeb) {
  // Refused before any connection is tried.
  EXPECT_FALSE(text::downloadDocument("file:///etc/passwd"));
  // Starts with "http" but is no web address, so testing for that prefix alone would let it
  // through.
  EXPECT_FALSE(text::downloadDocument("httpfoo"));
  EXPECT_FALSE(text::downloadDocument("ftp://127.0.0.1/x"));
}

}  // namespace
}  // namespace lumetto
