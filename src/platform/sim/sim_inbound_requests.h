// The simulated inbound requests: driver calls open a URL or files with the applet, or
// invoke its service on a pasteboard.
#pragma once

#include "platform/inbound_requests.h"

namespace lumetto::platform::sim {

class SimPasteboard final : public Pasteboard {
 public:
  std::optional<std::vector<std::string>> fileNames() const override { return files; }
  std::optional<std::string> plainText() const override { return text; }
  std::optional<std::string> url() const override { return link; }
  bool offersAnyType() const override { return files || text || link || otherTypes; }
  void putString(const std::string& s) override;

  std::optional<std::vector<std::string>> files;
  std::optional<std::string> text;
  std::optional<std::string> link;
  bool otherTypes = false;  // types the applet does not read (images ...)
  // What the applet put back, in order.
  std::vector<std::string> written;
};

class SimInboundRequests final : public InboundRequests {
 public:
  void setHandler(InboundRequestHandler* handler) override { handler_ = handler; }

  // Driver: each answers false when no applet receives requests yet.
  bool openURL(const std::string& url);
  bool openFiles(const std::vector<std::string>& paths);
  bool performService(SimPasteboard& pasteboard);
  bool hasHandler() const { return handler_ != nullptr; }

 private:
  InboundRequestHandler* handler_ = nullptr;
};

}  // namespace lumetto::platform::sim
