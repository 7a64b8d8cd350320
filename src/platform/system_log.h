// The system log: the runtime's only output besides what the desktop shows.
#pragma once

#include <string_view>

namespace lumetto::platform {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void log(std::string_view line) = 0;
};

}  // namespace lumetto::platform
