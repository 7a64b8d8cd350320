// The path and file command ("Text"/"Path"): path texts and file operations.
#pragma once

#include <optional>

#include "host/command_channel.h"
#include "host/value.h"

namespace lumetto::platform {
class FileIcons;
}

namespace lumetto::text {

class ImageHelpers;

// What "seticon" needs of the desktop; without it no icon is ever set.
struct CustomIcons {
  ImageHelpers& images;
  platform::FileIcons& fileIcons;
};

// (sub-command, path, optional argument); nothing for fewer than two items.
std::optional<host::Value> handleAppleEvent_pathUtil(const host::CommandInput& input,
                                                     const CustomIcons* icons = nullptr);
host::Value pathUtil(const host::List& args, const CustomIcons* icons = nullptr);

}  // namespace lumetto::text
