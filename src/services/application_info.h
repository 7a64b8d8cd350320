// What the script learns about applications and screens: the running-application record,
// the applet's own current-application record, the screen list and the flip between the
// bottom-left and top-left conventions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/applet_bundle.h"
#include "host/descriptor.h"
#include "host/value.h"
#include "platform/desktop.h"

namespace lumetto::services {

// A web view window as the current-application record shows it (bottom-left frame).
struct WindowSummary {
  std::string name;
  platform::Rect frame;
  bool visible = false;
  bool isMain = false;
  bool isKey = false;
};

class ApplicationInfo {
 public:
  ApplicationInfo(platform::Desktop& desktop, const host::AppletBundle& bundle);

  host::Record runAppDicWithNSRunningApplication(const platform::RunningApplication* app) const;
  // The record of the first active application, or the record for no application.
  host::Record frontmostApplicationRecord() const;

  void didChangeScreenParameters();
  const host::List& allScreenDicArray() const { return allScreenDicArray_; }
  const std::vector<platform::Screen>& screens() const { return screens_; }
  platform::Rect carbonFrameRectFromCocoaFrameRect(platform::Rect r) const;
  std::optional<platform::Screen> screenOnCursor() const;

  std::vector<platform::RunningApplication> runningApplicationsWithNameOrBundleIdentifier(
      const std::string& text) const;
  std::vector<platform::RunningApplication> runningApplicationsWithName(
      const std::string& text) const;

  // Start-up: the applet's own running-application record.
  void formCurrentAppInfoDic();
  void setValueTocurrentAppInfoDic();
  const host::Record& currentAppInfoDic() const { return currentAppInfoDic_; }
  // The record formed as a descriptor, formed again only after the record changed.
  const std::optional<host::Descriptor>& formedCurrentAppInfoDic();

  // Filled by the subsystems that own these facts.
  std::function<bool()> menuBarItemExists;
  std::function<std::vector<WindowSummary>()> webViewWindows;

 private:
  platform::Desktop& desktop_;
  const host::AppletBundle& bundle_;
  std::vector<platform::Screen> screens_;
  host::List allScreenDicArray_;
  host::Record currentAppInfoDic_;
  // Only this class changes the record, and each change drops its formed copy.
  std::optional<std::optional<host::Descriptor>> formedCurrentAppInfoDic_;
};

// Truncation toward zero, as every coordinate reaches the script.
std::int64_t truncatedCoordinate(double v);

}  // namespace lumetto::services
