// Turning a script's text into an image and fitting an image into a box: load from a
// path or URL, take an application's icon, shrink the display size.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/images.h"
#include "platform/workspace.h"

namespace lumetto::text {

class ImageHelpers {
 public:
  // Answers the body of an http or https URL, or nothing.
  using Fetch = std::function<std::optional<std::string>(const std::string& url)>;

  ImageHelpers(platform::Images& images, const platform::Workspace& workspace);

  // Nothing when the URL does not parse, the file is missing or unreadable, or the data
  // is no image. Only "http:", "https:" and "file:" (exactly so written) are URLs.
  std::shared_ptr<platform::Image> imageWithPathOrURL(const std::string& pathOrURL);
  std::shared_ptr<platform::Image> iconImageWithPath(const std::string& applicationName);

  // Replaces the downloader (tests serve their own bodies).
  void setFetch(Fetch fetch) { fetch_ = std::move(fetch); }

  // Images stored by name ("lmto:..."), shared with whoever stored them.
  std::map<std::string, std::shared_ptr<platform::Image>> nameToImageDic;

 private:
  platform::Images& images_;
  const platform::Workspace& workspace_;
  Fetch fetch_;
};

// Only shrinks; keeps the aspect ratio; a maximum of 0 or less is no limit.
void setSizeWithMaxWidth(platform::Image& image, float maxWidth, float maxHeight);
// "~/" at the start becomes the home folder; anything else is left alone.
std::string expandTildeInPath(const std::string& path);
// The local path of a "file:" URL, or nothing when it does not parse.
std::optional<std::string> pathFromFileURL(const std::string& url);

}  // namespace lumetto::text
