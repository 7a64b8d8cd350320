// User notifications: which route posts a record, what each route shows, and what a
// click does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/user_notification.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using host::List;
using host::Record;
using host::Value;
using platform::NotificationActivation;
using platform::sim::SimLauncher;
using testing::AppletHarness;
using ::testing::ElementsAre;

// Posts notification records and checks which of two simulated routes, the notification centre or
// Growl, receives them, how the record's fields are translated, and what a click sets off. The
// general postNotification picks a route from the record's type, the isPostFirstGrowl preference
// and whether the centre is available, while the other two post methods go straight to one route.
// A click travels back from the route to the service, which performs the record's actions through
// the simulated launcher and calls the script handler with the record. Centre notifications must
// first be delivered, so tests move the simulated clock before they click.
Record rec(std::initializer_list<std::pair<const char*, Value>> entries) {
  Record r;
  for (const auto& [k, v] : entries) r.set(std::string(k), v);
  return r;
}

// The click handler reads Title and HANDLER in exactly that spelling, so the printed line shows
// whether the record came back with its original keys: one posted with "handler" prints nil in
// second place.
constexpr char kScript[] = R"LUA(
function doNotificationDone(r, front, applet) print("clicked " .. tostring(r.Title) .. " " .. tostring(r.HANDLER)) end
function doPreferGrowl() return {notificationpriority = "Growl"} end
function doPreferGrowlLowerCase() return {notificationpriority = "growl"} end
function doRun() lumetto.cmd.postNotification{Title = "from script", handler = "Done"} end
)LUA";

// Starting the applet runs doRun, which already posts one notification to the centre. Tests
// therefore take the newest entry with back() or compare counts, rather than assume an empty
// centre.
class UserNotificationTest : public ::testing::Test {
 protected:
  UserNotificationTest() : h(kScript) { h.start(); }
  services::UserNotifications& notes() { return h.delegate().userNotifications(); }
  platform::sim::SimUserNotificationCenter& center() { return h.desktop().simUserNotifications(); }
  platform::sim::SimGrowlRoute& growl() { return h.desktop().simGrowl(); }
  AppletHarness h;
};

TEST_F(UserNotificationTest, TheRouteFollowsTheTypeAndThePreference) {
  struct Case {
    const char* what;
    bool preferGrowl;
    bool centerAvailable;
    // nullopt leaves the key out altogether, which lets the preference decide. A key that holds
    // something other than a known word is different: the record is then posted nowhere.
    std::optional<Value> type;
    int toCenter, toGrowl;
  };
  // An explicit type beats the preference and has no fallback: a centre type without a centre is
  // dropped, while the same record without a type would go to Growl.
  const Case cases[] = {
      {"no type: the centre", false, true, std::nullopt, 1, 0},
      {"Growl type: Growl only", false, true, Value("Growl"), 0, 1},
      {"lower-case growl: nobody", false, true, Value("growl"), 0, 0},
      {"a type of another kind: nobody", false, true, Value::integer(1), 0, 0},
      {"centre type without a centre: nobody", false, false, Value("UserNotification"), 0, 0},
      {"no centre: Growl", false, false, std::nullopt, 0, 1},
      {"Growl preferred: Growl", true, true, std::nullopt, 0, 1},
      {"Growl preferred, centre type: the centre", true, true, Value("UserNotification"), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notes().isPostFirstGrowl = c.preferGrowl;
    center().available = c.centerAvailable;
    // Both lists grow from case to case, so the counts before the post are needed to see what this
    // one added.
    std::size_t centerBefore = center().notifications().size();
    std::size_t growlBefore = growl().notifications().size();
    Record r = rec({{"title", "t"}});
    if (c.type) r.set("PostNotificationType", *c.type);
    notes().postNotification(r);
    EXPECT_EQ(center().notifications().size() - centerBefore, std::size_t(c.toCenter));
    EXPECT_EQ(growl().notifications().size() - growlBefore, std::size_t(c.toGrowl));
  }
}

TEST_F(UserNotificationTest, OnlyTheExactWordGrowlTurnsThePreferenceOn) {
  // The lower-case word runs first, while the preference is still off; after the exact word the
  // check could not tell "ignored" from "already on".
  h.delegate().runner().doAppleScriptWithFunction("doPreferGrowlLowerCase");
  EXPECT_FALSE(notes().isPostFirstGrowl);
  h.delegate().runner().doAppleScriptWithFunction("doPreferGrowl");
  EXPECT_TRUE(notes().isPostFirstGrowl);
  // The record has no type, so its arrival at Growl is due to the preference alone.
  notes().postNotification(rec({{"title", "t"}}));
  EXPECT_EQ(growl().notifications().size(), 1u);
}

TEST_F(UserNotificationTest, CentreFieldsSoundAndDelivery) {
  struct Case {
    Record record;
    std::optional<std::string> informative;
    std::optional<std::string> sound;
    double delay;
  };
  // informativetext wins over description, which only fills in when the former is absent. Without
  // a soundname the default sound is used, while an empty or missing value means silence. Delivery
  // defaults to 0.1 s ahead, and a negative delay such as -3 becomes 0.
  const Case cases[] = {
      {rec({{"informativetext", "i"}, {"description", "d"}}), "i", "DefaultSoundName", 0.1},
      {rec({{"description", "d"}, {"soundname", ""}}), "d", std::nullopt, 0.1},
      {rec({{"soundname", Value::missing()}, {"deliveryaftersec", 5}}), std::nullopt, std::nullopt,
       5},
      {rec({{"soundname", "bell"}, {"deliveryaftersec", -3}}), std::nullopt, "bell", 0},
  };
  for (const auto& c : cases) {
    center().removeDeliveredNotification(0);
    notes().postUserNotification(c.record);
    const auto& n = center().notifications().back();
    EXPECT_EQ(n.informativeText, c.informative);
    EXPECT_EQ(n.soundName, c.sound);
    // The simulated clock has not moved since the post, so the difference is the delay itself; the
    // tolerance covers only rounding in the time conversion.
    auto delay = std::chrono::duration<double>(n.deliveryDate - h.desktop().clock().now()).count();
    EXPECT_NEAR(delay, c.delay, 1e-6);
  }
}

TEST_F(UserNotificationTest, GrowlDescriptionNamesAndRegistration) {
  notes().postGrowlNotification(rec({{"subtitle", "s"},
                                     {"informativetext", "i"},
                                     {"notificationnamelist", List{Value("A"), Value("B")}},
                                     {"notificationname", "A"},
                                     {"sticky", 1}}));
  notes().postGrowlNotification(
      rec({{"informativetext", "i"}, {"notificationnamelist", List{Value("C")}}}));
  notes().postGrowlNotification(rec({{"description", "d"},
                                     {"subtitle", "s"},
                                     {"icon", "Editor"},
                                     {"image", "/x.png"},
                                     {"imagepriority", "Icon"}}));
  const auto& shown = growl().notifications();
  ASSERT_EQ(shown.size(), 3u);
  // With no description, the subtitle and the informative text are joined by a newline. The third
  // post has a description, which is used alone, without its subtitle.
  EXPECT_EQ(shown[0].description, "s\ni");
  EXPECT_EQ(shown[0].notificationName, "A");
  EXPECT_TRUE(shown[0].sticky);
  EXPECT_EQ(shown[1].description, "i");
  EXPECT_EQ(shown[1].title, "");
  // The name falls back to "Message" when the record gives none, even though this record lists
  // "C".
  EXPECT_EQ(shown[1].notificationName, "Message");
  EXPECT_EQ(shown[2].description, "d");
  EXPECT_EQ(shown[2].iconApplication, "Editor");
  EXPECT_FALSE(shown[2].preferImage);
  // The names of the first post stay.
  ASSERT_TRUE(growl().registration());
  // Registration happens with the first post, so the "C" listed by the second one must not appear.
  EXPECT_THAT(growl().registration()->allNotifications, ElementsAre("A", "B"));
  EXPECT_EQ(growl().registration()->applicationName, "Test");
}

TEST_F(UserNotificationTest, AClickRunsTheActionsInOrderAndThenTheHandler) {
  h.clearOutput();
  notes().postUserNotification(rec({{"Title", "t"},
                                    {"HANDLER", "Done"},
                                    {"openurl", "https://example.org/"},
                                    {"activateapp", "org.lumetto.sim.Editor"},
                                    {"spotlight", "notes"},
                                    {"launchapp", "Nowhere"},
                                    {"openfile", "/nonexistent"}}));
  // The id is kept because the notification is looked up again after the centre has dropped it.
  const auto id = center().notifications().back().id;
  // Not yet delivered: nothing to click.
  EXPECT_FALSE(center().activate(id, NotificationActivation::ContentsClicked));
  // Reaches the default delivery delay of 0.1 s, from which point the click is accepted.
  h.advance(0.1);
  ASSERT_TRUE(center().activate(id, NotificationActivation::ContentsClicked));
  // The order is fixed by the service and not by the record, which lists spotlight before
  // launchapp and openfile. The file and the application that do not exist do not stop the later
  // steps. The application to activate has been resolved to its process, 501.
  EXPECT_THAT(h.desktop().simLauncher().requests(),
              ElementsAre(SimLauncher::Request{"openURL", "https://example.org/"},
                          SimLauncher::Request{"openFile", "/nonexistent"},
                          SimLauncher::Request{"activateProcess", "501"},
                          SimLauncher::Request{"launchApplication", "Nowhere"},
                          SimLauncher::Request{"showSearchResults", "notes"}));
  EXPECT_THAT(h.printed(), ElementsAre("clicked t Done"));
  // The centre forgets an activated notification.
  EXPECT_EQ(center().find(id), nullptr);
}

TEST_F(UserNotificationTest, OnlyContentsAndActionClicksAct) {
  h.clearOutput();
  struct Case {
    NotificationActivation how;
    bool acts;
  };
  const Case cases[] = {
      {NotificationActivation::ContentsClicked, true},
      {NotificationActivation::ActionButtonClicked, true},
      {NotificationActivation::None, false},
      {NotificationActivation::Replied, false},
  };
  for (const auto& c : cases) {
    h.clearOutput();
    // A delay of 0 delivers at once, so the click needs no clock step.
    notes().postUserNotification(
        rec({{"Title", "t"}, {"handler", "Done"}, {"deliveryaftersec", 0}}));
    // The centre accepts all four kinds of activation for a delivered notification; whether
    // anything follows is the service's decision, seen in the printed count.
    ASSERT_TRUE(center().activate(center().notifications().back().id, c.how));
    EXPECT_EQ(h.printed().size(), c.acts ? 1u : 0u) << int(c.how);
  }
}

TEST_F(UserNotificationTest, GrowlClicksComeBackWithTheRecord) {
  h.clearOutput();
  // "Title" matches the handler's spelling and "handler" does not, which gives "clicked g nil".
  notes().postGrowlNotification(
      rec({{"Title", "g"}, {"handler", "Done"}, {"sticky", 1}, {"selectfile", "/etc/hostname"}}));
  auto id = growl().notifications().back().id;
  ASSERT_TRUE(growl().click(id));
  ASSERT_TRUE(growl().click(id));  // sticky: it stays and can be clicked again
  EXPECT_THAT(h.printed(), ElementsAre("clicked g nil", "clicked g nil"));
  // Growl clicks perform the record's actions as well, here selecting a file, and not just the
  // handler call.
  EXPECT_EQ(h.desktop().simLauncher().requests().front(),
            (SimLauncher::Request{"selectFile", "/etc/hostname"}));
}

TEST_F(UserNotificationTest, TheScriptPostsThroughTheCommand) {
  // doRun posted one at start-up; its record goes back to the handler as the script wrote it.
  ASSERT_EQ(center().notifications().size(), 1u);
  EXPECT_EQ(center().notifications()[0].title, "from script");
  h.clearOutput();
  // The script gave no delay, so the default 0.1 s has to pass before the click can count.
  h.advance(0.1);
  center().activate(center().notifications()[0].id, NotificationActivation::ContentsClicked);
  // The nil stands for HANDLER, since the script wrote the key as "handler"; folding or renaming
  // the keys on the way would change this line.
  EXPECT_THAT(h.printed(), ElementsAre("clicked from script nil"));
}

TEST_F(UserNotificationTest, OldRecordsAreForgottenBeyondTheBound) {
  // Goes ten past the bound, on top of the one posted at start-up, so the count can equal the
  // bound only if earlier records were dropped.
  for (std::size_t i = 0; i < services::UserNotifications::kRememberedNotifications + 10; ++i)
    notes().postUserNotification(rec({{"title", "t"}}));
  EXPECT_EQ(notes().rememberedCount(), services::UserNotifications::kRememberedNotifications);
}

}  // namespace
}  // namespace lumetto
