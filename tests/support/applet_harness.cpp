// The applet test harness.

#include "tests/support/applet_harness.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace lumetto::testing {

namespace fs = std::filesystem;

// Sets up an applet bundle in a scratch folder and runs it on a simulated desktop. The constructor
// writes the bundle and calls create(), which builds the desktop, then the engine, then the
// delegate that is given both; start() must follow before the script runs. relaunch() repeats
// those two steps on the same files, so saved defaults carry over.
TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("lumetto-test-" + std::to_string(rd()));
    std::error_code ec;
    // Gives false when the name is already taken, which leads to another draw.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

TempDir::~TempDir() {
  // The error code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path makeApplet(const fs::path& folder, const std::string& name, const std::string& mainScript,
                    const std::string& infoPlist) {
  fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents/Resources/Scripts");
  std::ofstream(bundle / "Contents/Resources/Scripts/main.scpt", std::ios::binary) << mainScript;
  if (!infoPlist.empty())
    std::ofstream(bundle / "Contents/Info.plist", std::ios::binary) << infoPlist;
  return bundle;
}

AppletHarness::AppletHarness(const std::string& mainScript, const std::string& infoPlist) {
  bundle_ = makeApplet(dir_.path(), "Test", mainScript, infoPlist);
  create();
}

AppletHarness::~AppletHarness() {
  // The delegate was built on the engine and the desktop, so it has to go first.
  delegate_.reset();
  engine_.reset();
  desktop_.reset();
}

void AppletHarness::create() {
  delegate_.reset();
  platform::sim::SimOptions options;
  options.appletName = "Test";
  options.appletBundlePath = bundle_.string();
  desktop_ = std::make_unique<platform::sim::SimDesktop>(options);
  engine_ = engine::makeLuaEngine();
  // printed_ belongs to the harness, so lines from before a relaunch stay until clearOutput().
  engine_->setOutput([this](std::string_view line) { printed_.emplace_back(line); });
  delegate_ = std::make_unique<host::QuenbyAppDelegate>(*desktop_, *engine_, bundle_.string(),
                                                        defaultsPath().string());
}

void AppletHarness::start() {
  delegate_->awakeFromNib();
  desktop_->simApp().launch(*delegate_);
}

void AppletHarness::relaunch() {
  create();
  start();
}

void AppletHarness::clearOutput() {
  printed_.clear();
  desktop_->simLog().clear();
}

void AppletHarness::writeMainScript(const std::string& source) {
  std::ofstream(mainScriptPath(), std::ios::binary | std::ios::trunc) << source;
}

}  // namespace lumetto::testing
