// Posting user notifications on either route, and what a click on one does.

#include "services/user_notification.h"

#include <chrono>
#include <cmath>

#include "host/quenby_app_delegate.h"

namespace lumetto::services {

using host::List;
using host::Record;
using host::Value;

namespace {

// Null stands for a missing key as well as for a value that is not text. Callers look up
// lower-case keys, so the record must have passed through lowercaseKeyDictionary first.
const std::string* textOf(const Record& r, std::string_view key) {
  const Value* v = r.find(key);
  return v ? v->text() : nullptr;
}

// Empty text comes back as a present value, so callers for whom empty means missing test for that
// themselves, as the icon and image do.
std::optional<std::string> optionalText(const Record& r, std::string_view key) {
  if (const std::string* t = textOf(r, key)) return *t;
  return std::nullopt;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Only the preference and the command are hooked up here. The click handlers of the two routes are
// installed by the first post that each route accepts.
UserNotifications::UserNotifications(host::QuenbyAppDelegate& delegate) : delegate_(delegate) {
  delegate_.results().setEffect("notificationpriority", [this](const Value& v, const Record&) {
    // Nothing turns the preference off again.
    if (const std::string* t = v.text(); t && *t == "Growl") isPostFirstGrowl = true;
  });
  delegate_.commands().provide("Post", "Noti", [this](const host::CommandInput& in) {
    return handleAppleEvent_postNotification(in);
  });
}

// The click handlers capture `this`, so they are replaced by empty ones before the object goes.
// The flags limit this to routes where a handler was really installed.
UserNotifications::~UserNotifications() {
  if (isUserNotificationDelegateSet_)
    delegate_.desktop().userNotificationCenter().setActivationHandler({});
  if (isGrowlDelegateSet_) delegate_.desktop().growlRoute().setClickHandler({});
}

// The answer is empty in every case, so the sender does not learn whether either route took the
// notification.
std::optional<Value> UserNotifications::handleAppleEvent_postNotification(
    const host::CommandInput& input) {
  if (input.parameter && input.parameter->isRecord()) postNotification(*input.parameter->record());
  return std::nullopt;
}

// Each route answers 0 once it has posted and -1 when it is unavailable or the record asks for
// another type; the second route is tried only after a refusal. A record of type "Growl" therefore
// reaches Growl even when user notifications come first, and a type that neither route knows is
// posted nowhere.
void UserNotifications::postNotification(const Record& record) {
  if (isPostFirstGrowl) {
    if (postGrowlNotification(record) != 0) postUserNotification(record);
  } else {
    if (postUserNotification(record) != 0) postGrowlNotification(record);
  }
}

// Files the record under a fresh id so that a later click can find it. Beyond
// kRememberedNotifications, entries are dropped from the front of the table together with their
// sticky marks; a click on a dropped notification then runs none of its actions.
platform::NotificationId UserNotifications::remember(const Record& record) {
  platform::NotificationId id = nextId_++;
  posted_.emplace(id, record);
  while (posted_.size() > kRememberedNotifications) {
    stickyGrowl_.erase(posted_.begin()->first);
    posted_.erase(posted_.begin());
  }
  return id;
}

// Both refusals come before anything is remembered or scheduled, so the caller can offer the same
// record to the other route without leaving traces here.
int UserNotifications::postUserNotification(const Record& record) {
  auto& center = delegate_.desktop().userNotificationCenter();
  if (!center.isAvailable()) return -1;
  Record r = host::lowercaseKeyDictionary(record);
  // A record without a type suits either route; a type that is present but not text is refused.
  if (const Value* type = r.find("postnotificationtype");
      type && !(type->text() && *type->text() == "UserNotification"))
    return -1;
  if (!isUserNotificationDelegateSet_) {
    center.setActivationHandler(
        [this](platform::NotificationId id, platform::NotificationActivation how) {
          userNotificationCenter_didActivateNotification(id, how);
        });
    isUserNotificationDelegateSet_ = true;
  }

  platform::UserNotification n;
  n.title = optionalText(r, "title");
  n.subtitle = optionalText(r, "subtitle");
  n.informativeText = optionalText(r, "informativetext");
  // `description` steps in only when `informativetext` is missing or not text; an empty
  // `informativetext` still counts as given.
  if (!n.informativeText) n.informativeText = optionalText(r, "description");
  n.actionButtonTitle = optionalText(r, "actionbuttontitle");
  n.otherButtonTitle = optionalText(r, "otherbuttontitle");
  if (const Value* sound = r.find("soundname")) {
    // An empty name or missing value: silent.
    if (const std::string* t = sound->text(); t && !t->empty()) n.soundName = *t;
  } else {
    n.soundName = platform::kDefaultNotificationSoundName;
  }
  // A missing delay means 0.1 seconds, and -5 becomes 0. The finite test runs before the cap, so
  // infinity is delivered at once, while 1e12 is cut to 1e9 before the conversion to clock ticks.
  double after = 0.1;
  if (const Value* delay = r.find("deliveryaftersec")) after = host::realValue(*delay);
  if (!std::isfinite(after) || after < 0) after = 0;
  after = std::min(after, 1e9);  // beyond any date the clock can hold: never, in effect
  n.deliveryDate =
      delegate_.desktop().clock().now() +
      std::chrono::duration_cast<platform::WallClock::duration>(platform::Seconds(after));
  // The record is kept as received, not in its lower-cased copy, because a click hands it to the
  // script's handler with its own keys.
  n.id = remember(record);
  center.scheduleNotification(n);
  return 0;
}

// Reads growlNotifiNameArray, so the first post must fill that list before calling this. The same
// list serves twice, which makes each registered name enabled by default.
platform::GrowlRegistration UserNotifications::registrationDictionaryForGrowl() const {
  platform::GrowlRegistration reg;
  auto self = delegate_.desktop().workspace().currentApplication();
  reg.applicationName = self.localizedName && !self.localizedName->empty()
                            ? *self.localizedName
                            : delegate_.bundle().name();
  reg.allNotifications = growlNotifiNameArray;
  reg.defaultNotifications = growlNotifiNameArray;
  return reg;
}

int UserNotifications::postGrowlNotification(const Record& record) {
  auto& growl = delegate_.desktop().growlRoute();
  if (!growl.isAvailable()) return -1;
  Record r = host::lowercaseKeyDictionary(record);
  if (const Value* type = r.find("postnotificationtype");
      type && !(type->text() && *type->text() == "Growl"))
    return -1;
  if (!isGrowlDelegateSet_) {
    // The names are fixed by the first post for the rest of the process.
    growlNotifiNameArray.clear();
    // Items that are not text are skipped. "Message" stands in only when there is no list at all;
    // an empty list registers no names.
    if (const Value* names = r.find("notificationnamelist"); names && names->list()) {
      for (const Value& v : *names->list())
        if (v.text()) growlNotifiNameArray.push_back(*v.text());
    } else {
      growlNotifiNameArray.push_back("Message");
    }
    growl.setClickHandler(
        [this](platform::NotificationId id) { growlNotificationWasClickedWithContext(id); });
    growl.registerApplication(registrationDictionaryForGrowl());
    isGrowlDelegateSet_ = true;
  }

  platform::GrowlNotification n;
  n.title = optionalText(r, "title").value_or("");
  // A `description`, even an empty one, is used alone. Otherwise subtitle "A" and informative text
  // "B" give "A", a line break and "B"; with only one of them there is no stray line break.
  if (auto d = optionalText(r, "description")) {
    n.description = *d;
  } else {
    if (auto s = optionalText(r, "subtitle")) n.description = *s;
    if (auto i = optionalText(r, "informativetext")) {
      if (!n.description.empty()) n.description += '\n';
      n.description += *i;
    }
  }
  n.notificationName = optionalText(r, "notificationname").value_or("Message");
  if (auto icon = optionalText(r, "icon"); icon && !icon->empty()) n.iconApplication = *icon;
  if (auto image = optionalText(r, "image"); image && !image->empty()) n.image = *image;
  // A value other than the exact text "Image" turns the preference off, while a missing key leaves
  // the structure's default.
  if (const Value* p = r.find("imagepriority")) n.preferImage = p->text() && *p->text() == "Image";
  n.priority = 0;
  if (const Value* sticky = r.find("sticky")) n.sticky = host::flagValue(*sticky);
  n.identifier = optionalText(r, "identifier");
  n.id = remember(record);
  // Marked before notify, so that a click arriving right away already finds both the record and
  // its sticky mark.
  if (n.sticky) stickyGrowl_[n.id] = true;
  growl.notify(n);
  return 0;
}

// The record is taken out of the table before its actions run, so a notification acts once at
// most. Other kinds of activation use up the record too, but run nothing.
void UserNotifications::userNotificationCenter_didActivateNotification(
    platform::NotificationId id, platform::NotificationActivation how) {
  delegate_.desktop().userNotificationCenter().removeDeliveredNotification(id);
  auto it = posted_.find(id);
  if (it == posted_.end()) return;
  Record record = std::move(it->second);
  posted_.erase(it);
  if (how == platform::NotificationActivation::ContentsClicked ||
      how == platform::NotificationActivation::ActionButtonClicked)
    growlNotificationWasClicked(record);
}

void UserNotifications::growlNotificationWasClickedWithContext(platform::NotificationId id) {
  auto it = posted_.find(id);
  if (it == posted_.end()) return;
  // A copy, because a sticky entry stays in the table and because the script's handler may post
  // again and push entries out while the actions run.
  Record record = it->second;
  // A sticky notification stays on screen and can be clicked again.
  if (!stickyGrowl_.count(id)) posted_.erase(it);
  growlNotificationWasClicked(record);
}

// The actions run in a fixed order with the script's handler last. The lower-cased copy is only
// for lookups; the handler gets the original record.
void UserNotifications::growlNotificationWasClicked(const Record& record) {
  Record r = host::lowercaseKeyDictionary(record);
  auto& launcher = delegate_.desktop().launcher();
  // Each action on its own: one that fails does not keep the others from running.
  if (const std::string* url = textOf(r, "openurl")) launcher.openURL(*url);
  if (const std::string* path = textOf(r, "selectfile"))
    launcher.selectFile(*path, parentFolder(*path));
  if (const std::string* path = textOf(r, "openfile")) launcher.openFile(*path);
  if (const std::string* app = textOf(r, "activateapp")) {
    // Several running applications can match the text; only the first is activated, and with no
    // match nothing happens.
    auto apps = delegate_.applicationInfo().runningApplicationsWithNameOrBundleIdentifier(*app);
    if (!apps.empty()) launcher.activateProcess(apps.front().processIdentifier);
  }
  if (const std::string* app = textOf(r, "launchapp")) launcher.launchApplication(*app);
  if (const std::string* query = textOf(r, "spotlight")) launcher.showSearchResults(*query);
  // A `handler` of "Done" calls doNotificationDone with the record as its single argument.
  if (const std::string* handler = textOf(r, "handler"))
    delegate_.doAppleScriptWithFunction("doNotification" + *handler, List{Value(record)});
}

}  // namespace lumetto::services
