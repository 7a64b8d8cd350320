// URLs and files from other programs, handed to the applet on the main loop.

#include "platform/linux/linux_inbound_requests.h"

namespace lumetto::platform::linux_desktop {

LinuxInboundRequests::LinuxInboundRequests(RunLoop& loop, SingleInstance* instance)
    : loop_(loop), instance_(instance) {}

LinuxInboundRequests::~LinuxInboundRequests() {
  *alive_ = false;
  if (listening_) listening_->setRequests(nullptr);
}

void LinuxInboundRequests::setHandler(InboundRequestHandler* handler) {
  handler_ = handler;
  if (handler_ && !listening_) {
    listening_ = instance_ ? instance_ : SingleInstance::process();
    if (listening_) listening_->setRequests([this](InstanceRequest r) { receive(std::move(r)); });
  }
  if (handler_ && !queue_.empty()) schedule();
}

void LinuxInboundRequests::receive(InstanceRequest request) {
  if (request.kind == InstanceRequest::Kind::Reopen) return;
  queue_.push_back(std::move(request));
  if (handler_) schedule();
}

void LinuxInboundRequests::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  loop_.post([this, alive = alive_] {
    if (*alive) flush();
  });
}

void LinuxInboundRequests::flush() {
  scheduled_ = false;
  // A handler may quit the applet (and so take the handler away) or bring more requests.
  while (handler_ && !queue_.empty()) {
    InstanceRequest r = std::move(queue_.front());
    queue_.pop_front();
    if (r.kind == InstanceRequest::Kind::OpenFiles) {
      handler_->openFiles(r.items);
    } else {
      for (const std::string& url : r.items)
        if (handler_) handler_->openURL(url);
    }
  }
}

}  // namespace lumetto::platform::linux_desktop
