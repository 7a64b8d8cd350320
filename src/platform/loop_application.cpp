#include "platform/loop_application.h"

#include <utility>

namespace lumetto::platform {

void LoopApplication::launch(ApplicationDelegate& delegate) {
  delegate_ = &delegate;
  // A quit asked for while starting up (the run handler's result) is carried out now.
  if (std::exchange(terminateRequested_, false)) terminate();
  if (ended_) return;
  delegate.applicationDidFinishLaunching();
}

void LoopApplication::run(ApplicationDelegate& delegate) {
  launch(delegate);
  if (!ended_) loop_.run();
  delegate.applicationWillTerminate();
}

void LoopApplication::reopen() {
  if (delegate_ && !terminating_ && !ended_) delegate_->applicationShouldHandleReopen(false);
}

void LoopApplication::terminate() {
  if (!delegate_) {
    terminateRequested_ = true;
    return;
  }
  // A request while already terminating (or ended) is ignored.
  if (terminating_ || ended_) return;
  terminating_ = true;
  replied_ = false;
  TerminateReply reply = delegate_->applicationShouldTerminate();
  if (reply == TerminateReply::Cancel) {
    terminating_ = false;
    return;
  }
  if (reply == TerminateReply::Later) {
    loop_.runPostedUntil([this] { return replied_; });
    if (!replied_) terminating_ = false;  // the answer never came; the applet goes on
  } else {
    replyToApplicationShouldTerminate(true);
  }
}

void LoopApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
  replied_ = true;
  terminating_ = false;
  if (!shouldTerminate) return;
  ended_ = true;
  loop_.stop();
}

}  // namespace lumetto::platform
