// The headless console: driver commands on standard input, one a line; what the desktop
// would show goes to standard output as JSON lines.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::app {

class Console {
 public:
  using Command = std::function<void(const std::vector<std::string>& args)>;

  Console(platform::sim::SimDesktop& desktop, host::QuenbyAppDelegate& delegate, std::ostream& out);

  // Runs one line; answers false once the applet has ended.
  bool execute(const std::string& line);
  void emit(const nlohmann::json& j);
  nlohmann::json state() const;

  // Subsystems add their own commands and state.
  void addCommand(const std::string& name, std::string usage, Command command);
  void addStatePart(std::function<void(nlohmann::json&)> part) {
    stateParts_.push_back(std::move(part));
  }

 private:
  void error(const std::string& message);

  platform::sim::SimDesktop& desktop_;
  host::QuenbyAppDelegate& delegate_;
  std::ostream& out_;
  std::map<std::string, std::pair<std::string, Command>> commands_;
  std::vector<std::function<void(nlohmann::json&)>> stateParts_;
};

std::vector<std::string> splitCommandLine(const std::string& line);

}  // namespace lumetto::app
