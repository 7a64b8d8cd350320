// The simulated inbound requests.

#include "platform/sim/sim_inbound_requests.h"

namespace lumetto::platform::sim {

// Passes a driver's URL, files or service request straight to the one handler and records what is
// written to the pasteboard; true means only that a handler was set, not that it acted on the
// request.
void SimPasteboard::putString(const std::string& s) {
  // Declaring plain text replaces what the pasteboard offered.
  files.reset();
  link.reset();
  otherTypes = false;
  text = s;
  written.push_back(s);
}

bool SimInboundRequests::openURL(const std::string& url) {
  if (!handler_) return false;
  handler_->openURL(url);
  return true;
}

bool SimInboundRequests::openFiles(const std::vector<std::string>& paths) {
  if (!handler_) return false;
  handler_->openFiles(paths);
  return true;
}

bool SimInboundRequests::performService(SimPasteboard& pasteboard) {
  if (!handler_) return false;
  handler_->performService(pasteboard);
  return true;
}

}  // namespace lumetto::platform::sim
