// Runs a small Lua applet through the whole runtime on the simulated desktop with a
// virtual clock, and reads what it printed and logged.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_engine.h"
#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::testing {

// A scratch folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes Name.app with the given main script (and Info.plist when given).
std::filesystem::path makeApplet(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& mainScript, const std::string& infoPlist = "");

class AppletHarness {
 public:
  // The applet lives in its own scratch folder; its user defaults file too.
  explicit AppletHarness(const std::string& mainScript, const std::string& infoPlist = "");
  ~AppletHarness();

  // awakeFromNib (init, run) and the end of launching; the loop is driven by advance().
  void start();
  void advance(double seconds) { desktop().advance(seconds); }
  // The platform's terminate request, run to its end.
  void quit() { desktop().simApp().terminate(); }
  // A new delegate and engine on the same applet folder and user defaults: a relaunch.
  void relaunch();

  platform::sim::SimDesktop& desktop() { return *desktop_; }
  host::QuenbyAppDelegate& delegate() { return *delegate_; }
  const std::vector<std::string>& printed() const { return printed_; }
  const std::vector<std::string>& logged() const { return desktop_->simLog().lines(); }
  void clearOutput();

  std::filesystem::path bundlePath() const { return bundle_; }
  std::filesystem::path mainScriptPath() const {
    return bundle_ / "Contents/Resources/Scripts/main.scpt";
  }
  std::filesystem::path defaultsPath() const { return dir_.path() / "defaults.json"; }
  void writeMainScript(const std::string& source);

 private:
  void create();

  TempDir dir_;
  std::filesystem::path bundle_;
  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  std::unique_ptr<engine::ScriptEngine> engine_;
  std::unique_ptr<host::QuenbyAppDelegate> delegate_;
  std::vector<std::string> printed_;
};

}  // namespace lumetto::testing
