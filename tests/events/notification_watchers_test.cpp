// Workspace and distributed notifications, network keys and folder changes reaching the
// script with their arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "events/notification_watchers.h"
#include "tests/events/events_support.h"

namespace lumetto {
namespace {

using host::Record;
using host::Value;
using platform::Notification;
using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Puts the definition of dump() ahead of the handlers that print their arguments with it.
std::string script(const std::string& body) {
  return std::string(testing::kLuaDump) + body;
}

// Takes the pairs by value so that the values can be moved into the record.
Record record(std::vector<std::pair<std::string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.set(k, std::move(v));
  return r;
}

// One function serves three notifications, and the name it prints tells them apart. Dots cannot
// stand in a Lua function name, so org.example.Player.TrackChanged is looked up as
// doorg_example_Player_TrackChanged, while the name argument keeps its dots.
constexpr char kWatcher[] = R"LUA(
function show(name, sender, info) print(name .. " " .. dump(sender) .. " " .. dump(info)) end
function doRun()
  return {nsworkspacenotificationlist = {"NSWorkspaceDidActivateApplicationNotification",
                                         "NSWorkspaceWillSleepNotification"},
          nsdistributednotificationlist = {"org.example.Player.TrackChanged"}}
end
doNSWorkspaceDidActivateApplicationNotification = show
doNSWorkspaceWillSleepNotification = show
doorg_example_Player_TrackChanged = show
)LUA";

// Posts one notification without a sender and one about an application, and checks the three
// arguments: name, sender and information. In the first, the list and the nested record are
// dropped from the information, which leaves Count and Reason.
TEST(NotificationWatchers, WorkspaceNotificationsCarryTheirSenderAndInformation) {
  AppletHarness h(script(kWatcher));
  h.start();
  auto& center = h.desktop().simWorkspaceCenter();

  // The workspace object is no text or number: the placeholder stands in for it. Only
  // texts and numbers of the user information are kept.
  center.post(Notification{"NSWorkspaceWillSleepNotification", std::nullopt,
                           record({{"Reason", Value("lid")},
                                   {"Count", Value(2)},
                                   {"When", Value(host::List{Value(1), Value(2)})},
                                   {"Extra", Value(Record{})}}),
                           std::nullopt});
  // The application it is about adds that application's record.
  platform::RunningApplication app;
  app.localizedName = "Editor";
  app.bundleIdentifier = "org.lumetto.sim.Editor";
  app.processIdentifier = 501;
  // The user information carries a localizedName of its own. The application's record takes
  // precedence, so the script sees "Editor" and not "replaced".
  center.post(Notification{"NSWorkspaceDidActivateApplicationNotification", Value("sender"),
                           record({{"localizedName", Value("replaced")}}), app});
  // Stops the test here if a line is missing, because the checks below index into the list.
  ASSERT_THAT(h.printed(), SizeIs(2));
  EXPECT_EQ(h.printed()[0], "NSWorkspaceWillSleepNotification missing {Count=2,Reason=lid}");
  EXPECT_THAT(h.printed()[1],
              ::testing::StartsWith("NSWorkspaceDidActivateApplicationNotification sender {"));
  EXPECT_THAT(h.printed()[1], ::testing::HasSubstr("localizedName=Editor"));
  EXPECT_THAT(h.printed()[1], ::testing::HasSubstr("processIdentifier=501"));
}

// The two spellings of the persistent ID are turned into 16 upper-case hexadecimal digits of a
// signed 64-bit number; other entries pass through unchanged.
TEST(NotificationWatchers, DistributedPersistentIDsBecomeHexadecimal) {
  struct Case {
    Value id;
    const char* shown;
  };
  // -1 shows its two's complement, sixteen times F. Numeric text is read as a number, and text too
  // large for 64 bits stops at the largest value, 7FFFFFFFFFFFFFFF. The fraction of 2.9 is cut
  // off, not rounded, which gives 2.
  const Case cases[] = {
      {Value(255), "00000000000000FF"},
      {Value(-1), "FFFFFFFFFFFFFFFF"},
      {Value("255"), "00000000000000FF"},
      {Value::integer(INT64_MIN), "8000000000000000"},
      {Value("99999999999999999999"), "7FFFFFFFFFFFFFFF"},
      {Value(2.9), "0000000000000002"},
  };
  for (const auto& c : cases) {
    Notification n{"x", Value("/org/example"),
                   record({{"PersistentID", c.id}, {"Persistent ID", c.id}, {"Name", Value("a")}}),
                   std::nullopt};
    Record info = events::distributedInformationRecord(n);
    EXPECT_EQ(info, record({{"PersistentID", Value(c.shown)},
                            {"Persistent ID", Value(c.shown)},
                            {"Name", Value("a")}}))
        << host::describe(Value(c.id));
  }
}

// Observations add up: naming a notification a second time makes its handler run twice for each
// post. An empty list does not take earlier observations away.
TEST(NotificationWatchers, EachObservationCallsOnceAndEmptyListsChangeNothing) {
  AppletHarness h(script(std::string(kWatcher) + R"LUA(
local served = 0
function doReopen()
  served = served + 1
  if served == 1 then return {nsdistributednotificationlist = {"org.example.Player.TrackChanged"}} end
  return {nsworkspacenotificationlist = {}, nsdistributednotificationlist = {}}
end
)LUA"));
  h.start();
  auto& distributed = h.desktop().simDistributedCenter();
  Notification n{"org.example.Player.TrackChanged", Value("/org/example/Player"), std::nullopt,
                 std::nullopt};
  distributed.post(n);
  EXPECT_THAT(h.printed(), ElementsAre("org.example.Player.TrackChanged /org/example/Player {}"));
  h.clearOutput();
  // The first reopen adds a second observation of the same name, and the next returns empty lists.
  // The post after them still reaches two observers.
  h.desktop().simApp().reopen();
  h.desktop().simApp().reopen();
  EXPECT_EQ(distributed.post(n), 2);
  EXPECT_THAT(h.printed(), SizeIs(2));
  // A name nobody watches reaches no handler.
  EXPECT_EQ(distributed.post(Notification{"org.example.Other", std::nullopt, {}, {}}), 0);
}

// Follows the life of watched network keys: a start without a list, the first list, a later list
// that has no effect, then a change and a removal. The handler names replace the colon, slashes
// and other separators of a key with underscores.
TEST(NotificationWatchers, NetworkKeysFirstListOnlyAndTheirCurrentValues) {
  AppletHarness h(script(R"LUA(
local served = 0
function doRun()
  return {runscnotificationhandler = 1}  -- nothing watched yet: nothing happens
end
function doReopen()
  served = served + 1
  if served == 1 then
    return {scnotificationlist = {"State:/Network/Global/IPv4", "State:/Network/Global/DNS"},
            runscnotificationhandler = 1}
  end
  return {scnotificationlist = {"State:/Network/Interface"}}
end
function doState__Network_Global_IPv4(value) print("ipv4 " .. dump(value)) end
function doState__Network_Global_DNS(value) print("dns " .. dump(value)) end
function doState__Network_Interface(value) print("interface " .. dump(value)) end
)LUA"));
  auto& network = h.desktop().simNetwork();
  network.setValue("State:/Network/Global/IPv4", Value(record({{"Router", Value("10.0.0.1")}})));
  network.setValue("State:/Network/Interface", Value("en0"));
  // The starting values are committed before the script runs, so they are in place when the keys
  // are first watched and the later commits carry nothing but the changes made further down.
  network.commit();
  h.start();
  EXPECT_THAT(h.printed(), IsEmpty());

  // With runscnotificationhandler set, the handlers run at once with the current values, in the
  // order of the list. DNS has no value yet and arrives as "missing".
  h.desktop().simApp().reopen();
  EXPECT_THAT(h.printed(), ElementsAre("ipv4 {Router=10.0.0.1}", "dns missing"));

  // A later list is ignored: the first list's keys stay watched.
  h.clearOutput();
  h.desktop().simApp().reopen();
  network.setValue("State:/Network/Interface", Value("en1"));
  network.setValue("State:/Network/Global/DNS", Value(host::List{Value("1.1.1.1")}));
  EXPECT_THAT(h.printed(), IsEmpty()) << "nothing until the commit";
  // One commit carries changes to both Interface and DNS. Only DNS is on the first list, so a
  // single line is printed.
  network.commit();
  EXPECT_THAT(h.printed(), ElementsAre("dns {1.1.1.1}"));
  h.clearOutput();
  // Removing a value counts as a change, and the handler is called with the placeholder in place
  // of a value.
  network.removeValue("State:/Network/Global/IPv4");
  network.commit();
  EXPECT_THAT(h.printed(), ElementsAre("ipv4 missing"));
}

// Writes are gathered for a second and then reported together, as the folders they happened in and
// not as files. The test also replaces the list of folders and finally empties it.
TEST(NotificationWatchers, FolderChangesArriveInBatchesOfOneSecond) {
  testing::TempDir dir;
  // The paths are put into the Lua source as string literals, so the script names folders that
  // exist just for this run.
  std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  AppletHarness h(script(R"LUA(
function doRun() return {fseventfolderlist = {")LUA" +
                         a + R"LUA(", ")LUA" + b + R"LUA("}} end
function doFSEvent(paths) print(dump(paths)) end
local served = 0
function doReopen()
  served = served + 1
  if served == 1 then return {fseventfolderlist = {")LUA" +
                         b + R"LUA("}} end
  return {fseventfolderlist = {}}
end
)LUA"));
  h.start();
  auto& files = h.desktop().simFileWatcher();
  // Of these four writes two are directly in a, so a is listed once. The one below b is reported
  // as b/deep, its own folder, and the one outside both folders is left out.
  files.touch(a + "/one.txt");
  files.touch(b + "/deep/two.txt");
  files.touch(a + "/three.txt");
  files.touch(dir.path().string() + "/outside.txt");
  // 0.9 and then 0.2 seconds put one check on each side of the one-second mark.
  h.advance(0.9);
  EXPECT_THAT(h.printed(), IsEmpty());
  h.advance(0.2);
  EXPECT_THAT(h.printed(), ElementsAre("{" + a + "," + b + "/deep}"));

  // Steady writes still arrive, once a second, instead of waiting for a quiet moment.
  h.clearOutput();
  // Ten writes 0.4 seconds apart take 4 seconds. The batches opened by the writes at 0, 1.2 and
  // 2.4 seconds are out by then, while the one opened at 3.6 is still waiting, hence three lines.
  for (int i = 0; i < 10; ++i) {
    files.touch(a + "/log.txt");
    h.advance(0.4);
  }
  EXPECT_THAT(h.printed(), SizeIs(3));

  // A new list replaces the folders; an empty one ends folder events.
  h.advance(2);
  h.clearOutput();
  h.desktop().simApp().reopen();
  // touch returns how many streams took the write, so the switch from a to b can be seen at once,
  // before a batch is due.
  EXPECT_EQ(files.touch(a + "/x"), 0);
  EXPECT_EQ(files.touch(b + "/x"), 1);
  h.advance(1.1);
  EXPECT_THAT(h.printed(), ElementsAre("{" + b + "}"));
  h.desktop().simApp().reopen();
  // The empty list closes the stream itself; it does not merely silence the handler.
  EXPECT_EQ(files.streamCount(), 0u);
  EXPECT_EQ(files.touch(b + "/x"), 0);
}

}  // namespace
}  // namespace lumetto
