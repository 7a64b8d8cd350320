// The script file: plain Lua source, optionally followed by one state line that holds the
// stored property values and a hash of the source they belong to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/descriptor.h"

namespace lumetto::engine {

struct ScriptFile {
  std::string source;                     // the file without its state line
  std::optional<host::Descriptor> state;  // present only when the hash matches the source
};

ScriptFile splitScriptFile(std::string_view contents);
// The source with its state line; the source gets a final line feed when it lacks one.
std::string composeScriptFile(std::string_view source, const host::Descriptor& state);
std::string sourceHash(std::string_view source);

}  // namespace lumetto::engine
