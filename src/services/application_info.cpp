// Application and screen records.

#include "services/application_info.h"

#include <unistd.h>
#include <cmath>
#include <thread>

#include "events/modifier_keys.h"
#include "host/conversion.h"

namespace lumetto::services {

using host::List;
using host::Record;
using host::Value;

// Builds the records a script receives about applications, screens and the applet itself. Frames
// come in with y counted from the bottom, pass through flip against the first screen's frame, and
// have their fractions cut before they enter a record. didChangeScreenParameters fills the cached
// screen list that later records copy, so it has to run before they can show any screens. The
// applet's own record is started by formCurrentAppInfoDic, brought up to date by
// setValueTocurrentAppInfoDic, and turned into a descriptor on demand by formedCurrentAppInfoDic,
// which keeps the result until the record changes.
std::int64_t truncatedCoordinate(double v) {
  // NaN and the infinities have no integer counterpart and become 0. Otherwise -2.7 gives -2,
  // where rounding down would give -3.
  if (!std::isfinite(v)) return 0;
  return host::saturateToInt64(std::trunc(v));
}

ApplicationInfo::ApplicationInfo(platform::Desktop& desktop, const host::AppletBundle& bundle)
    : desktop_(desktop), bundle_(bundle) {}

// Entry counts, so a record is laid out once: the running-application record, and what the
// current-application record adds to it.
constexpr std::size_t kRunningApplicationKeys = 14;
// Five entries that setValueTocurrentAppInfoDic refreshes on each call and seven that it writes
// once. The counts only size a reserve, so a stale one costs a reallocation and not a wrong
// record.
constexpr std::size_t kCurrentApplicationKeys = 12;

// "/Applications/Foo.app" gives "Foo.app", and a path without a slash comes back whole. A final
// slash would give an empty name, which is why bundlePathOf strips it first.
static std::string lastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last dot counts: "a.b.app" gives "a.b". A name whose only dot is its first character,
// such as ".app", stays as it is.
static std::string withoutExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A bundle path as the system gives it: without a final "/".
static std::optional<std::string> bundlePathOf(const platform::RunningApplication& app) {
  if (!app.bundlePath) return std::nullopt;
  // Trimmed on a copy, down to one character at the least, so "/" itself survives.
  std::string p = *app.bundlePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// With a null app the record leaves out the entries about an application and holds only the mouse,
// screen and modifier entries. The mouse and modifiers are read now, while the screens come from
// the list cached by didChangeScreenParameters.
Record ApplicationInfo::runAppDicWithNSRunningApplication(
    const platform::RunningApplication* app) const {
  Record r;
  r.reserve(kRunningApplicationKeys);
  // The keys are distinct, so each entry goes straight to the end of the fresh record.
  auto add = [&r](const char* key, Value v) {
    r.append(host::RecordKey::label(key), std::move(v));
  };
  if (app) {
    const std::optional<std::string> bundlePath = bundlePathOf(*app);
    std::optional<Value> name;
    // The system's display name wins; without one, the bundle's file name stands in, so
    // "/Applications/Foo.app" gives "Foo".
    if (app->localizedName)
      name = Value(*app->localizedName);
    else if (bundlePath)
      name = Value(withoutExtension(lastComponent(*bundlePath)));
    host::setObjectOrNull(r, "localizedName", name ? &*name : nullptr);
    std::optional<Value> bid;
    if (app->bundleIdentifier) bid = Value(*app->bundleIdentifier);
    host::setObjectOrNull(r, "bundleIdentifier", bid ? &*bid : nullptr);
    add("processIdentifier", Value::integer(app->processIdentifier));
    if (bundlePath) {
      std::string file = lastComponent(*bundlePath);
      std::string bare = withoutExtension(file);
      add("path", Value(*bundlePath));
      // The slash marks a folder URL and is added here because bundlePathOf removed any that was
      // there.
      add("url", Value(host::fileURLForPath(*bundlePath) + "/"));
      add("fileName", Value(std::move(file)));
      // This entry copies the text because the next one moves it away; swapping the two kinds of
      // use would leave one of them empty.
      add("fileNameWithoutExtention", Value(bare));
      add("name", Value(std::move(bare)));
    } else {
      for (const char* k : {"path", "url", "fileName", "fileNameWithoutExtention", "name"})
        host::setObjectOrNull(r, k, nullptr);
    }
  }
  // Read once, so the cursor and mouse entries cannot disagree. screenOnCursor treats this point
  // as counted from the top, so it goes out without a flip.
  platform::Point mouse = desktop_.input().mouseLocation();
  Value x = Value::integer(truncatedCoordinate(mouse.x));
  Value y = Value::integer(truncatedCoordinate(mouse.y));
  add("cursorX", x);
  add("cursorY", y);
  add("mouseX", x);
  add("mouseY", y);
  add("screenList", Value(allScreenDicArray_));
  add("modifierKeyList", Value(events::getModsArray(desktop_.input())));
  return r;
}

Record ApplicationInfo::frontmostApplicationRecord() const {
  for (const auto& app : desktop_.workspace().runningApplications())
    if (app.active) return runAppDicWithNSRunningApplication(&app);
  return runAppDicWithNSRunningApplication(nullptr);
}

// Turns a bottom-left y into a top-left one. On a primary screen at y 0 with height 900, a frame
// at y 100 with height 200 gets 900 - 0 - 300 = 600. Only y changes, and the size must be the
// frame's own, because the flip exchanges its bottom edge for its top edge.
static platform::Rect flip(platform::Rect r, const platform::Rect& primary) {
  r.y = primary.height - primary.y - (r.y + r.height);
  return r;
}

// Asks the desktop for its screens instead of using the cached list, so it works before
// didChangeScreenParameters has run. Without a screen there is nothing to flip against and the
// frame comes back unchanged.
platform::Rect ApplicationInfo::carbonFrameRectFromCocoaFrameRect(platform::Rect r) const {
  auto list = desktop_.screens().screens();
  if (list.empty()) return r;
  return flip(r, list.front().frame);
}

// Expects both frames already flipped; it only cuts the fractions and names the numbers.
static Record rectRecord(const platform::Rect& frame, const platform::Rect& visible) {
  Record r;
  r.set("x", Value::integer(truncatedCoordinate(frame.x)));
  r.set("y", Value::integer(truncatedCoordinate(frame.y)));
  r.set("width", Value::integer(truncatedCoordinate(frame.width)));
  r.set("height", Value::integer(truncatedCoordinate(frame.height)));
  r.set("visibleX", Value::integer(truncatedCoordinate(visible.x)));
  r.set("visibleY", Value::integer(truncatedCoordinate(visible.y)));
  r.set("visibleWidth", Value::integer(truncatedCoordinate(visible.width)));
  r.set("visibleHeight", Value::integer(truncatedCoordinate(visible.height)));
  return r;
}

// Every screen is flipped against the first one, not against itself. With a primary height of 900
// at y 0, a screen above it at y 900 with height 1080 gets 900 - 1980 = -1080. Without screens
// both cached lists end up empty.
void ApplicationInfo::didChangeScreenParameters() {
  screens_ = desktop_.screens().screens();
  allScreenDicArray_.clear();
  if (screens_.empty()) return;
  const platform::Rect primary = screens_.front().frame;
  for (const auto& s : screens_)
    allScreenDicArray_.emplace_back(
        rectRecord(flip(s.frame, primary), flip(s.visibleFrame, primary)));
}

std::optional<platform::Screen> ApplicationInfo::screenOnCursor() const {
  auto list = desktop_.screens().screens();
  if (list.empty()) return std::nullopt;
  platform::Point m = desktop_.input().mouseLocation();
  const platform::Rect& primary = list.front().frame;
  // Turns the mouse's y, counted from the top, into the bottom-left convention of the frames. With
  // a primary height of 900 at y 0, a mouse at 0 becomes 900 and is inside, while one at 900
  // becomes 0 and is outside.
  platform::Point p{m.x, primary.height + primary.y - m.y};
  for (const auto& s : list) {
    // The platform's mouse-in-rectangle test for an unflipped view: the top edge is in,
    // the bottom edge is out.
    const platform::Rect& f = s.frame;
    // One edge of each pair is excluded, so a point on the border of two adjoining screens belongs
    // to just one of them.
    if (p.x >= f.x && p.x < f.x + f.width && p.y > f.y && p.y <= f.y + f.height) return s;
  }
  return std::nullopt;
}

std::vector<platform::RunningApplication>
ApplicationInfo::runningApplicationsWithNameOrBundleIdentifier(const std::string& text) const {
  // A bundle identifier match settles it; names are searched only when there is none, so the two
  // kinds of match are never mixed.
  auto byId = desktop_.workspace().runningApplicationsWithBundleIdentifier(text);
  if (!byId.empty()) return byId;
  return runningApplicationsWithName(text);
}

std::vector<platform::RunningApplication> ApplicationInfo::runningApplicationsWithName(
    const std::string& text) const {
  std::vector<platform::RunningApplication> out;
  for (const auto& app : desktop_.workspace().runningApplications()) {
    // Either the display name or the bundle's file name may match, exactly and with case. An
    // application matching both ways is still added once.
    bool byName = app.localizedName && *app.localizedName == text;
    auto bundlePath = bundlePathOf(app);
    bool byFile = bundlePath && withoutExtension(lastComponent(*bundlePath)) == text;
    if (byName || byFile) out.push_back(app);
  }
  return out;
}

// Replaces the whole record, including the entries setValueTocurrentAppInfoDic writes only once,
// so that method must run again afterwards to restore them.
void ApplicationInfo::formCurrentAppInfoDic() {
  auto self = desktop_.workspace().currentApplication();
  currentAppInfoDic_ = runAppDicWithNSRunningApplication(&self);
  currentAppInfoDic_.reserve(kRunningApplicationKeys + kCurrentApplicationKeys);
  formedCurrentAppInfoDic_.reset();
}

const std::optional<host::Descriptor>& ApplicationInfo::formedCurrentAppInfoDic() {
  // The outer optional says whether forming was tried, the inner one what came of it. A failed
  // attempt is therefore kept too and not repeated until the record changes.
  if (!formedCurrentAppInfoDic_)
    formedCurrentAppInfoDic_ = host::descriptorFromValue(currentAppInfoDic_);
  return *formedCurrentAppInfoDic_;
}

// Sets an entry unless it holds exactly that value already (a record entry by entry in its
// order; the window records inside are always built in one key order); answers whether the
// record changed.
static bool refresh(Record& r, std::string_view key, Value v) {
  if (const Value* old = r.find(key)) {
    const Record* a = old->record();
    const Record* b = v.record();
    bool same = a && b ? a->entries() == b->entries() : *old == v;
    if (same) return false;
  }
  r.set(std::string(key), std::move(v));
  return true;
}

void ApplicationInfo::setValueTocurrentAppInfoDic() {
  Record& r = currentAppInfoDic_;
  // Stays in place when no window is main, so the key is present in either case.
  Value mainWindowName = Value::missing();
  Value keyWindowName = Value::missing();
  Record frames;
  List names;
  const platform::Rect primary = screens_.empty() ? platform::Rect{} : screens_.front().frame;
  if (webViewWindows) {
    for (const auto& w : webViewWindows()) {
      platform::Rect f = flip(w.frame, primary);
      Record fr;
      fr.set("x", Value::integer(truncatedCoordinate(f.x)));
      fr.set("y", Value::integer(truncatedCoordinate(f.y)));
      fr.set("width", Value::integer(truncatedCoordinate(f.width)));
      fr.set("height", Value::integer(truncatedCoordinate(f.height)));
      fr.set("visible", Value::integer(w.visible ? 1 : 0));
      fr.set("name", Value(w.name));
      frames.set(w.name, Value(std::move(fr)));
      names.emplace_back(w.name);
      if (w.isMain) mainWindowName = Value(w.name);
      if (w.isKey) keyWindowName = Value(w.name);
    }
  }
  // The |= runs every refresh even after an earlier one reported a change; a short-circuiting ||
  // would leave later entries stale.
  bool changed = refresh(r, "mainWindowName", std::move(mainWindowName));
  changed |= refresh(r, "keyWindowName", std::move(keyWindowName));
  changed |= refresh(r, "allWebViewWindowRecord", Value(std::move(frames)));
  changed |= refresh(r, "allWebViewWindowNameList", Value(std::move(names)));
  changed |= refresh(r, "menuBarItemVisible",
                     Value::integer(menuBarItemExists && menuBarItemExists() ? 1 : 0));
  if (changed) formedCurrentAppInfoDic_.reset();
  // This key marks that the fixed entries below are already present, so they are gathered once for
  // each record that formCurrentAppInfoDic starts.
  if (r.contains("scriptPath")) return;
  formedCurrentAppInfoDic_.reset();
  r.set("scriptPath", Value(bundle_.mainScriptPath()));
  r.set("resourcesFolderPath", Value(bundle_.resourcesPath() + "/"));
  r.set("resourcesFolderURL", Value(host::fileURLForPath(bundle_.resourcesPath()) + "/"));
  r.set("scriptsFolderPath", Value(bundle_.bundlePath() + "/Contents/Resources/Scripts/"));
  List schemes;
  for (auto& s : bundle_.urlSchemes()) schemes.emplace_back(s);
  r.set("URLSchemeList", Value(std::move(schemes)));
  // The library answers 0 when it cannot tell the number, and the script then gets 1.
  unsigned cpus = std::thread::hardware_concurrency();
  r.set("processorCount", Value::integer(cpus ? cpus : 1));
  // sysconf answers -1 on failure, which becomes 0 here. The page count is widened before
  // multiplying: 4194304 pages of 4096 bytes make 17179869184, too much for 32 bits.
  long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  r.set("physicalMemory",
        Value(host::Number::int64(pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 0)));
}

}  // namespace lumetto::services
