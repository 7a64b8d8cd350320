// The application's life on a run loop of ours, as both desktops run it: launching, the
// terminate request with its terminate-later answer, reopening.
#pragma once

#include "platform/application.h"
#include "platform/run_loop.h"

namespace lumetto::platform {

class LoopApplication : public Application {
 public:
  explicit LoopApplication(RunLoop& loop) : loop_(loop) {}

  void run(ApplicationDelegate& delegate) override;
  void terminate() override;
  void replyToApplicationShouldTerminate(bool shouldTerminate) override;
  bool isTerminating() const override { return terminating_; }

  // Finishes launching without running the loop (tests drive the loop themselves).
  void launch(ApplicationDelegate& delegate);
  // The applet was launched again while running.
  void reopen();
  bool hasEnded() const { return ended_; }

 private:
  RunLoop& loop_;
  ApplicationDelegate* delegate_ = nullptr;
  bool terminating_ = false;
  bool replied_ = false;
  bool ended_ = false;
  bool terminateRequested_ = false;  // asked before the application ran
};

}  // namespace lumetto::platform
