// What the system tells the script about: workspace and distributed notifications,
// network-configuration keys and changes below folders.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/handler_result.h"
#include "host/script_runner.h"
#include "host/value.h"
#include "platform/desktop.h"
#include "services/application_info.h"

namespace lumetto::events {

// Folder changes are gathered this long from the first one, then delivered as one call.
inline constexpr double kFolderEventLatency = 1.0;

// The information record of a notification: its texts and numbers, then, for the
// workspace, the record of the application it is about; for distributed ones the
// persistent IDs as 16 hexadecimal digits.
host::Record workspaceInformationRecord(const platform::Notification& n,
                                        const services::ApplicationInfo& applicationInfo);
host::Record distributedInformationRecord(const platform::Notification& n);

class NotificationWatchers {
 public:
  NotificationWatchers(platform::Desktop& desktop, host::ScriptRunner& runner,
                       host::HandlerResultInterpreter& results,
                       const services::ApplicationInfo& applicationInfo);
  ~NotificationWatchers();
  NotificationWatchers(const NotificationWatchers&) = delete;
  NotificationWatchers& operator=(const NotificationWatchers&) = delete;

  void registerNSWorkspaceNotificationn(const host::List& names);
  void registerDistributedNotificationn(const host::List& names);
  void nsworkspaceNotification(const platform::Notification& n);
  void distributedNotifications(const platform::Notification& n);

  void setupSCNotification(const std::vector<std::string>& keys);
  void updateSCNotification(const std::vector<std::string>& keys);

  void setupFSEvent(const std::vector<std::string>& paths);
  // The stream's callback: one change, gathered into the current batch.
  void fseventCallback(const std::string& changedFolder);
  void deliverFolderEvents();

  // Watched network keys; nothing until the first list arrives (which may be empty).
  std::optional<std::vector<std::string>> scNotificationKeyArray;
  bool isWatchingFolders() const { return fsevent_stream != nullptr; }
  const std::vector<std::string>& watchedFolders() const { return watchedFolders_; }
  // The names the script observes, once each, in the order first observed.
  const std::vector<std::string>& workspaceNames() const { return workspaceNames_; }
  const std::vector<std::string>& distributedNames() const { return distributedNames_; }

 private:
  void registerEffects(host::HandlerResultInterpreter& results);

  platform::Desktop& desktop_;
  host::ScriptRunner& runner_;
  const services::ApplicationInfo& applicationInfo_;
  std::vector<std::pair<platform::NotificationCenter*, platform::ObserverId>> observations_;
  std::unique_ptr<platform::NetworkConfigurationWatch> scDynStore;
  std::unique_ptr<platform::FolderEventStream> fsevent_stream;
  std::vector<std::string> watchedFolders_;
  std::vector<std::string> workspaceNames_;
  std::vector<std::string> distributedNames_;
  std::vector<std::string> folderBatch_;
  std::optional<platform::TimerId> folderBatchTimer_;
};

}  // namespace lumetto::events
