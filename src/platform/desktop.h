// One factory hands out every platform object, so a backend is chosen in one place and
// tests swap the whole desktop at once.
#pragma once

#include <string>

#include "platform/application.h"
#include "platform/application_control.h"
#include "platform/file_icons.h"
#include "platform/file_watcher.h"
#include "platform/hot_keys.h"
#include "platform/images.h"
#include "platform/inbound_requests.h"
#include "platform/input_synthesis.h"
#include "platform/keyboard_layout.h"
#include "platform/launcher.h"
#include "platform/login_items.h"
#include "platform/network_config.h"
#include "platform/notification_center.h"
#include "platform/notifications.h"
#include "platform/run_loop.h"
#include "platform/screens.h"
#include "platform/sound_player.h"
#include "platform/status_bar.h"
#include "platform/system_log.h"
#include "platform/workspace.h"

namespace lumetto::platform {

// Gives the rest of the program its way to the system, one accessor for each service and no
// platform calls of its own. The menu code, for example, reaches it through the delegate and takes
// the bar's thickness from statusBar() and its delay timer from runLoop(). Every member but the
// destructor is pure virtual, so a new accessor has to be added to each backend and test desktop
// before it can be created. Services come back as references, so callers have no null to test for
// and do not own what they get.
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
  virtual SoundPlayer& soundPlayer() = 0;
  virtual UserNotificationCenter& userNotificationCenter() = 0;
  virtual GrowlRoute& growlRoute() = 0;
  virtual Launcher& launcher() = 0;
  virtual HotKeyRegistrar& hotKeys() = 0;
  virtual KeyEquivalents& keyEquivalents() = 0;
  virtual KeyboardLayout& keyboardLayout() = 0;
  virtual InputSynthesis& inputSynthesis() = 0;
  virtual ApplicationControl& applicationControl() = 0;
  // This and the next accessor share one return type, so the compiler won't notice if they are
  // mixed up.
  virtual NotificationCenter& workspaceNotificationCenter() = 0;
  virtual NotificationCenter& distributedNotificationCenter() = 0;
  virtual NetworkConfiguration& networkConfiguration() = 0;
  virtual FileWatcher& fileWatcher() = 0;
  virtual InboundRequests& inboundRequests() = 0;
  virtual StatusBar& statusBar() = 0;
  virtual Images& images() = 0;
  virtual FileIcons& fileIcons() = 0;
  virtual LoginItems& loginItems() = 0;
};

}  // namespace lumetto::platform
