// One instance per applet: a second launch reaches the first through its socket, bad or
// foreign messages are dropped, and the URLs and files that come reach the applet's
// handler from the main loop.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_run_loop.h"
#include "platform/linux/linux_inbound_requests.h"
#include "platform/linux/single_instance.h"
#include "tests/linux/linux_fixtures.h"
#include "tests/support/applet_harness.h"

namespace lumetto::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using lumetto::testing::TempDir;
using Kind = InstanceRequest::Kind;
using Role = SingleInstance::Role;

using testing::ScopedEnv;

// What a client that does not follow the protocol sends: any bytes, then the end.
bool sendRaw(const std::string& socketPath, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array: the address was zeroed, so even a path cut short stays
  // terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  for (std::size_t sent = 0; ok && sent < bytes.size();) {
    // May take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has already
    // closed into a failed send instead of a SIGPIPE that ends the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += std::size_t(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return ok;
}

// Puts a NUL after each field, the last one too: {"a", "b"} becomes the four bytes a, NUL, b, NUL.
// The NUL is added as a char, because the literal "\0" would count as an empty string and add
// nothing.
std::string message(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& f : fields) out += f + '\0';
  return out;
}

// Writes one entry per call. A list of files stays one entry, "files /x /y", so two files in one
// call can be told from two calls.
class Recorder final : public InboundRequestHandler {
 public:
  void openURL(const std::string& url) override { calls.push_back("url " + url); }
  void openFiles(const std::vector<std::string>& paths) override {
    std::string line = "files";
    for (const auto& p : paths) line += " " + p;
    calls.push_back(line);
  }
  void performService(Pasteboard&) override { calls.push_back("service"); }
  std::vector<std::string> calls;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // dir_ is declared before env_ and so exists when its path is read; the variable is in place
  // before SetUp asks for the runtime folder.
  SingleInstanceTest() : env_("XDG_RUNTIME_DIR", dir_.path().string()) {}
  void SetUp() override {
    auto f = runtimeFolder();
    ASSERT_TRUE(f);
    folder_ = *f;
  }
  bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done, Seconds(10)); }

  TempDir dir_;
  ScopedEnv env_;
  std::string folder_;
  GlibRunLoop loop_;
};

TEST_F(SingleInstanceTest, SecondLaunchRaisesReopenInTheFirst) {
  EXPECT_EQ(folder_, (dir_.path() / "lumetto").string());
  SingleInstance first(folder_, "org.example.Clock");
  // The default request {} means reopen. The first to claim a name has nobody to hand it to and
  // becomes Running; a later claim of the same name sends its request there and gets HandedOver.
  ASSERT_EQ(first.claimOrHandOver({}), Role::Running);
  int reopened = 0;
  first.setReopen([&] { ++reopened; });

  SingleInstance second(folder_, "org.example.Clock");
  EXPECT_EQ(second.claimOrHandOver({}), Role::HandedOver);
  EXPECT_FALSE(second.isRunning());
  ASSERT_TRUE(waitFor([&] { return reopened == 1; }));

  // Another applet is an instance of its own.
  SingleInstance other(folder_, "org.example.Other");
  EXPECT_EQ(other.claimOrHandOver({}), Role::Running);
  EXPECT_EQ(reopened, 1);
  // A proper handover does not count as ignored, which the malformed message test relies on when
  // it counts exactly.
  EXPECT_EQ(first.ignoredMessages(), 0u);
}

TEST_F(SingleInstanceTest, TheNextLaunchRunsOnceTheFirstEndedEvenWithoutItsCleanup) {
  {
    // Ends with the scope, and its destructor must remove both the socket and the announcement. If
    // the socket file stayed, the bind below would fail, since bind does not replace an existing
    // file.
    SingleInstance first(folder_, "org.example.Clock");
    ASSERT_EQ(first.claimOrHandOver({}), Role::Running);
    EXPECT_TRUE(first.announce("/apps/Clock.app", {"x-clock"}));
    ASSERT_EQ(announcedInstances(folder_).size(), 1u);
  }
  EXPECT_FALSE(fs::exists(folder_ + "/org.example.Clock.sock"));
  EXPECT_TRUE(announcedInstances(folder_).empty());

  // A killed instance leaves its socket file; the lock is free, so it is stale.
  {
    // Binding creates the socket file and closing the descriptor does not remove it. Nobody holds
    // the name's lock, so the file is there with no instance behind it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder_ + "/org.example.Clock.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  SingleInstance next(folder_, "org.example.Clock");
  EXPECT_EQ(next.claimOrHandOver({}), Role::Running);
  int reopened = 0;
  next.setReopen([&] { ++reopened; });
  // Shows that the stale file was replaced by a socket that listens, not merely that the claim
  // succeeded.
  EXPECT_TRUE(sendInstanceRequest(next.socketPath(), {}));
  EXPECT_TRUE(waitFor([&] { return reopened == 1; }));
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreIgnored) {
  SingleInstance running(folder_, "org.example.Clock");
  ASSERT_EQ(running.claimOrHandOver({}), Role::Running);
  int reopened = 0;
  std::vector<InstanceRequest> received;
  running.setReopen([&] { ++reopened; });
  running.setRequests([&](InstanceRequest r) { received.push_back(std::move(r)); });

  const std::string magic = "lumetto-instance-1";
  // Each entry breaks one rule. "unterminated" is built by hand because message() would add the
  // closing NUL. The oversized one carries a URL of 4 + 70 * 1024 = 71684 bytes.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"nothing at all", ""},
      {"not ours", "GET / HTTP/1.0\r\n\r\n"},
      {"unterminated", magic + '\0' + "reopen"},
      {"unknown verb", message({magic, "launch"})},
      {"a URL request without URLs", message({magic, "url"})},
      {"an empty URL", message({magic, "url", ""})},
      {"a relative path", message({magic, "files", "notes.txt"})},
      {"reopen with an item", message({magic, "reopen", "x"})},
      {"another version", message({"lumetto-instance-9", "reopen"})},
      {"oversized", message({magic, "url", "x-a:" + std::string(70 * 1024, 'a')})},
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i].first);
    ASSERT_TRUE(sendRaw(running.socketPath(), bad[i].second));
    // Waits for the count to reach i + 1 before the next message goes out, so a failure is pinned
    // to its own entry. Even a connection that sends no bytes counts.
    ASSERT_TRUE(waitFor([&] { return running.ignoredMessages() == i + 1; }));
  }
  EXPECT_EQ(reopened, 0);
  EXPECT_TRUE(received.empty());

  // The running instance still serves the next good one.
  ASSERT_TRUE(sendRaw(running.socketPath(), message({magic, "url",
                                                     "x-a:\xff"
                                                     "b"})));
  ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
  // A byte that is not UTF-8 does not make the message malformed: \xff arrives as U+FFFD, the
  // bytes ef bf bd. The literals are split because \xffb would be read as one longer hex escape.
  EXPECT_EQ(received[0], (InstanceRequest{Kind::OpenURLs,
                                          {"x-a:\xef\xbf\xbd"
                                           "b"}}));
}

TEST_F(SingleInstanceTest, AnotherUsersMessageIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  SingleInstance running(folder_, "org.example.Clock");
  ASSERT_EQ(running.claimOrHandOver({}), Role::Running);
  int reopened = 0;
  running.setReopen([&] { ++reopened; });
  // Opened up on purpose, so only the peer check stands in the way.
  ::chmod(folder_.c_str(), 0755);
  ::chmod(running.socketPath().c_str(), 0666);
  // Encoded before the fork, so the child has little more to do than change user and send.
  std::string bytes = encodeInstanceRequest({});
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid the child may no longer change it. The _exit that
    // follows skips the destructors, which in the child would clean up the parent's instance.
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && sendRaw(running.socketPath(), bytes);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Separates a message that was sent and ignored from one that could not be sent; without this
  // the count below would just time out.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not connect";
  ASSERT_TRUE(waitFor([&] { return running.ignoredMessages() == 1; }));
  EXPECT_EQ(reopened, 0);
}

TEST_F(SingleInstanceTest, URLsAndFilesReachTheHandlerFromTheMainLoopInOrder) {
  SingleInstance running(folder_, "org.example.Clock");
  ASSERT_EQ(running.claimOrHandOver({}), Role::Running);
  // What a starting `lumetto open` brought, before the applet receives requests.
  running.deliver({Kind::OpenURLs, {"x-clock:first"}});
  LinuxInboundRequests inbound(loop_, &running);
  Recorder handler;
  inbound.setHandler(&handler);
  EXPECT_TRUE(handler.calls.empty()) << "never while the applet is still starting";

  SingleInstance later(folder_, "org.example.Clock");
  EXPECT_EQ(later.claimOrHandOver({Kind::OpenFiles, {"/tmp/a b", "/tmp/c"}}), Role::HandedOver);
  EXPECT_TRUE(
      sendInstanceRequest(running.socketPath(), {Kind::OpenURLs, {"x-clock:2", "x-clock:3"}}));
  // The reopen goes to the setReopen callback, so the count below stays at four: one stored URL,
  // one call for both files and one call for each of the two URLs.
  EXPECT_TRUE(sendInstanceRequest(running.socketPath(), {}));  // reopen is not theirs
  ASSERT_TRUE(waitFor([&] { return handler.calls.size() == 4; }));
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"url x-clock:first", "files /tmp/a b /tmp/c",
                                                     "url x-clock:2", "url x-clock:3"}));

  // Without a handler, requests wait for the next one.
  inbound.setHandler(nullptr);
  EXPECT_TRUE(sendInstanceRequest(running.socketPath(), {Kind::OpenURLs, {"x-clock:later"}}));
  Recorder next;
  inbound.setHandler(&next);
  ASSERT_TRUE(waitFor([&] { return next.calls.size() == 1; }));
  EXPECT_EQ(next.calls[0], "url x-clock:later");
}

TEST(InstanceMessageTest, EveryRequestSurvivesTheTrip) {
  const std::vector<InstanceRequest> requests = {
      {Kind::Reopen, {}},
      {Kind::OpenURLs, {"x-a://host/path?q=1&r=%20"}},
      {Kind::OpenURLs, {"x-a:1", "x-b:2"}},
      {Kind::OpenFiles, {"/home/me/notes.txt", "/home/me/with space/\xc3\xa9t\xc3\xa9"}},
  };
  // The samples hold what a careless encoding would alter: an escaped %20, two items in one
  // request, a space and letters outside ASCII.
  for (const auto& r : requests) EXPECT_EQ(decodeInstanceRequest(encodeInstanceRequest(r)), r);
}

TEST(RuntimeFolderTest, MadePrivateAndRefusedWhenNotOurs) {
  TempDir dir;
  ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  std::string folder = (dir.path() / "lumetto").string();
  struct stat st {};

  ASSERT_EQ(runtimeFolder(), folder);  // made
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(runtimeFolder(), folder);  // narrowed
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Works because the folder is empty; its place is then taken by a link of the same name.
  fs::remove(folder);
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", folder);
  EXPECT_EQ(runtimeFolder(), std::nullopt);  // a link is never followed
}

TEST(InstanceNameTest, TheIdentifierElseThePath) {
  EXPECT_EQ(instanceName("org.example.Clock", "/a/Clock.app", "Clock"), "org.example.Clock");
  // Without an identifier the name is made from the applet's name and its path, so two copies of
  // Clock.app in different folders do not share an instance.
  std::string byPath = instanceName("", "/a/Clock.app", "Clock");
  EXPECT_EQ(byPath.rfind("Clock-", 0), 0u);
  EXPECT_NE(byPath, instanceName("", "/b/Clock.app", "Clock"));
  // The name becomes a file name in the runtime folder, so a slash must not lead out of it and a
  // leading dot must not hide it. The length is bounded because a Unix socket path has room for
  // just 108 bytes on Linux.
  for (const std::string& id :
       std::vector<std::string>{"../../etc", "a/b", std::string(200, 'x'), ".hidden"}) {
    SCOPED_TRACE(id);
    std::string name = instanceName(id, "/a/X.app", "X");
    EXPECT_LE(name.size(), 64u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
  }
  // Merely replacing the slash by an underscore would give both the name a_b, and one applet would
  // take the other's requests.
  EXPECT_NE(instanceName("a/b", "", ""), instanceName("a_b", "", ""));
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
