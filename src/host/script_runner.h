// From a happening to the script: the enabling rules of named events, the handler runner
// with its reload check, the init script, and writing a script's state back to its file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/script_engine.h"
#include "host/atomic_file.h"
#include "host/descriptor.h"
#include "host/value.h"
#include "platform/system_log.h"

namespace lumetto::host {

inline constexpr int kMaxHandlerNesting = 32;

class ScriptRunner {
 public:
  // The handler's argument list, already formed for the call: nothing when it cannot be.
  using ArgvBuilder = std::function<std::optional<Descriptor>(List eventArguments)>;
  using ResultSink = std::function<void(const std::optional<Descriptor>& result)>;

  ScriptRunner(engine::ScriptEngine& engine, platform::SystemLog& log, std::string mainScriptPath,
               std::string initScriptPath);
  void setArgvBuilder(ArgvBuilder b) { makeArgv_ = std::move(b); }
  void setResultSink(ResultSink s) { applyResult_ = std::move(s); }

  // Named events: the enabling check, then "do" + name through the runner.
  bool isDoEvent(const std::string& eventName);
  bool doAppleScriptWithEvent(const std::string& eventName, List argv = {});
  // Direct handler calls skip the enabling rules and never disable an event.
  void doAppleScriptWithFunction(const std::string& handlerName, List argv = {});
  void doAppleScriptWithArray(const List& nameAndArguments);

  void release_mainScript_if_changed();
  std::optional<Descriptor> doAppleScriptWithScriptFile(const std::string& path,
                                                        const std::string& functionName);
  void runInitScript();
  // Writes the main script's state back, unless its file changed since it was loaded.
  bool saveToFile(const std::string& path);
  bool hasMainScript() const { return mainScript_ != nullptr; }

  // Every character outside ASCII letters, digits and "_" becomes "_".
  static std::string formHandlerName(std::string_view name);

  // Tables and switches, under the system's names.
  std::map<std::string, std::string> eventDic{{"*", "1"}};
  std::map<std::string, std::string> disableEventDic;
  std::map<std::string, std::int64_t> currentEventNameDic;
  std::int32_t isLogAppleScriptError = 1;
  std::optional<Value> handlerResult;
  bool runServiceCount = false;  // the inbound-request mark

  const std::string& mainScriptPath() const { return mainScriptPath_; }
  // Replaces the whole event table (the eventlist key); an empty list changes nothing.
  void setEventList(const List& names);
  int nestingDepth() const { return depth_; }

 private:
  struct EventContext {
    std::string eventName;
    bool raisedUnderStar = false;
  };
  void run(const std::string& handlerName, List argv, const EventContext* event);
  void logError(const engine::ScriptError& e, const std::string& handlerName);
  std::shared_ptr<engine::Script> loadMainScript();

  engine::ScriptEngine& engine_;
  platform::SystemLog& log_;
  std::string mainScriptPath_;
  std::string initScriptPath_;
  ArgvBuilder makeArgv_;
  ResultSink applyResult_;

  std::shared_ptr<engine::Script> mainScript_;
  std::optional<FileStamp> mainScriptDate_;
  std::optional<FileStamp> mainScriptLoadedStamp_;
  std::optional<FileStamp> lastFailedLoad_;
  int depth_ = 0;
};

// Keeps, in order, the paths that exist; a folder that is no package gets a final "/".
List correctPath(const List& paths);
bool isPackage(const std::string& path);

}  // namespace lumetto::host
