// The real desktop's application: the session's end signals go through the terminate
// path on the main loop, with its terminate-later answer.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/linux/linux_desktop.h"

namespace lumetto::platform::linux_desktop {
namespace {

// Runs a real application on a real loop and checks the order in which it calls its delegate while
// ending. The delegate appends each call to a list, may raise a signal once launched, and gives a
// preset answer to the terminate question. Both tests compare that list after run returns.
class RecordingDelegate final : public ApplicationDelegate {
 public:
  RecordingDelegate(GlibRunLoop& loop, LinuxApplication& app, TerminateReply reply, int signal = 0)
      : loop_(loop), app_(app), reply_(reply), signal_(signal) {}
  void applicationDidFinishLaunching() override {
    calls.push_back("launched");
    // The signal arrives once the loop runs, as a logout's would.
    if (signal_) loop_.addTimer(Seconds(0), false, [this] { std::raise(signal_); });
  }
  bool applicationShouldHandleReopen(bool) override { return true; }
  TerminateReply applicationShouldTerminate() override {
    calls.push_back("should terminate");
    // The reply is posted, so it comes from a later turn of the loop, after Later has been
    // returned; "replied" therefore follows "should terminate".
    if (reply_ == TerminateReply::Later)
      loop_.post([this] {
        calls.push_back("replied");
        app_.replyToApplicationShouldTerminate(true);
      });
    return reply_;
  }
  void applicationWillTerminate() override { calls.push_back("will terminate"); }
  std::vector<std::string> calls;

 private:
  // Held by reference: the loop and application must outlive the delegate, so the tests declare
  // them first.
  GlibRunLoop& loop_;
  LinuxApplication& app_;
  TerminateReply reply_;
  int signal_;
};

TEST(LinuxApplication, SignalsTerminateThroughTheDelegate) {
  struct Case {
    int signal;
    TerminateReply reply;
    std::vector<std::string> calls;
  } cases[] = {
      {SIGHUP, TerminateReply::Now, {"launched", "should terminate", "will terminate"}},
      {SIGINT,
       TerminateReply::Later,
       {"launched", "should terminate", "replied", "will terminate"}},
  };
  for (const auto& c : cases) {
    GlibRunLoop loop;
    LinuxApplication app(loop);
    // Must precede the raise: by default SIGHUP or SIGINT would kill the test process.
    app.installSignalHandlers();
    RecordingDelegate delegate(loop, app, c.reply, c.signal);
    app.run(delegate);  // returns only once terminated
    EXPECT_EQ(delegate.calls, c.calls) << c.signal;
    EXPECT_TRUE(app.hasEnded());
  }
}

TEST(LinuxApplication, CancelledTerminateKeepsRunning) {
  GlibRunLoop loop;
  LinuxApplication app(loop);
  RecordingDelegate delegate(loop, app, TerminateReply::Cancel);
  bool stillRunning = false;
  loop.addTimer(Seconds(0), false, [&] {
    app.terminate();
    // Sampled inside the callback, because by the time run returns the application has ended.
    stillRunning = !app.hasEnded() && !app.isTerminating();
    // Ends the run after the cancel; the delegate is not asked again, so "should terminate" is
    // expected once.
    app.replyToApplicationShouldTerminate(true);
  });
  app.run(delegate);
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(delegate.calls,
            (std::vector<std::string>{"launched", "should terminate", "will terminate"}));
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
