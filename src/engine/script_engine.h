// The script engine as the runtime sees it: load a script file, execute a handler-call
// event, store the script's state, and send the script's commands back to the runtime.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/descriptor.h"

namespace lumetto::engine {

inline constexpr int kErrEventNotHandled = -1708;
inline constexpr int kErrGeneric = -2700;
inline constexpr int kErrStackOverflow = -2706;
inline constexpr char kNotHandledPhrase[] = "the AppleEvent was not handled by any handler";

struct ScriptError {
  int number = kErrGeneric;
  std::string message;
  std::optional<std::string> briefMessage;
  std::optional<std::string> appName;
};

struct CallOutcome {
  std::optional<host::Descriptor> result;  // absent after an error
  std::optional<ScriptError> error;
};

// Where the script's commands go. Answers false when no command has that class and ID.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual bool dispatch(const host::AppleEvent& event, host::AppleEvent& reply) = 0;
};

class Script {
 public:
  virtual ~Script() = default;
  // A subroutine call: class "ascr", ID "psbr", the lower-case handler name under "snam",
  // the parameters as a list under "----".
  virtual CallOutcome executeAppleEvent(const host::AppleEvent& event) = 0;
  // The file's new contents holding the script's current state; nothing when storing fails.
  virtual std::optional<std::string> store() = 0;
};

class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;
  // Nothing when the file is missing, unreadable or does not compile; `error` says why.
  virtual std::shared_ptr<Script> load(const std::string& path, std::string* error) = 0;
  virtual void setCommandSink(CommandSink* sink) = 0;
  // The name that script errors carry as their application name.
  virtual void setAppName(std::string name) = 0;
  // Where the script's print() goes; standard output unless set. Applies to scripts
  // loaded afterwards.
  virtual void setOutput(std::function<void(std::string_view line)> output) = 0;
};

std::unique_ptr<ScriptEngine> makeLuaEngine();

// Syntax check without running: what `lumetto compile` does. Empty when the source is good.
std::optional<std::string> checkLuaSyntax(const std::string& source, const std::string& chunkName);

host::AppleEvent makeSubroutineCall(std::string lowercaseName,
                                    std::optional<host::Descriptor> parameters);

}  // namespace lumetto::engine
