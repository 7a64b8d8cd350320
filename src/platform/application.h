// The application's life as the platform runs it: start, reopen, the terminate request
// with its terminate-later answer.
#pragma once

namespace lumetto::platform {

enum class TerminateReply { Now, Cancel, Later };

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  virtual TerminateReply applicationShouldTerminate() = 0;
  virtual void applicationWillTerminate() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // Calls applicationDidFinishLaunching, then runs the main loop until terminated.
  virtual void run(ApplicationDelegate& delegate) = 0;
  // Asks to terminate; the delegate may answer later through replyToApplicationShouldTerminate.
  virtual void terminate() = 0;
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
  virtual bool isTerminating() const = 0;
};

}  // namespace lumetto::platform
