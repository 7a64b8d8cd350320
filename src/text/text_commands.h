// The text command family: each command of class "Text" (and the date command) is one
// handler operation here, registered with the command table when the object is made.
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"
#include "text/download.h"
#include "text/image_helpers.h"
#include "text/path_command.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::text {

class TextCommands {
 public:
  explicit TextCommands(host::QuenbyAppDelegate& delegate);
  TextCommands(const TextCommands&) = delete;
  TextCommands& operator=(const TextCommands&) = delete;

  std::optional<host::Value> handleAppleEvent_textUtil(const host::CommandInput& input);
  // The short form takes the subject before the pattern, the long form the pattern first.
  std::optional<host::Value> handleAppleEvent_re(const host::CommandInput& input);
  std::optional<host::Value> handleAppleEvent_regex(const host::CommandInput& input);

  // How "parsejson" and "parsexml" fetch a URL subject (tests fake the network).
  void setDownloader(Downloader downloader) { downloader_ = std::move(downloader); }
  // How "seticon" loads its image (tests fake remote images through it).
  ImageHelpers& imageHelpers() { return images_; }

 private:
  host::Value textUtil(const host::List& args);
  std::string documentText(const std::string& subject);

  host::QuenbyAppDelegate& delegate_;
  Downloader downloader_;
  ImageHelpers images_;
  CustomIcons customIcons_;
};

}  // namespace lumetto::text
