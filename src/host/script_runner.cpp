// The handler runner.

#include "host/script_runner.h"

#include <sys/stat.h>

#include "host/conversion.h"

namespace lumetto::host {

// Runs script handlers, either as named events that must pass the event tables or as direct calls,
// and both routes end in run(). That method forms the handler name and arguments, reloads the main
// script if its file was edited, makes the call and hands the outcome to the result sink. The
// loaded script stays in memory between calls, so its state lasts until the file changes. File
// stamps steer both reloading and saving, so that an outside edit wins over the state in memory.
ScriptRunner::ScriptRunner(engine::ScriptEngine& engine, platform::SystemLog& log,
                           std::string mainScriptPath, std::string initScriptPath)
    : engine_(engine),
      log_(log),
      mainScriptPath_(std::move(mainScriptPath)),
      initScriptPath_(std::move(initScriptPath)) {}

// Steps through UTF-8 by lead byte, so a character gives one or two underscores rather than one
// per byte: "a-é" becomes "a__".
std::string ScriptRunner::formHandlerName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c < 0x80) {
      out += keep ? char(c) : '_';
      ++i;
      continue;
    }
    // One underscore per UTF-16 unit: characters beyond the BMP count twice.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out += len == 4 ? "__" : "_";
    i += len;
  }
  return out;
}

// A name passes if the table holds "*" or the name itself, and disableEventDic overrules both. The
// lookup is case-sensitive while setEventList stores lower-cased names, so eventName must arrive
// in lower case to match a listed one.
bool ScriptRunner::isDoEvent(const std::string& eventName) {
  bool all = eventDic.count("*") != 0;
  if (!all && !eventDic.count(eventName)) return false;
  if (disableEventDic.count(eventName)) return false;
  if (!all) return true;
  ++currentEventNameDic[eventName];
  return true;
}

// True means that the event was let through, not that its handler exists or ran without error.
bool ScriptRunner::doAppleScriptWithEvent(const std::string& eventName, List argv) {
  bool underStar = eventDic.count("*") != 0;
  if (!isDoEvent(eventName)) return false;
  EventContext ctx{eventName, underStar};
  run("do" + eventName, std::move(argv), &ctx);
  return true;
}

void ScriptRunner::doAppleScriptWithFunction(const std::string& handlerName, List argv) {
  run(handlerName, std::move(argv), nullptr);
}

// Expects the handler name first and its argument list second. If the second item is no list, the
// handler is called with no arguments.
void ScriptRunner::doAppleScriptWithArray(const List& nameAndArguments) {
  if (nameAndArguments.size() < 2 || !nameAndArguments[0].isText()) return;
  List argv;
  if (const List* l = nameAndArguments[1].list()) argv = *l;
  doAppleScriptWithFunction(*nameAndArguments[0].text(), std::move(argv));
}

void ScriptRunner::setEventList(const List& names) {
  if (names.empty()) return;
  // A non-empty list that holds no text still clears the table, and then no named event passes.
  eventDic.clear();
  for (const Value& v : names)
    if (v.isText()) eventDic[lowercase(*v.text())] = "1";
}

void ScriptRunner::release_mainScript_if_changed() {
  auto stamp = fileStamp(mainScriptPath_);
  if (!stamp) return;  // the file is gone: keep what is loaded
  bool changed = !mainScriptDate_ || *mainScriptDate_ != *stamp;
  mainScriptDate_ = stamp;
  if (changed) mainScript_.reset();
}

std::shared_ptr<engine::Script> ScriptRunner::loadMainScript() {
  // The stamp is taken before the load. If the file is edited in between, the older stamp is
  // recorded and saveToFile refuses to write over that edit.
  auto stamp = fileStamp(mainScriptPath_);
  std::string error;
  auto script = engine_.load(mainScriptPath_, &error);
  if (script) {
    mainScriptLoadedStamp_ = stamp;
    lastFailedLoad_.reset();
    return script;
  }
  // A script that does not load leaves every call doing nothing; say why once per edit.
  if (stamp && (!lastFailedLoad_ || *lastFailedLoad_ != *stamp)) {
    lastFailedLoad_ = stamp;
    log_.log("Script load error: " + error);
  }
  return nullptr;
}

void ScriptRunner::logError(const engine::ScriptError& e, const std::string& handlerName) {
  if (!isLogAppleScriptError) return;
  log_.log("AppleScript Error No." + std::to_string(e.number) + " : AppName '" +
           e.appName.value_or("(null)") + "' : Hanlder '" + handlerName + "' : " + e.message);
}

void ScriptRunner::run(const std::string& handlerName, List argv, const EventContext* event) {
  // An event "file-opened" arrives as "dofile-opened" and is called as "dofile_opened".
  // Lower-casing waits until the call, so log lines show the name in its given case.
  std::string formed = formHandlerName(handlerName);
  // A running handler can lead back into run(). With 32 calls active, the next one is refused and
  // reported as a stack overflow before the engine is entered.
  if (depth_ >= kMaxHandlerNesting) {
    engine::ScriptError e;
    e.number = engine::kErrStackOverflow;
    e.message = "too many nested handler calls";
    logError(e, formed);
    if (applyResult_) applyResult_(std::nullopt);
    return;
  }

  std::optional<Descriptor> params =
      makeArgv_ ? makeArgv_(std::move(argv)) : descriptorFromValue(Value(std::move(argv)));

  release_mainScript_if_changed();
  // After a failed load mainScript_ stays null, so the next call tries again.
  if (!mainScript_) mainScript_ = loadMainScript();
  // The call keeps its own reference: a nested reload must not pull the script from
  // under a handler that is still running.
  std::shared_ptr<engine::Script> script = mainScript_;
  if (!script) return;

  ++depth_;
  engine::CallOutcome outcome =
      script->executeAppleEvent(engine::makeSubroutineCall(lowercase(formed), std::move(params)));
  --depth_;

  if (!outcome.error) {
    if (applyResult_) applyResult_(outcome.result);
    return;
  }
  const engine::ScriptError& e = *outcome.error;
  bool forget = false;
  if (event && event->raisedUnderStar) {
    // Under "*" an event is raised without knowing whether the script handles it. Once the engine
    // reports that it does not, by both number and phrase, the event is disabled and this error is
    // not logged; later raises stop in isDoEvent.
    if (e.number == engine::kErrEventNotHandled &&
        e.message.find(engine::kNotHandledPhrase) != std::string::npos) {
      disableEventDic[event->eventName] = "1";
      forget = true;
    }
    auto it = currentEventNameDic.find(event->eventName);
    if (it != currentEventNameDic.end() && --it->second < 1) currentEventNameDic.erase(it);
  }
  if (!forget) logError(e, formed);
  if (applyResult_) applyResult_(std::nullopt);
}

std::optional<Descriptor> ScriptRunner::doAppleScriptWithScriptFile(
    const std::string& path, const std::string& functionName) {
  auto before = fileStamp(path);
  auto script = engine_.load(path, nullptr);
  if (!script) return std::nullopt;
  engine::CallOutcome outcome =
      script->executeAppleEvent(engine::makeSubroutineCall(lowercase(functionName), std::nullopt));
  // The script's state is stored even if the handler failed, but only while the file still has its
  // stamp from before the load. An edit made meanwhile is kept.
  if (auto bytes = script->store(); bytes && fileStamp(path) == before)
    writeFileAtomically(path, *bytes);
  return outcome.result;
}

void ScriptRunner::runInitScript() {
  if (runServiceCount) return;
  doAppleScriptWithScriptFile(initScriptPath_, "doinit");
}

bool ScriptRunner::saveToFile(const std::string& path) {
  if (!mainScript_) return false;
  // Never write an old state over a file someone edited since it was loaded.
  if (fileStamp(path) != mainScriptLoadedStamp_) return false;
  auto bytes = mainScript_->store();
  if (!bytes) return false;
  if (!writeFileAtomically(path, *bytes)) return false;
  // This write changes the file's stamp. Recording the new one in both fields keeps the next run()
  // from taking it for an edit and dropping the live script.
  mainScriptLoadedStamp_ = fileStamp(path);
  mainScriptDate_ = mainScriptLoadedStamp_;
  return true;
}

List correctPath(const List& paths) {
  List out;
  for (const Value& v : paths) {
    if (!v.isText()) continue;
    const std::string& p = *v.text();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && !isPackage(p) && (p.empty() || p.back() != '/'))
      out.emplace_back(p + "/");
    else
      out.emplace_back(p);
  }
  return out;
}

bool isPackage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto dot = p.rfind('.');
  auto slash = p.rfind('/');
  // The dot must lie in the last path component: "/a.app/docs" has its last dot at 2 and its last
  // slash at 6, so it has no extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = lowercase(p.substr(dot + 1));
    for (const char* e : {"app", "bundle", "framework", "plugin", "kext", "pkg", "mpkg", "rtfd",
                          "scptd", "xcodeproj", "wdgt", "prefpane", "saver", "qlgenerator"})
      if (ext == e) return true;
  }
  // A folder without a listed extension still counts as a package if it holds this file.
  struct stat info {};
  return ::stat((p + "/Contents/Info.plist").c_str(), &info) == 0;
}

}  // namespace lumetto::host
