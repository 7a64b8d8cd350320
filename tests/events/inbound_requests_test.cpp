// URLs, opened files and services reaching their handlers, and the URLs of the runtime's
// own schemes that web views hand over.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "events/inbound_requests.h"
#include "tests/events/events_support.h"

namespace lumetto {
namespace {

using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The dump helper goes in front of the body, because Lua runs a chunk from top to bottom and the
// handlers below call dump() by name.
std::string script(const std::string& body) {
  return std::string(testing::kLuaDump) + body;
}

// A handler is found by the text between the colon and the question mark: lmto:show?x=1 calls
// doURLshow. A space in that text becomes an underscore, so "two words" reaches doURLtwo_words.
// rawlmto and file URLs are not split up; their handlers get the URL as it came.
constexpr char kRouter[] = R"LUA(
function doURLshow(q) print("show " .. dump(q)) end
function doURLplay(q) print("play " .. dump(q)) end
function doURLbare(q) print("bare " .. dump(q)) end
function doURLtwo_words(q) print("two words") end
function doRawURL(u) print("raw " .. u) end
function doFileURL(u) print("file " .. u) end
)LUA";

// Runs a table of URLs through handleURL and checks three results for each one: whether the URL
// was taken, what the script printed and what search was asked for. A URL can be taken without a
// handler call or a search, so the three are checked apart.
TEST(InboundRequests, WebViewURLRouting) {
  struct Case {
    const char* url;
    bool taken;
    const char* printed;  // "" for no call
    const char* search;   // "" for no search
  };
  // In the first case the repeated name collects into one list, {A B,C}, %20 becomes a space and
  // the bare word flag, having no equals sign, gives no entry. rawURL keeps the text undecoded. A
  // plus sign also decodes to a space, and a byte that is no valid UTF-8 stays as %FF while the
  // %41 beside it becomes A. For findtext, direction, caseSensitive and wrap count as on when
  // absent; "0", "00" and "no" turn them off, while "Yes" and "+-0t" leave wrap on.
  const Case cases[] = {
      {"lmto:show?name=A%20B&name=C&flag", true,
       "show {name={A B,C},rawURL=lmto:show?name=A%20B&name=C&flag}", ""},
      {"LMTO:show?x=1", true, "show {rawURL=LMTO:show?x=1,x={1}}", ""},
      {"lumetto:play?x=1+2&y=%C3%A4", true,
       "play {rawURL=lumetto:play?x=1+2&y=%C3%A4,x={1 2},y={ä}}", ""},
      {"lmto:show?v=%FF%41", true, "show {rawURL=lmto:show?v=%FF%41,v={%FFA}}", ""},
      {"lmto:open?u=a:b", true, "", ""},
      {"lmto:bare", true, "bare {rawURL=lmto:bare}", ""},
      {"lmto:bare?a=1?b=2", true, "bare {rawURL=lmto:bare?a=1?b=2}", ""},
      {"lmto:two words?", true, "two words", ""},
      {"rawlmto:any:thing", true, "raw rawlmto:any:thing", ""},
      {"findtext:x?word=hello&caseSensitive=no", true, "", "hello fwd=1 case=0 wrap=1"},
      {"findtext:x?word=a&direction=0&wrap=+-0t", true, "", "a fwd=0 case=1 wrap=1"},
      {"findtext:x?word=a&wrap=no&caseSensitive=00", true, "", "a fwd=1 case=0 wrap=0"},
      {"FindText:x?word=a&wrap=Yes", true, "", "a fwd=1 case=1 wrap=1"},
      {"findtext:x?direction=0", true, "", ""},
      {"findtext:x:y?word=a", true, "", ""},
      {"findtext:x", true, "", ""},
      {"file:///tmp/page.html", true, "file file:///tmp/page.html", ""},
      {"http://example.com/", false, "", ""},
      {"", false, "", ""},
  };
  // One applet serves the whole table, so the output has to be cleared before each URL or earlier
  // lines would be counted again.
  AppletHarness h(script(kRouter));
  h.start();
  auto& inbound = h.delegate().inboundRequests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    h.clearOutput();
    std::string searched;
    // The callback runs inside handleURL, so searched is final once the call returns. If it is not
    // called, searched stays empty, which is how the table writes "no search".
    bool taken =
        inbound.handleURL(c.url, [&](const std::string& word, bool fwd, bool cs, bool wrap) {
          searched = word + " fwd=" + std::to_string(fwd) + " case=" + std::to_string(cs) +
                     " wrap=" + std::to_string(wrap);
        });
    EXPECT_EQ(taken, c.taken);
    if (*c.printed)
      EXPECT_THAT(h.printed(), ElementsAre(c.printed));
    else
      EXPECT_THAT(h.printed(), IsEmpty());
    EXPECT_EQ(searched, c.search);
  }
  EXPECT_FALSE(h.delegate().runner().runServiceCount) << "a page's URL is no inbound request";
}

// The search callback is null here, so handleURL has to cope with a findtext URL that has a word
// but nobody to search for it.
TEST(InboundRequests, FindTextLogsItsQuery) {
  AppletHarness h(script(kRouter));
  h.start();
  h.clearOutput();
  h.delegate().inboundRequests().handleURL("findtext:x?word=hi", nullptr);
  ASSERT_THAT(h.logged(), ::testing::SizeIs(1));
  EXPECT_THAT(h.logged()[0], ::testing::StartsWith("queryComponents = "));
  EXPECT_THAT(h.logged()[0], ::testing::HasSubstr("hi"));
}

TEST(InboundRequests, FileURLsFollowTheFileurlEvent) {
  // Not enabled: the page loads the file itself. A script without the handler disables the
  // event on the first try, and the page loads the file from then on.
  AppletHarness disabled(script(R"LUA(
function doRun() return {eventlist = {"clickmenubaritem"}} end
function doFileURL(u) print("called") end
)LUA"));
  // doFileURL exists in this script, but its eventlist names another event, so the handler must
  // stay uncalled and handleURL must return false.
  disabled.start();
  EXPECT_FALSE(disabled.delegate().inboundRequests().handleURL("file:///x", nullptr));
  EXPECT_THAT(disabled.printed(), IsEmpty());

  AppletHarness missing(script("function doRun() end\n"));
  missing.start();
  EXPECT_FALSE(missing.delegate().inboundRequests().handleURL("FILE:///x", nullptr));
  // The failed lookup is remembered under the lower-case event name, although the URL's scheme was
  // written in capitals. The second call below then returns false as well, and a missing handler
  // leaves no log entry.
  EXPECT_TRUE(missing.delegate().runner().disableEventDic.count("fileurl"));
  EXPECT_FALSE(missing.delegate().inboundRequests().handleURL("file:///x", nullptr));
  EXPECT_THAT(missing.logged(), IsEmpty());
}

// Each handler prints its own prefix, so a printed line shows which path a request took. The
// long-named first one is the start handler for a launch that brought no request; its "plain
// start" must not show up next to a request's output.
constexpr char kRequests[] = R"LUA(
function doRunWithNoServiceNoOpenFileNoOpenURL() print("plain start") end
function doOpenURL(u) print("url " .. u) end
function doOpenFile(paths) print("files " .. dump(paths)) end
function doTextService(t) print("text " .. t) end
function doFileService(paths) print("file service " .. dump(paths)) end
function doService() print("service") end
)LUA";

// Sends one request to a freshly started applet, by URL, by files or by service, and checks that
// its handler ran and that the plain start was held back. The last applet gets no request and
// shows the plain start that the others lack.
TEST(InboundRequests, RequestsReachTheirHandlersAndMarkTheStart) {
  testing::TempDir dir;
  std::string kept = (dir.path() / "kept.txt").string();
  std::ofstream(kept) << "x";
  // A real folder is needed, because the expected output has a slash added to its path and none to
  // the file's.
  std::filesystem::create_directory(dir.path() / "folder");
  std::string folder = (dir.path() / "folder").string();

  struct Case {
    const char* what;
    // The lambdas capture kept and folder by reference, so those strings must outlive the table.
    std::function<void(platform::sim::SimInboundRequests&)> request;
    std::string printed;
  };
  const Case cases[] = {
      {"URL of the applet's scheme", [](auto& in) { in.openURL("myapplet://open?x=1"); },
       "url myapplet://open?x=1"},
      {"files, one gone",
       [&](auto& in) {
         // The second path was never created. It is dropped from the list without holding back the
         // two that exist.
         in.openFiles({kept, kept + ".gone", folder});
       },
       "files {" + kept + "," + folder + "/}"},
      {"service on text",
       [](auto& in) {
         platform::sim::SimPasteboard p;
         p.text = "hello";
         in.performService(p);
       },
       "text hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new applet for each case, because the start mark and the choice of start handler belong to
    // one launch.
    AppletHarness h(script(kRequests));
    h.start();
    c.request(h.desktop().simInbound());
    // Gives a plain start time to happen. Without the wait, the check for a single printed line
    // could pass too early.
    h.advance(1);
    EXPECT_THAT(h.printed(), ElementsAre(c.printed)) << "and no plain start";
    EXPECT_TRUE(h.delegate().runner().runServiceCount);
  }
  // The counterpart: the same script and the same wait without a request, which shows that one
  // second is enough for the plain start to print.
  AppletHarness plain(script(kRequests));
  plain.start();
  plain.advance(1);
  EXPECT_THAT(plain.printed(), ElementsAre("plain start"));
}

// Checks two things about services: which handler is chosen from what the pasteboard offers, and
// that a replacement text, once given, is written to the pasteboard of later services too.
TEST(InboundRequests, ServicesReadTheFirstOfferedTypeAndReplaceTheSelection) {
  // The second doTextService overrides the one in kRequests, since the later definition of a Lua
  // global wins. It returns a replacement on its first call and nothing afterwards, so whatever is
  // written later comes from the kept text.
  AppletHarness h(script(std::string(kRequests) + R"LUA(
local calls = 0
function doTextService(t)
  calls = calls + 1
  print("text " .. t)
  if calls == 1 then return {replacestring = "first", replacetext = "REPLACED"} end
end
)LUA"));
  h.start();
  auto& inbound = h.desktop().simInbound();
  platform::sim::SimPasteboard text;
  text.text = "selection";
  inbound.performService(text);
  EXPECT_EQ(text.plainText(), "REPLACED") << "replacetext wins over replacestring";

  // The replacement stays and is put back by every later service.
  platform::sim::SimPasteboard again;
  again.text = "other";
  // This call's handler returns nothing, yet the board ends up with the text from the first call.
  inbound.performService(again);
  EXPECT_EQ(again.plainText(), "REPLACED");

  struct Case {
    const char* what;
    platform::sim::SimPasteboard board;
    const char* printed;
  };
  // The root folder stands in for a file since it exists on the machine, and its path already ends
  // in a slash, so the output shows {/} without a second one.
  platform::sim::SimPasteboard files, both, link, empty, other;
  files.files = std::vector<std::string>{"/"};
  both.files = std::vector<std::string>{"/"};
  both.text = "t";
  link.link = "https://example.com/";
  other.otherTypes = true;
  const Case cases[] = {
      {"file names first", files, "file service {/}"},
      {"file names before text", both, "file service {/}"},
      {"a URL", link, "url https://example.com/"},
      {"nothing at all", empty, "service"},
      {"only types it does not read", other, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.clearOutput();
    // performService writes to the board it is given, and the table is const, so each case works
    // on a copy.
    platform::sim::SimPasteboard board = c.board;
    inbound.performService(board);
    if (*c.printed)
      EXPECT_THAT(h.printed(), ElementsAre(c.printed));
    else
      EXPECT_THAT(h.printed(), IsEmpty());
    // Holds for the board with unread types too: no handler runs for it, but the kept replacement
    // is still written, exactly once.
    EXPECT_THAT(board.written, ElementsAre("REPLACED"));
  }
}

}  // namespace
}  // namespace lumetto
