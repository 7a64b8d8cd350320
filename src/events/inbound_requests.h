// The doors by which other programs and the applet's own pages reach the script: URLs of
// its schemes, files opened with it, services, and the URLs its web views hand over.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/command_channel.h"
#include "host/handler_result.h"
#include "host/script_runner.h"
#include "platform/desktop.h"

namespace lumetto::events {

// A text's truth as the system reads flags in URLs: after blanks, a sign and zeros, a
// Y, T (either case) or a digit 1 to 9.
bool textTruthValue(const std::string& text);

class InboundRequests final : public platform::InboundRequestHandler {
 public:
  // Searches a web view for a word: forwards or back, with or without case, wrapping.
  using SearchFor =
      std::function<void(const std::string& word, bool forwards, bool caseSensitive, bool wrap)>;

  InboundRequests(platform::Desktop& desktop, host::ScriptRunner& runner,
                  host::HandlerResultInterpreter& results, host::CommandChannel& commands);
  ~InboundRequests() override;
  InboundRequests(const InboundRequests&) = delete;
  InboundRequests& operator=(const InboundRequests&) = delete;

  // Start-up: the applet receives requests and provides its services.
  void becomeServicesProvider();

  // From the platform. A URL goes through the command channel as the get-URL event.
  void openURL(const std::string& url) override;
  void openFiles(const std::vector<std::string>& paths) override { application_openFiles(paths); }
  void performService(platform::Pasteboard& pasteboard) override { doService(pasteboard); }

  std::optional<host::Value> handleAppleEvent_getURL(const host::CommandInput& input);
  void doService(platform::Pasteboard& pasteboard);
  void application_openFiles(const std::vector<std::string>& paths);
  // True when the runtime took the URL, so the web view must not load it.
  bool handleURL(const std::string& url, const SearchFor& searchFor);
  static void putString(const std::string& text, platform::Pasteboard& pasteboard);

  std::optional<std::string> serviceReplaceString;

 private:
  platform::Desktop& desktop_;
  host::ScriptRunner& runner_;
  host::CommandChannel& commands_;
  bool providing_ = false;
};

}  // namespace lumetto::events
