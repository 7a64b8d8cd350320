// Inbound requests on the real desktop: the URLs and files that `lumetto open` hands to
// the running applet through its instance socket, passed on from the main loop.
#pragma once

#include <deque>
#include <memory>

#include "platform/inbound_requests.h"
#include "platform/linux/single_instance.h"
#include "platform/run_loop.h"

namespace lumetto::platform::linux_desktop {

class LinuxInboundRequests final : public InboundRequests {
 public:
  // `instance` null: the process's own running instance, when it has one.
  explicit LinuxInboundRequests(RunLoop& loop, SingleInstance* instance = nullptr);
  ~LinuxInboundRequests() override;
  LinuxInboundRequests(const LinuxInboundRequests&) = delete;
  LinuxInboundRequests& operator=(const LinuxInboundRequests&) = delete;

  void setHandler(InboundRequestHandler* handler) override;
  // Queued, and handed on from the main loop once the applet receives requests, so none
  // reaches the script before its start-up handlers have run.
  void receive(InstanceRequest request);

 private:
  void schedule();
  void flush();

  RunLoop& loop_;
  SingleInstance* instance_;
  SingleInstance* listening_ = nullptr;
  InboundRequestHandler* handler_ = nullptr;
  std::deque<InstanceRequest> queue_;
  bool scheduled_ = false;
  // Posted work that outlives us finds this false and does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumetto::platform::linux_desktop
