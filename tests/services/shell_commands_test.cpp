// Shell commands with real programs: run-to-end and periodic output, exit status,
// terminating by name and "*", large and split output, programs that cannot start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "services/shell_commands.h"
#include "services/shell_process.h"
#include "tests/support/applet_harness.h"

namespace lumetto {
namespace {

using host::List;
using host::Record;
using host::Value;
using testing::AppletHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs real programs from /bin through the command service and checks what reaches the script
// handlers, the log and the service's own bookkeeping. The Lua handlers print one line per call,
// so a test notes the printed count, issues a command, waits with a settle helper and compares the
// lines added since. Run-to-end commands deliver when the program finishes. Periodic ones deliver
// on ticks of the simulated clock, so tests let the real program reach a known state before they
// call h.advance. The last tests exercise the output buffer and the UTF-8 check on their own, with
// no applet.
constexpr char kScript[] = R"LUA(
local function esc(s) return (s:gsub("\n", "\\n")) end
local function st(status)
  if status == lumetto.missing then return "missing" end
  return tostring(status)
end
function doCommandResultDone(out, err, status, rec, front, applet)
  print("done " .. esc(out) .. "|" .. esc(err) .. "|" .. st(status) .. "|" .. tostring(rec.Name or rec.name))
end
function doCommandResultSize(out, err, status)
  print(string.format("size %d %d %s%s %s", #out, #err, out:sub(1, 1), err:sub(-1), st(status)))
end
function doCommandResult(out, err, status) print("bare " .. esc(out) .. "|" .. st(status)) end
function doStart() return startRecord end
function doRunCommandFromScript()
  lumetto.cmd.runCommand{commandPath = "/bin/echo", argvList = "via command", Handler = "Done", Name = "Cmd"}
end
)LUA";

// Key spelling is left as given, which matters because the tests pass lower-case keys such as
// commandpath straight to doCommand, while a script may write commandPath.
Record rec(std::initializer_list<std::pair<const char*, Value>> entries) {
  Record r;
  for (const auto& [k, v] : entries) r.set(std::string(k), v);
  return r;
}

// Each item becomes one list element, so a whole shell script placed after "-c" reaches the
// program as a single argument, spaces and semicolons included.
List texts(std::initializer_list<const char*> items) {
  List l;
  for (const char* s : items) l.emplace_back(s);
  return l;
}

// Each test gets a fresh applet that has already started, so printed lines, log and active
// commands never carry over from one test to the next.
class ShellCommandsTest : public ::testing::Test {
 protected:
  ShellCommandsTest() : h(kScript) { h.start(); }

  services::ShellCommands& shell() { return h.delegate().shellCommands(); }

  // Runs the main thread's posted work until `done` holds; the workers wake the wait.
  bool settle(const std::function<bool()>& done) {
    // The step lambda drains the main loop on the calling thread, since that is where posted
    // results turn into handler calls. Its 60000 ms matches the overall limit, so progress depends
    // on the workers' wake-ups and not on short polling. Callers assert the result so that a
    // timeout ends the test before later checks read half-finished state.
    return shell().runUntil(
        done,
        [this] {
          h.desktop().simLoop().drainPosted();
          return std::chrono::milliseconds(60000);
        },
        std::chrono::seconds(60));
  }
  bool settleWorkers() {
    // For a run-to-end command the handler's line is expected to be there once this holds. For a
    // periodic command the output still waits for a clock tick, so a test must call h.advance
    // afterwards.
    return settle([this] { return !shell().hasBusyWorker(); });
  }
  // Waits until the only command's program has written `bytes` not yet delivered.
  bool settlePending(std::size_t bytes, bool errorStream = false) {
    // Looks only at the first summary, so the command under test has to be the sole active one.
    // The empty check guards the index. The comparison is "at least", so it does not matter in how
    // many reads the bytes arrive: "one\n" satisfies a request for 4.
    return settle([&] {
      auto s = shell().summaries();
      return !s.empty() && (errorStream ? s[0].pendingError : s[0].pendingOutput) >= bytes;
    });
  }
  bool settleExited() {
    // A periodic command whose program has ended stays listed until a tick delivers its last
    // output and status, so this waits for a listed command that no longer runs. It would time out
    // on a command already removed from the list.
    return settle([&] {
      auto s = shell().summaries();
      return !s.empty() && !s[0].running;
    });
  }
  // Precondition: `from` is a count taken earlier and the printed lines were not cleared since,
  // otherwise the iterator range would be invalid.
  std::vector<std::string> printedSince(std::size_t from) const {
    return {h.printed().begin() + std::ptrdiff_t(from), h.printed().end()};
  }

  AppletHarness h;
};

TEST_F(ShellCommandsTest, RunToEndDeliversOutputErrorAndStatusOnce) {
  struct Case {
    Record command;
    std::string printed;
  };
  // The bars separate output, error, status and name, esc turns a newline into a visible \n, and a
  // record without a name prints nil. The status is the exit code, as in 3 for "exit 3", or the
  // signal number when a signal ended the program, as in 15 for TERM.
  const Case cases[] = {
      {rec({{"commandpath", "/bin/echo"},
            {"argvlist", List{Value("hello"), Value::integer(3)}},
            {"handler", "Done"},
            {"Name", "echo"}}),
       "done hello 3\\n||0|echo"},
      {rec({{"commandpath", "/bin/sh"},
            {"argvlist", texts({"-c", "echo out; echo err >&2; exit 3"})},
            {"handler", "Done"}}),
       "done out\\n|err\\n|3|nil"},
      // A single text is a list of that one argument.
      {rec({{"commandpath", "/bin/echo"}, {"argvlist", "one arg"}, {"handler", "Done"}}),
       "done one arg\\n||0|nil"},
      {rec({{"commandpath", "/bin/sh"},
            {"argvlist", texts({"-c", "pwd"})},
            {"currentdirectory", "/tmp"},
            {"handler", "Done"}}),
       "done /tmp\\n||0|nil"},
      // Invalid UTF-8 is delivered as the empty text.
      {rec({{"commandpath", "/bin/sh"},
            {"argvlist", texts({"-c", "printf '\\377\\376'"})},
            {"handler", "Done"}}),
       "done ||0|nil"},
      {rec({{"commandpath", "/bin/sh"},
            {"argvlist", texts({"-c", "kill -TERM $$"})},
            {"handler", "Done"}}),
       "done ||15|nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    std::size_t from = h.printed().size();
    shell().doCommand(c.command);
    ASSERT_TRUE(settleWorkers());
    // ElementsAre fixes the number of lines too, so a second handler call for the same command
    // would fail here.
    EXPECT_THAT(printedSince(from), ElementsAre(c.printed));
  }
  // A nonzero exit, a signal and undecodable output are all results for the handler, and none of
  // them may add a log line.
  EXPECT_TRUE(h.logged().empty());
}

TEST_F(ShellCommandsTest, StartsInTheHomeFolderByDefault) {
  const char* home = std::getenv("HOME");
  // Without a usable HOME there is no expected path to compare with, so the test is skipped rather
  // than failed.
  if (!home || !*home) GTEST_SKIP() << "no HOME";
  // pwd -P prints the path with symbolic links resolved and canonical() does the same for the
  // expected side, so a home folder reached through a link still matches.
  shell().doCommand(rec(
      {{"commandpath", "/bin/sh"}, {"argvlist", texts({"-c", "pwd -P"})}, {"handler", "Done"}}));
  ASSERT_TRUE(settleWorkers());
  EXPECT_THAT(h.printed().back(),
              "done " + std::filesystem::canonical(home).string() + "\\n||0|nil");
}

TEST_F(ShellCommandsTest, TheScriptStartsCommandsByResultAndByCommand) {
  // The script spells its keys commandPath, argvList and Handler, so this run also covers
  // mixed-case keys, which the tests that call doCommand with lower-case keys do not.
  h.delegate().runner().doAppleScriptWithFunction("doRunCommandFromScript");
  ASSERT_TRUE(settleWorkers());
  // The command's record comes back with its keys as the script wrote them.
  EXPECT_EQ(h.printed().back(), "done via command\\n||0|Cmd");
}

TEST_F(ShellCommandsTest, RefusedAndUnstartableCommandsCallNoHandler) {
  struct Case {
    Record command;
    std::string log;
  };
  // The first four have no usable path: missing, relative, empty or not a text. They are refused
  // with one fixed message. The others pass that check and fail at the start, where the message
  // carries the system's reason. A missing working folder is reported against the program's path,
  // not the folder's.
  const Case cases[] = {
      {rec({{"argvlist", texts({"x"})}, {"handler", "Done"}}), "Command : parameter error"},
      {rec({{"commandpath", "echo"}, {"handler", "Done"}}), "Command : parameter error"},
      {rec({{"commandpath", ""}, {"handler", "Done"}}), "Command : parameter error"},
      {rec({{"commandpath", Value::integer(5)}, {"handler", "Done"}}), "Command : parameter error"},
      {rec({{"commandpath", "/nonexistent/program"}, {"handler", "Done"}}),
       "Command : cannot start /nonexistent/program : No such file or directory"},
      {rec({{"commandpath", "/bin/echo"},
            {"currentdirectory", "/nonexistent/folder"},
            {"handler", "Done"}}),
       "Command : cannot start /bin/echo : No such file or directory"},
  };
  std::size_t printed = h.printed().size();
  std::filesystem::path text = h.bundlePath().parent_path() / "not-a-program.txt";
  std::ofstream(text) << "#!/bin/sh\necho ran\n";
  // permissions() replaces the whole mode by default, so no execute bit remains and the start
  // fails although the file exists and holds a valid script.
  std::filesystem::permissions(
      text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The table is copied into a vector because the last case needs a path known only at run time.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({rec({{"commandpath", text.string()}, {"handler", "Done"}}),
                 "Command : cannot start " + text.string() + " : Permission denied"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.log);
    // Cleared for each case so that the ElementsAre below sees this command's message alone.
    h.desktop().simLog().clear();
    shell().doCommand(c.command);
    ASSERT_TRUE(settleWorkers());
    EXPECT_THAT(h.logged(), ElementsAre(c.log));
  }
  // Checked after the loop for all the cases together: no handler ran, and no failed command stays
  // counted as active.
  EXPECT_EQ(h.printed().size(), printed);
  EXPECT_EQ(shell().activeCommandCount(), 0u);
}

TEST_F(ShellCommandsTest, TenMegabytesThroughBothStreamsArriveWhole) {
  // The program finishes standard output before it writes to standard error, and each stream is
  // far larger than a pipe holds, so it would block if either were left unread. The Size handler
  // prints only the two lengths, the first byte of output, the last byte of error and the status,
  // hence "ab 0" at the end.
  shell().doCommand(rec({{"commandpath", "/bin/sh"},
                         {"argvlist", texts({"-c",
                                             "head -c 10000000 /dev/zero | tr '\\0' a; "
                                             "head -c 10000000 /dev/zero | tr '\\0' b >&2"})},
                         {"handler", "Size"}}));
  ASSERT_TRUE(settleWorkers());
  EXPECT_EQ(h.printed().back(), "size 10000000 10000000 ab 0");
}

TEST_F(ShellCommandsTest, OutputBeyondTheBoundIsCutWithOneLogLine) {
  shell().doCommand(rec({{"commandpath", "/bin/sh"},
                         {"argvlist", texts({"-c", "head -c 17000000 /dev/zero | tr '\\0' a"})},
                         {"handler", "Size"}}));
  ASSERT_TRUE(settleWorkers());
  // The bound is 16 * 1024 * 1024 = 16777216 bytes, so 222784 of the 17000000 are dropped. Status
  // 0 shows that the program could still write to its end: the excess is read and thrown away,
  // since a closed pipe would have made tr fail.
  EXPECT_EQ(h.printed().back(), "size 16777216 0 a 0");
  EXPECT_THAT(h.logged(), ElementsAre(HasSubstr("standard output of /bin/sh exceeded 16 MiB")));
}

TEST_F(ShellCommandsTest, PeriodicModeDeliversEachLineThenTheStatus) {
  services::ShellCommands& s = shell();
  std::filesystem::path dir = h.bundlePath().parent_path();
  // The program waits for the files go1 and go2 to exist, so the test decides when it moves on and
  // no check depends on real timing.
  std::string script = "echo one; while [ ! -e " + (dir / "go1").string() +
                       " ]; do sleep 0.01; done; echo two; while [ ! -e " + (dir / "go2").string() +
                       " ]; do sleep 0.01; done; exit 4";
  s.doCommand(rec({{"commandpath", "/bin/sh"},
                   {"argvlist", texts({"-c", script.c_str()})},
                   {"handler", "Done"},
                   {"interval", "1"}}));
  // Counting after doCommand is early enough, because a periodic command calls its handler only
  // when the simulated clock moves.
  std::size_t from = h.printed().size();
  // Waits for the 4 bytes of "one\n" to be buffered before the tick, otherwise the tick could find
  // nothing and make no call.
  ASSERT_TRUE(settlePending(4));
  h.advance(1);
  EXPECT_THAT(printedSince(from), ElementsAre("done one\\n||missing|nil"));
  // Nothing new and still running: no call.
  h.advance(1);
  EXPECT_EQ(printedSince(from).size(), 1u);
  std::ofstream(dir / "go1").put('x');
  ASSERT_TRUE(settlePending(4));
  h.advance(1);
  // The second line was already delivered, so the call after the exit has empty output and carries
  // only the status 4. While the program ran, the status was lumetto.missing.
  std::ofstream(dir / "go2").put('x');
  ASSERT_TRUE(settleExited());
  h.advance(1);
  EXPECT_THAT(printedSince(from),
              ElementsAre("done one\\n||missing|nil", "done two\\n||missing|nil", "done ||4|nil"));
  EXPECT_EQ(s.activeCommandCount(), 0u);
}

TEST_F(ShellCommandsTest, PeriodicIntervalZeroOrLessIsOneSecond) {
  for (const char* interval : {"0", "-2"}) {
    SCOPED_TRACE(interval);
    std::size_t from = h.printed().size();
    shell().doCommand(rec({{"commandpath", "/bin/echo"},
                           {"argvlist", "x"},
                           {"handler", "Done"},
                           {"interval", interval}}));
    // With the program ended before the clock moves, the first tick delivers output and status in
    // one call.
    ASSERT_TRUE(settleExited());
    // The two steps pin the period from both sides: nothing at 0.99 s, the call at 1.00 s.
    h.advance(0.99);
    EXPECT_TRUE(printedSince(from).empty());
    h.advance(0.01);
    EXPECT_THAT(printedSince(from), ElementsAre("done x\\n||0|nil"));
  }
}

TEST_F(ShellCommandsTest, PeriodicModeReadsTheChosenStreamAndKeepsSplitCharactersWhole) {
  std::filesystem::path go = h.bundlePath().parent_path() / "go";
  // The euro sign's three bytes arrive in two writes, the first two before a read.
  std::string script = "printf '\\342\\202'; echo warn >&2; while [ ! -e " + go.string() +
                       " ]; do sleep 0.01; done; printf '\\254!'";
  shell().doCommand(rec({{"commandpath", "/bin/sh"},
                         {"argvlist", texts({"-c", script.c_str()})},
                         {"handler", "Done"},
                         {"interval", 1}}));
  std::size_t from = h.printed().size();
  // The octal escapes 342 202 are the bytes E2 82, the first two of the euro sign. They are
  // pending, but the tick must hold them back and make no call, since they do not yet form a
  // character.
  ASSERT_TRUE(settlePending(2));
  h.advance(1);
  EXPECT_TRUE(printedSince(from).empty());
  std::ofstream(go).put('x');
  ASSERT_TRUE(settleExited());
  h.advance(1);
  // The held bytes join the late 254 (AC) to give the whole sign. The word "warn" is absent
  // because without an outputtype only standard output is handed over.
  EXPECT_THAT(printedSince(from), ElementsAre("done \u20ac!||0|nil"));

  from = h.printed().size();
  shell().doCommand(rec({{"commandpath", "/bin/sh"},
                         {"argvlist", texts({"-c", "echo out; echo err >&2"})},
                         {"handler", "Done"},
                         {"interval", 1},
                         {"outputtype", "Error"}}));
  ASSERT_TRUE(settleExited());
  h.advance(1);
  EXPECT_THAT(printedSince(from), ElementsAre("done |err\\n|0|nil"));
}

TEST_F(ShellCommandsTest, PeriodicHandlerAbsentOrEmpty) {
  std::size_t from = h.printed().size();
  // With no handler key nothing is called, while an empty handler calls the plain doCommandResult,
  // which prints the "bare" line. Both commands must leave the active list after their final tick.
  shell().doCommand(rec({{"commandpath", "/bin/echo"}, {"argvlist", "quiet"}, {"interval", 1}}));
  shell().doCommand(
      rec({{"commandpath", "/bin/echo"}, {"argvlist", "bare"}, {"interval", 1}, {"handler", ""}}));
  ASSERT_TRUE(settleWorkers());
  h.advance(1);
  EXPECT_THAT(printedSince(from), ElementsAre("bare bare\\n|0"));
  EXPECT_EQ(shell().activeCommandCount(), 0u);
}

TEST_F(ShellCommandsTest, TerminateByNameAndByStar) {
  // The 30-second sleep outlasts the test's steps, so the program ends through the request, which
  // the handler sees as status 15.
  auto sleeper = [](const char* name) {
    return rec(
        {{"commandpath", "/bin/sleep"}, {"argvlist", "30"}, {"handler", "Done"}, {"name", name}});
  };
  shell().doCommand(sleeper("job"));
  shell().doCommand(sleeper("job"));
  shell().doCommand(sleeper("other"));
  std::size_t from = h.printed().size();
  // Keys of the terminating record are lower-cased before its name is read.
  shell().terminateCommand(rec({{"NAME", "job"}}));
  // Waits for the count and not for idle workers, because "other" is still running and keeps its
  // worker busy.
  ASSERT_TRUE(settle([&] { return shell().activeCommandCount() == 1; }));
  EXPECT_THAT(printedSince(from), ElementsAre("done ||15|job", "done ||15|job"));
  shell().terminateCommand(Value("*"));
  ASSERT_TRUE(settleWorkers());
  EXPECT_EQ(h.printed().back(), "done ||15|other");
  // An entry must go once its last task has ended; an empty array left under a name would fail
  // here.
  EXPECT_TRUE(shell().commandDicToTaskArrayDic.empty());
}

TEST_F(ShellCommandsTest, ACommandWithoutNameIsFiledUnderItsWholeRecord) {
  Record command = rec({{"commandpath", "/bin/sleep"}, {"argvlist", "30"}, {"handler", "Done"}});
  shell().doCommand(command);
  // Differs from the running command only in the argument 31, so it matches no key and must leave
  // the command alone. The equal record passed next does end it.
  shell().terminateCommand(
      rec({{"commandpath", "/bin/sleep"}, {"argvlist", "31"}, {"handler", "Done"}}));
  EXPECT_EQ(shell().activeCommandCount(), 1u);
  shell().terminateCommand(command);
  ASSERT_TRUE(settleWorkers());
  EXPECT_EQ(h.printed().back(), "done ||15|nil");
}

TEST_F(ShellCommandsTest, TerminateInTheSameRecordIsAppliedBeforeTheCommand) {
  h.delegate().runner().doAppleScriptWithFunction("doStart");  // no record yet: nothing
  h.writeMainScript(std::string(kScript) + R"LUA(
startRecord = {terminatecommand = "*",
               command = {commandpath = "/bin/sleep", argvlist = {"30"}, name = "late"}}
)LUA");
  h.delegate().runner().doAppleScriptWithFunction("doStart");
  // If "*" were applied after the command in the same record, the new sleep would be ended at
  // once. One running entry under "late" shows the termination came first.
  ASSERT_EQ(shell().summaries().size(), 1u);
  EXPECT_TRUE(shell().summaries()[0].running);
  EXPECT_EQ(shell().summaries()[0].key, Value("late"));
  shell().terminateCommand(Value("*"));
  ASSERT_TRUE(settleWorkers());
}

TEST_F(ShellCommandsTest, QuittingEndsRunningCommandsWithoutCallingHandlers) {
  // The shell ignores TERM and its sleep inherits that, so a polite request alone would leave the
  // program running for 30 seconds.
  shell().doCommand(rec({{"commandpath", "/bin/sh"},
                         {"argvlist", texts({"-c", "trap '' TERM; sleep 30"})},
                         {"handler", "Done"}}));
  ASSERT_TRUE(settle([&] { return !shell().summaries().empty(); }));
  std::size_t from = h.printed().size();
  h.quit();
  EXPECT_TRUE(h.delegate().lifecycle().hasEnded());
  // A program that ignores the polite request is killed after a moment.
  h.delegate().applicationWillTerminate();
  EXPECT_FALSE(shell().hasBusyWorker());
  EXPECT_TRUE(shell().summaries().empty());
  // Runs whatever the workers had still posted, so that a handler call arriving late would show up
  // in the next check.
  h.desktop().simLoop().drainPosted();
  EXPECT_TRUE(printedSince(from).empty());
}

TEST(OutputStream, CutsAtACharacterBoundaryAndCarriesSplitCharacters) {
  struct Case {
    std::size_t limit;
    std::vector<std::string> writes;
    // True means no more bytes will come, so take hands out even an incomplete last character
    // instead of keeping it for the next call.
    bool final;
    std::string taken;
    bool cut;
  };
  const std::string euro = "\xE2\x82\xAC";
  // The limit counts bytes. With limit 4, "ab" plus the three-byte euro sign would be cut after E2
  // 82, so the cut moves back to "ab". With limit 6, "abc" and the sign fit exactly and only
  // "more" is lost.
  const Case cases[] = {
      {10, {"abc", "def"}, false, "abcdef", false},
      {10, {"ab\xE2\x82"}, false, "ab", false},
      {10, {"ab\xE2\x82"}, true, "ab\xE2\x82", false},
      {10, {"ab\xE2", "\x82\xAC"}, false, "ab" + euro, false},
      {4, {"ab" + euro}, false, "ab", true},
      {4, {"abcdef"}, true, "abcd", true},
      {6, {"abc", euro, "more"}, true, "abc" + euro, true},
  };
  for (const auto& c : cases) {
    services::OutputStream s(c.limit);
    for (const auto& w : c.writes) s.append(w.data(), w.size());
    EXPECT_EQ(s.take(c.final), c.taken);
    EXPECT_EQ(s.wasCut(), c.cut);
  }
  // After a cut a stream that is read again resumes at the next whole character.
  services::OutputStream s(3);
  // Four bytes against a limit of 3, so only "a" survives. The AC that follows belongs to the lost
  // character and must be skipped, not delivered in front of "b".
  std::string first = "a" + euro;
  s.append(first.data(), first.size());
  EXPECT_EQ(s.take(false), "a");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xAC
  // escape.
  std::string rest =
      "\xAC"
      "b";
  s.append(rest.data(), rest.size());
  EXPECT_EQ(s.take(false), "b");
}

TEST(OutputStream, KeepsLargeOutputWholeAndBoundsWhatItReadsFromAPipe) {
  // Large output is stored in pieces: taken, it is the bytes in their order.
  std::string big;
  // Running numbers make each stretch of the text different, so a lost, repeated or swapped piece
  // changes the result.
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i) + ' ';
  services::OutputStream whole;
  whole.append(big.data(), 70'000);
  whole.append(big.data() + 70'000, big.size() - 70'000);
  EXPECT_EQ(whole.size(), big.size());
  EXPECT_EQ(whole.take(true), big);

  // Read straight from a pipe, the bound cuts at a character and drops the rest.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string written =
      "ab\xE2\x82\xAC"
      "cdef";
  // Nine bytes fit in the pipe's buffer, so this write finishes although nobody is reading yet.
  ASSERT_EQ(::write(fds[1], written.data(), written.size()), ssize_t(written.size()));
  ::close(fds[1]);
  services::OutputStream s(4);
  // The write end is already closed, so readFrom reaches the end of the file and the loop stops
  // instead of blocking.
  while (s.readFrom(fds[0]) > 0) {
  }
  ::close(fds[0]);
  EXPECT_EQ(s.take(true), "ab");
  EXPECT_TRUE(s.wasCut());
}

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Besides the noted forms, FF can never occur in UTF-8, and E2 82 at the end is a three-byte
  // character that lacks its last byte.
  const Case cases[] = {
      {"", true},
      {"plain ascii text longer than eight", true},
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"abc\xE2\x82", false},
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xC0\x80", false},      // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(services::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace lumetto
