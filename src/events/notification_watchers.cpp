// Notification observers, the network-key watch and the folder watch.

#include "events/notification_watchers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace lumetto::events {

using host::List;
using host::Record;
using host::Value;

namespace {

// The keys a media library uses for its 64-bit identifiers.
constexpr const char* kPersistentIDKeys[] = {"Library PersistentID", "Playlist PersistentID",
                                             "PersistentID", "Persistent ID"};

// Only texts and numbers reach the script; dates, lists, records and data are dropped,
// except the list under `keptList`.
Record copyTextsAndNumbers(const std::optional<Record>& userInfo, const char* keptList = nullptr) {
  // A notification without user info gives an empty record, so callers can still add entries to
  // it.
  Record info;
  if (!userInfo) return info;
  // The kept list passes whole: its items are not checked for their type. A key that is a code
  // never matches keptList, whatever its text.
  for (const auto& [key, value] : userInfo->entries())
    if (value.isText() || value.isNumber() ||
        (keptList && value.isList() && !key.isCode && key.text == keptList))
      info.set(key, value);
  return info;
}

// A text's 64-bit reading: the decimal integer at its start, saturated, 0 when none.
std::int64_t longLongValue(const std::string& text) {
  // The cast matters: std::isspace is undefined for negative char values, which bytes of non-ASCII
  // text can be.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The increment steps over either sign, while only '-' sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    std::uint64_t digit = std::uint64_t(text[i] - '0');
    // Tests whether magnitude * 10 + digit would pass UINT64_MAX without computing it. With
    // magnitude 1844674407370955161, digit 5 still fits and digit 6 does not. Once overflow is set
    // it stays set, so later digits no longer affect the result.
    if (magnitude > (UINT64_MAX - digit) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The lowest value has a magnitude one above INT64_MAX, which cannot be converted to a
    // positive int64 and negated, so it is returned directly.
    if (overflow || magnitude > std::uint64_t(INT64_MAX) + 1) return INT64_MIN;
    return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
  }
  if (overflow || magnitude > std::uint64_t(INT64_MAX)) return INT64_MAX;
  return std::int64_t(magnitude);
}

// Numbers and texts share one reading: 255, 255.0 and "255" all give 255. A real beyond the 64-bit
// range is saturated, and a value of another type gives 0.
std::int64_t int64Reading(const Value& v) {
  if (const auto* n = v.number()) return n->isReal() ? host::saturateToInt64(n->d) : n->i;
  if (const auto* t = v.text()) return longLongValue(*t);
  return 0;
}

// Items that are not texts are skipped without an error; order and duplicates stay as given.
std::vector<std::string> textsOf(const List& list) {
  std::vector<std::string> out;
  for (const Value& v : list)
    if (v.isText()) out.push_back(*v.text());
  return out;
}

void rememberName(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// A sender that is neither text nor number is handled like an absent one: addObjectOrNull gets a
// null pointer in both cases. The pointer refers into n and is used before this function returns.
List notificationArguments(const platform::Notification& n, Record info) {
  List args;
  args.emplace_back(n.name);
  const Value* sender =
      n.object && (n.object->isText() || n.object->isNumber()) ? &*n.object : nullptr;
  host::addObjectOrNull(args, sender);
  args.emplace_back(std::move(info));
  return args;
}

}  // namespace

Record workspaceInformationRecord(const platform::Notification& n,
                                  const services::ApplicationInfo& applicationInfo) {
  Record info = copyTextsAndNumbers(n.userInfo);
  if (n.application) {
    Record app = applicationInfo.runAppDicWithNSRunningApplication(&*n.application);
    // app is a local record, so its values can be moved out instead of copied.
    for (auto& [key, value] : app.entries()) info.set(key, std::move(value));
  }
  return info;
}

Record distributedInformationRecord(const platform::Notification& n) {
  // A bus signal's payload is its argument list: without it most notifications say nothing.
  Record info = copyTextsAndNumbers(n.userInfo, "arguments");
  // Each identifier present is replaced in place by its hexadecimal text; absent keys are not
  // added.
  for (const char* key : kPersistentIDKeys) {
    Value* v = info.find(key);
    if (!v) continue;
    // Sixteen digits and the terminating zero.
    char hex[17];
    // The cast to unsigned prints a negative identifier as its two's complement bits: -1 becomes
    // FFFFFFFFFFFFFFFF, and 255 becomes 00000000000000FF.
    std::snprintf(hex, sizeof hex, "%016llX",
                  static_cast<unsigned long long>(static_cast<std::uint64_t>(int64Reading(*v))));
    *v = Value(std::string(hex));
  }
  return info;
}

NotificationWatchers::NotificationWatchers(platform::Desktop& desktop, host::ScriptRunner& runner,
                                           host::HandlerResultInterpreter& results,
                                           const services::ApplicationInfo& applicationInfo)
    : desktop_(desktop), runner_(runner), applicationInfo_(applicationInfo) {
  registerEffects(results);
}

// The observers and the batch timer hold callbacks that capture this, so they are withdrawn before
// the members go. The network watch and the folder stream are released by their own unique_ptr
// members.
NotificationWatchers::~NotificationWatchers() {
  for (auto [center, id] : observations_) center->removeObserver(id);
  if (folderBatchTimer_) desktop_.runLoop().cancelTimer(*folderBatchTimer_);
}

// Ties entries of a handler's result to the methods below. Values of an unexpected type are
// ignored and leave the current watches as they were.
void NotificationWatchers::registerEffects(host::HandlerResultInterpreter& results) {
  results.setEffect("scnotificationlist", [this](const Value& v, const Record&) {
    // Only the first list in the life of the process is honoured, even an empty one.
    if (scNotificationKeyArray || !v.isList()) return;
    scNotificationKeyArray = textsOf(*v.list());
    setupSCNotification(*scNotificationKeyArray);
  });
  // Unlike the network keys, a later list replaces the folders, and an empty one ends the watch.
  results.setEffect("fseventfolderlist", [this](const Value& v, const Record&) {
    if (v.isList()) setupFSEvent(textsOf(*v.list()));
  });
  results.setEffect("nsworkspacenotificationlist", [this](const Value& v, const Record&) {
    if (v.isList()) registerNSWorkspaceNotificationn(*v.list());
  });
  // These names add to the ones already observed; no list takes a name away.
  results.setEffect("nsdistributednotificationlist", [this](const Value& v, const Record&) {
    if (v.isList()) registerDistributedNotificationn(*v.list());
  });
  // Lets the script ask for the present value of each watched key without waiting for a change. It
  // has no effect before a non-empty key list has been set.
  results.setEffect("runscnotificationhandler", [this](const Value& v, const Record&) {
    if (host::integerValue(v) != 0 && scNotificationKeyArray && !scNotificationKeyArray->empty())
      updateSCNotification(*scNotificationKeyArray);
  });
}

// --- notifications -------------------------------------------------------------

void NotificationWatchers::registerNSWorkspaceNotificationn(const List& names) {
  auto& center = desktop_.workspaceNotificationCenter();
  // Observing a name again adds another observation: each posting then calls once more.
  for (const auto& name : textsOf(names)) {
    auto id = center.addObserver(
        name, [this](const platform::Notification& n) { nsworkspaceNotification(n); });
    // The id is stored with its center, because the destructor must give it back to the center
    // that issued it.
    observations_.emplace_back(&center, id);
    rememberName(workspaceNames_, name);
  }
}

void NotificationWatchers::registerDistributedNotificationn(const List& names) {
  auto& center = desktop_.distributedNotificationCenter();
  for (const auto& name : textsOf(names)) {
    auto id = center.addObserver(
        name, [this](const platform::Notification& n) { distributedNotifications(n); });
    observations_.emplace_back(&center, id);
    rememberName(distributedNames_, name);
  }
}

// The handler name is "do" followed by the notification's name, so a notification called X runs
// doX.
void NotificationWatchers::nsworkspaceNotification(const platform::Notification& n) {
  runner_.doAppleScriptWithFunction(
      "do" + n.name, notificationArguments(n, workspaceInformationRecord(n, applicationInfo_)));
}

void NotificationWatchers::distributedNotifications(const platform::Notification& n) {
  runner_.doAppleScriptWithFunction("do" + n.name,
                                    notificationArguments(n, distributedInformationRecord(n)));
}

// --- network-configuration keys ------------------------------------------------------

void NotificationWatchers::setupSCNotification(const std::vector<std::string>& keys) {
  scDynStore = desktop_.networkConfiguration().watchKeys(
      keys, [this](const std::vector<std::string>& changed) { updateSCNotification(changed); });
}

// Runs for the changed keys as well as for the full list on request. Each value is read just
// before its call, and a key without a value passes a missing value, so the handler still runs.
void NotificationWatchers::updateSCNotification(const std::vector<std::string>& keys) {
  auto& store = desktop_.networkConfiguration();
  for (const auto& key : keys) {
    std::optional<Value> value = store.copyValue(key);
    List args{value ? std::move(*value) : Value::missing()};
    // The lambda borrows key and args by reference, which relies on postAndWait not returning
    // before the lambda has run. A plain post would leave it with dangling references.
    desktop_.runLoop().postAndWait(
        [&] { runner_.doAppleScriptWithFunction("do" + key, std::move(args)); });
  }
}

// --- folders ---------------------------------------------------------------------

void NotificationWatchers::setupFSEvent(const std::vector<std::string>& paths) {
  // Changes gathered for the old folders go with them.
  fsevent_stream.reset();
  watchedFolders_.clear();
  folderBatch_.clear();
  // Cancel and reset belong together: an id left behind would make fseventCallback believe a batch
  // is open, and no timer would start for the new folders.
  if (folderBatchTimer_) desktop_.runLoop().cancelTimer(*folderBatchTimer_);
  folderBatchTimer_.reset();
  if (paths.empty()) return;
  watchedFolders_ = paths;
  fsevent_stream = desktop_.fileWatcher().watchFolders(
      paths, [this](const std::string& folder) { fseventCallback(folder); });
}

// A folder already in the batch is not added again. Changes at 0, 0.4 and 0.9 seconds go out in
// one call at about 1.0; one at 1.2 then opens a batch that closes at about 2.2.
void NotificationWatchers::fseventCallback(const std::string& changedFolder) {
  if (std::find(folderBatch_.begin(), folderBatch_.end(), changedFolder) == folderBatch_.end())
    folderBatch_.push_back(changedFolder);
  // The batch closes a fixed time after its first change, so steady writes still arrive
  // once a second instead of never.
  if (!folderBatchTimer_)
    folderBatchTimer_ = desktop_.runLoop().addTimer(platform::Seconds(kFolderEventLatency), false,
                                                    [this] { deliverFolderEvents(); });
}

void NotificationWatchers::deliverFolderEvents() {
  // The timer was a one-shot and has fired; clearing the id lets the next change open a new batch.
  folderBatchTimer_.reset();
  if (folderBatch_.empty()) return;
  List paths;
  for (auto& folder : folderBatch_) paths.emplace_back(std::move(folder));
  // Emptied before the script runs, so changes gathered during the handler start from a clean
  // batch and are not lost to a later clear.
  folderBatch_.clear();
  // The handler takes one argument, the list of folders, hence a list inside the argument list.
  runner_.doAppleScriptWithFunction("dofsevent", List{Value(std::move(paths))});
}

}  // namespace lumetto::events
