// One factory hands out every platform object, so a backend is chosen in one place and
// tests swap the whole desktop at once.
#pragma once

#include <string>

#include "platform/application.h"
#include "platform/run_loop.h"
#include "platform/screens.h"
#include "platform/system_log.h"
#include "platform/workspace.h"

namespace lumetto::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::string name() const = 0;
  virtual RunLoop& runLoop() = 0;
  virtual Clock& clock() = 0;
  virtual SystemLog& systemLog() = 0;
  virtual Application& application() = 0;
  virtual Workspace& workspace() = 0;
  virtual Screens& screens() = 0;
  virtual InputState& input() = 0;
};

}  // namespace lumetto::platform
