// Requests other programs send the applet: URLs of its schemes, files opened with it, and
// services invoked on a selection, whose pasteboard carries the data and the reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumetto::platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Each is present when the pasteboard offers that type.
  virtual std::optional<std::vector<std::string>> fileNames() const = 0;
  virtual std::optional<std::string> plainText() const = 0;
  virtual std::optional<std::string> url() const = 0;
  virtual bool offersAnyType() const = 0;
  // Declares plain text (no owner) and sets it: the calling application's new selection.
  virtual void putString(const std::string& text) = 0;
};

class InboundRequestHandler {
 public:
  virtual ~InboundRequestHandler() = default;
  virtual void openURL(const std::string& url) = 0;
  virtual void openFiles(const std::vector<std::string>& paths) = 0;
  virtual void performService(Pasteboard& pasteboard) = 0;
};

class InboundRequests {
 public:
  virtual ~InboundRequests() = default;
  // The applet becomes the receiver of requests (and the services provider); nullptr ends it.
  virtual void setHandler(InboundRequestHandler* handler) = 0;
};

}  // namespace lumetto::platform
