// A keyboard break (SIGINT, Ctrl-C at a terminal): whenever it arrives, the
// program writes out what its buffer holds and exits 255 with no report; a
// second break cuts that write-out short; SIGINT ignored on entry stays
// ignored. A hang-up (SIGHUP) and a termination (SIGTERM) stop the run in
// the same way, and the program then ends by that signal.
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "program_fixture.h"

// AddressSanitizer cannot start the program with no descriptor free.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_IF_NONE_FREE_UNDER_ASAN(noneFree)                                                                         \
    if (noneFree) {                                                                                                    \
        GTEST_SKIP() << "AddressSanitizer cannot start with standard error closed and no descriptor free";             \
    }
#else
#define SKIP_IF_NONE_FREE_UNDER_ASAN(noneFree)
#endif

namespace {

// Why a test that sends SIGINT to the program's process is left out under
// Wine.
constexpr const char* noSignalBreak =
    "this break is a SIGINT sent to the process, which Wine does not always turn into a keyboard break";

// Why a test that sends SIGHUP or SIGTERM is left out under Wine.
constexpr const char* noStopSignalUnderWine =
    "a SIGHUP or SIGTERM sent to Wine ends it by the signal: the Windows program cannot handle one";

// Why a test that sends signal to the program's process is left out under Wine.
const char* NoSignalUnderWine(int signal) { return signal == SIGINT ? noSignalBreak : noStopSignalUnderWine; }

// How a run that signal stopped ends: 255 after a break, by the signal itself
// after a hang-up or a termination.
std::string StatusAfter(int signal) { return signal == SIGINT ? "exit 255" : "signal " + std::to_string(signal); }

} // namespace

// Ctrl-C typed at the terminal during the wait. Output is the terminal;
// input is the terminal, or a pipe that stays open, so that the line never
// comes.
struct CtrlCRow {
    const char* name;
    bool fromTerminal;
};
class CtrlCAtTheTerminal : public ProgramTest, public testing::WithParamInterface<CtrlCRow> {};

TEST_P(CtrlCAtTheTerminal, DuringTheWaitEndsWith255)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    const Terminal terminal = NewTerminal();
    Child child;
    if (GetParam().fromTerminal) {
        child = StartAtTerminal(terminal, Command());
    } else {
#ifdef UNDER_WINE
        // Under Wine CancelSynchronousIo cannot stop a read from a Unix pipe
        // (the break takes effect only when input comes or ends), but stops
        // one from a pipe made the Windows way. The parent reads what that
        // pipe holds from its own input, to its end, first.
        child = StartAtTerminal(terminal, UnderParent("held", 1), Device("/dev/null"));
#else
        child = StartAtTerminal(terminal, Command(), Make(Kind::pipe, Side::input).program); // its writer kept open
#endif
    }
    EXPECT_TRUE(ShowsTheListingAndWaits(terminal, child, GetParam().fromTerminal));
    // A run that took the break and sleeps in the read again is stuck there.
    // Under Wine the program's thread wakes and sleeps as Wine serves it.
    const std::function<bool()> stuck = underWine ? nullptr : SleepsAgain(child, {SYS_read});
    WriteAll(terminal.master, "\x03");
    const Ending ending = WaitFor(child, stuck);
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
}

INSTANTIATE_TEST_SUITE_P(Break,
                         CtrlCAtTheTerminal,
                         testing::Values(CtrlCRow{"input from the terminal", true},
                                         CtrlCRow{"input from a pipe", false}),
                         ByDescription());

// A SIGINT once the listing has shown, with input that has more than the
// run could read before the test gives up: a file of a tebibyte (sparse),
// /dev/zero, or a pipe that a child keeps full.
struct AlwaysReadyRow {
    const char* name;
    Kind input;
};
class WhileInputIsAlwaysReady : public ProgramTest, public testing::WithParamInterface<AlwaysReadyRow> {};

TEST_P(WhileInputIsAlwaysReady, BreakIsTaken)
{
    Channel input = Make(GetParam().input, Side::input);
    if (GetParam().input == Kind::file) {
        ASSERT_EQ(0, ftruncate(input.program, off_t{1} << 40));
    } else if (GetParam().input == Kind::pipe) {
        StartChild({.output = input.test}, [] {
            const std::string zeros(4096, '\0');
            while (write(STDOUT_FILENO, zeros.data(), zeros.size()) > 0) {
            }
            return 0;
        });
        Close(input.test);
    }
    const Terminal terminal = NewTerminal();
    const Child child = StartRun({.input = input.program, .output = terminal.slave});
    // A run that ends first fails at once, and its end below says how.
    EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size(), [&] {
                  return HasEnded(child);
              }));

    kill(child.pid, SIGINT); // in the wait, or about to begin it
    // Under Wine, Wine's own threads read as they serve the program.
    const Ending ending = WaitFor(child, underWine ? nullptr : ReadsOn(child));
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
}

INSTANTIATE_TEST_SUITE_P(Break,
                         WhileInputIsAlwaysReady,
                         testing::Values(AlwaysReadyRow{"a long line from a file", Kind::file},
                                         AlwaysReadyRow{"/dev/zero", Kind::devZero},
                                         AlwaysReadyRow{"a pipe kept full", Kind::pipe}),
                         ByDescription());

// A break, a hang-up or a termination sent during the wait, with output a
// file or a pipe with room for all of it: what the buffer holds is written
// out, and the run ends as that signal says, with no report.
struct SignalRow {
    const char* name;
    int signal;
    Kind out;
};
class SignalDuringTheWait : public ProgramTest, public testing::WithParamInterface<SignalRow> {};

TEST_P(SignalDuringTheWait, WritesOutWhatTheBufferHolds)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(NoSignalUnderWine(GetParam().signal));
    Channel output = Make(GetParam().out, Side::output);
    const Channel input = Make(Kind::pipe, Side::input); // kept open: the run waits for a line that never comes
    const Child child = StartRun({.input = input.program, .output = output.program});
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));

    kill(child.pid, GetParam().signal);
    const Ending ending = WaitFor(child, AsleepIn(child, {SYS_read})); // nothing else ends the read
    EXPECT_EQ(StatusAfter(GetParam().signal), ending.status);
    EXPECT_EQ("", ending.errors);
    EXPECT_EQ(ExpectedListing(), Collect(output));
}

INSTANTIATE_TEST_SUITE_P(Break,
                         SignalDuringTheWait,
                         testing::Values(SignalRow{"a break, output a file", SIGINT, Kind::file},
                                         SignalRow{"a break, output a pipe", SIGINT, Kind::pipe},
                                         SignalRow{"a hang-up, output a file", SIGHUP, Kind::file},
                                         SignalRow{"a hang-up, output a pipe", SIGHUP, Kind::pipe},
                                         SignalRow{"a termination, output a file", SIGTERM, Kind::file},
                                         SignalRow{"a termination, output a pipe", SIGTERM, Kind::pipe}),
                         ByDescription());

// The stop's write-out to a pipe that nobody reads, with room for none of
// the listing, or for its first 128 bytes, waits: after a break (its first
// write waits), or after input fails (a directory). A first break, or one
// during a failure's stop, lets the write-out go on with no report; a
// second one abandons it. A hang-up or a termination does what a break
// does, first or second, and a run that one stopped first ends by its
// signal. With no descriptor free (only the static program starts so), the
// handler closes nothing: the breaks end the waiting writes themselves.
struct StuckWriteOutRow {
    const char* name;
    std::size_t room;
    bool secondBreak;
    std::size_t written;   // of the listing, when the run has ended
    int first = SIGINT;    // the first break's signal
    int second = SIGINT;   // the second's
    bool noneFree = false; // the three standard descriptors open, and a limit of three
};
class StuckWriteOut : public ProgramTest, public testing::WithParamInterface<StuckWriteOutRow> {};

TEST_P(StuckWriteOut, GoesOnAfterTheFirstBreakAndEndsAtTheSecond)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW("it watches the program's write calls, which under Wine are Wine's own");
    const StuckWriteOutRow& c = GetParam();
    if (c.noneFree && !programIsStatic) {
        GTEST_SKIP() << "the program linked against the shared C library cannot start with no descriptor free";
    }
    Channel full = Make(Kind::fullPipe, Side::output, {}, c.room);
    const Channel input = Make(c.room == 0 ? Kind::null : Kind::directory, Side::input);

    const Child child =
        StartRun({.input = input.program, .output = full.program, .openFileLimit = c.noneFree ? 3 : RLIM_INFINITY});
    Close(full.program);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the write did not wait for the reader";
    kill(child.pid, c.first);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the first break abandoned the write-out";
    // The run ends before the reader reads, or because it reads.
    Ending ending;
    std::string written;
    if (c.secondBreak) {
        kill(child.pid, c.second);
        ending = WaitFor(child, AsleepIn(child, {SYS_write})); // nobody reads until the run ends
        written = ReadToEnd(full.test);
    } else {
        written = ReadToEnd(full.test);
        ending = WaitFor(child);
    }
    EXPECT_EQ(StatusAfter(c.first), ending.status);
    EXPECT_EQ("", ending.errors);
    EXPECT_EQ(full.filler + ExpectedListing().substr(0, c.written), written);
}

INSTANTIATE_TEST_SUITE_P(
    Break,
    StuckWriteOut,
    testing::Values(StuckWriteOutRow{"a break's stop, then a second break", 0, true, 0},
                    StuckWriteOutRow{"a break's stop, then the reader reads", 0, false, 128},
                    StuckWriteOutRow{"a failure's stop, a break, then a second", 128, true, 128},
                    StuckWriteOutRow{"a failure's stop, a break, then the reader reads", 128, false, 245},
                    StuckWriteOutRow{"a hang-up's stop, then the reader reads", 0, false, 128, SIGHUP},
                    StuckWriteOutRow{"a termination's stop, then a hang-up", 0, true, 0, SIGTERM, SIGHUP},
                    StuckWriteOutRow{"a hang-up's stop, then a break", 0, true, 0, SIGHUP, SIGINT},
                    StuckWriteOutRow{"a break's stop, then a termination", 0, true, 0, SIGINT, SIGTERM},
                    StuckWriteOutRow{"a failure's stop, a termination, then a break", 128, true, 128, SIGTERM},
                    StuckWriteOutRow{
                        "no descriptor free: a break's stop, then a second break", 0, true, 0, SIGINT, SIGINT, true}),
    ByDescription());

// strace sends SIGINT as the program enters the chosen call. A write to a
// file finishes before the break is handled; the input that fails is a
// directory, which gives 21.
std::vector<InjectedRow> BreaksAtACall()
{
    const std::string broken = "exit 255";
    return {
        // clang-format off
        {"the wait's read, at the end of input", Kind::null, "", Kind::null, "read:signal=INT:when=1", broken, Listed::nothing, ""},
        {"the read of the line's last character", Kind::pipe, "abc\n", Kind::null, "read:signal=INT:when=4", broken, Listed::nothing, ""},
        {"the last write-out, to a file", Kind::null, "", Kind::file, "write:signal=INT:when=2", broken, Listed::whole, ""},
        {"the last write-out, to a pipe", Kind::null, "", Kind::pipe, "write:signal=INT:when=2", broken, Listed::whole, ""},
        {"a failure's write-out", Kind::directory, "", Kind::file, "write:signal=INT:when=2", broken, Listed::whole, ""},
        {"a failure's report", Kind::directory, "", Kind::file, "write:signal=INT:when=3", broken, Listed::whole, Report("021", "0000:0030")},
        // clang-format on
    };
}
class AtACall : public ProgramTest, public testing::WithParamInterface<InjectedRow> {};

TEST_P(AtACall, StopsTheRun) { ExpectInjectedRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Break, AtACall, testing::ValuesIn(BreaksAtACall()), ByDescription());

namespace {

// A break that a preloaded library raises just before one of the program's
// calls, with descriptors to spare or none: standard error closed and at
// most 3 descriptors, so that no copy above the standard three can be made.
struct BreakBeforeCall {
    const char* name;     // what the row is, which names it
    const char* call;     // "read" or "write"
    int at;               // which call of that kind, counting from 1
    int breaks;           // how many come just before it
    bool noneFree;        // standard error closed, and no descriptor above the three
    Kind in;              // a pipe whose writer stays open, or a directory
    Kind out;             // /dev/null, a file, or a pipe full until the test reads it
    bool breakInTheWrite; // a SIGINT once the program waits in its first write
    bool readerReads;     // the test reads the full pipe once the program waits in a write
    Listed listed;        // what reaches the output, past the full pipe's filler
    int signal = SIGINT;  // the signal of the breaks that come just before the call
};

using ::PrintTo; // so that GoogleTest finds it for a row of this namespace

class JustBeforeACall : public ProgramTest, public testing::WithParamInterface<BreakBeforeCall> {};

std::vector<BreakBeforeCall> BreaksBeforeACall()
{
    // Input is a pipe that stays open (the wait's read would wait for ever)
    // or a directory (the wait fails). Output to the full pipe waits until
    // the test reads it. Two breaks that come before the stop abandon its
    // write-out; so does one before the stop's write-out after a first that
    // cut a write short. A break just before a failure's report leaves it out.
    // clang-format off
    return {
        {"the wait's read", "read", 1, 1, false, Kind::pipe, Kind::null, false, false, Listed::nothing},
        {"the wait's read, no descriptor free", "read", 1, 1, true, Kind::pipe, Kind::null, false, false, Listed::nothing},
        {"the first write to a full pipe", "write", 1, 1, false, Kind::pipe, Kind::fullPipe, false, true, Listed::bufferful},
        {"the first write to a full pipe, no descriptor free", "write", 1, 1, true, Kind::pipe, Kind::fullPipe, false, true, Listed::bufferful},
        {"two before the first write to a full pipe", "write", 1, 2, false, Kind::pipe, Kind::fullPipe, false, false, Listed::nothing},
        {"the stop's write-out after a break in a write", "write", 2, 1, false, Kind::pipe, Kind::fullPipe, true, false, Listed::nothing},
        {"the stop's write-out after a break in a write, no descriptor free", "write", 2, 1, true, Kind::pipe, Kind::fullPipe, true, false, Listed::nothing},
        {"a failure's report", "write", 3, 1, false, Kind::directory, Kind::file, false, false, Listed::whole},
        {"a failure's report, no descriptor free", "write", 3, 1, true, Kind::directory, Kind::file, false, false, Listed::whole},
        {"a termination, the wait's read", "read", 1, 1, false, Kind::pipe, Kind::null, false, false, Listed::nothing, SIGTERM},
        {"a hang-up, the wait's read, no descriptor free", "read", 1, 1, true, Kind::pipe, Kind::null, false, false, Listed::nothing, SIGHUP},
        {"a hang-up, the first write to a full pipe", "write", 1, 1, false, Kind::pipe, Kind::fullPipe, false, true, Listed::bufferful, SIGHUP},
        {"two terminations before the first write to a full pipe", "write", 1, 2, false, Kind::pipe, Kind::fullPipe, false, false, Listed::nothing, SIGTERM},
        {"a termination, a failure's report", "write", 3, 1, false, Kind::directory, Kind::file, false, false, Listed::whole, SIGTERM},
    };
    // clang-format on
}

} // namespace

TEST_P(JustBeforeACall, IsTakenWhetherOrNotADescriptorIsFree)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    const BreakBeforeCall& c = GetParam();
    const Preload preload = PreloadingBreak(c.call, c.at, c.breaks, false, c.signal);
    if (preload.start.empty()) {
        GTEST_SKIP() << preload.whyNot;
    }
    SKIP_IF_NONE_FREE_UNDER_ASAN(c.noneFree);
    const Channel input = Make(c.in, Side::input);
    Channel output = Make(c.out, Side::output);

    const Child child =
        StartRun(NoDescriptorFreeIf(c.noneFree, {.input = input.program, .output = output.program}), {}, preload.start);
    if (c.out == Kind::fullPipe) {
        Close(output.program); // the reader's end alone stays the test's
    }
    if (c.breakInTheWrite) {
        ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the first write did not wait for the reader";
        kill(child.pid, SIGINT);
    }
    // Nothing ends a read of the input pipe, nor a write to the full pipe
    // once the test has stopped reading: a run asleep in one is stuck there.
    const std::function<bool()> stuck = AsleepIn(child, {SYS_read, SYS_write});
    std::string written;
    if (c.readerReads) {
        ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the write did not wait for the reader";
        // Lets the write go; ends when the run does, or waits in a read.
        written = ReadToEnd(output.test, Patience(), AsleepIn(child, {SYS_read}));
    }
    const Ending ending = WaitFor(child, stuck);
    EXPECT_EQ(StatusAfter(c.breakInTheWrite ? SIGINT : c.signal), ending.status);
    EXPECT_EQ("", ending.errors);
    if (c.out == Kind::fullPipe) {
        if (!c.readerReads) {
            written = ReadToEnd(output.test);
        }
        EXPECT_EQ(output.filler + ListingPart(c.listed), written);
    } else if (c.out == Kind::file) {
        EXPECT_EQ(ListingPart(c.listed), Collect(output));
    }
}

INSTANTIATE_TEST_SUITE_P(Break, JustBeforeACall, testing::ValuesIn(BreaksBeforeACall()), ByDescription());

// Each signal that stops the run as a break: SIGINT, SIGHUP, SIGTERM.
struct SignalOnEntryRow {
    const char* name;
    int signal;
};
const auto signalsOnEntry = testing::Values(SignalOnEntryRow{"a break", SIGINT},
                                            SignalOnEntryRow{"a hang-up", SIGHUP},
                                            SignalOnEntryRow{"a termination", SIGTERM});

class IgnoredOnEntry : public ProgramTest, public testing::WithParamInterface<SignalOnEntryRow> {};

TEST_P(IgnoredOnEntry, StaysIgnored)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(
        "a signal ignored on entry is a POSIX inheritance, which Wine does not pass on to the "
        "Windows program: a break ignored so ended the run with 255");
    Channel input = Make(Kind::pipe, Side::input);
    const Child child = StartRun({.input = input.program, .output = Device("/dev/null"), .ignored = GetParam().signal});
    Close(input.program);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, GetParam().signal); // the run would take it in the read it sleeps in, and end
    WriteAll(input.test, "\n");
    EXPECT_EQ("exit 0", WaitFor(child).status) << "an ignored signal stopped the run";
}

INSTANTIATE_TEST_SUITE_P(Break, IgnoredOnEntry, signalsOnEntry, ByDescription());

class BlockedOnEntry : public ProgramTest, public testing::WithParamInterface<SignalOnEntryRow> {};

TEST_P(BlockedOnEntry, IsLetIn)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(
        "a signal mask is a POSIX inheritance, which Wine does not pass on to the Windows program");
    // Started with the signal blocked, the program lets it in: one while it
    // waits stops the run, before the line that follows it could end the wait.
    Channel input = Make(Kind::pipe, Side::input);
    const Child child = StartRun({.input = input.program, .output = Device("/dev/null"), .blocked = GetParam().signal});
    Close(input.program);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, GetParam().signal);
    WriteAll(input.test, "\n");
    EXPECT_EQ(StatusAfter(GetParam().signal), WaitFor(child).status) << "the signal stayed blocked";
}

INSTANTIATE_TEST_SUITE_P(Break, BlockedOnEntry, signalsOnEntry, ByDescription());

// A file on a FUSE file system whose reads wait until they are interrupted:
// a break while the read waits, or just before it begins, ends the run at
// once.
TEST_F(Break, WhileTheReadOfAFileWaitsEndsTheRun)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const int file = Keep(open((mounted.path + "/waits").c_str(), O_RDONLY));
    const Child child = StartRun({.input = file, .output = Device("/dev/null")});
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, SIGINT);
    EXPECT_EQ("exit 255", WaitFor(child, AsleepIn(child, {SYS_read})).status);
}

TEST_F(Break, JustBeforeTheReadOfAFileThatWaitsEndsTheRun)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    const Preload preload = PreloadingBreak("read");
    if (preload.start.empty()) {
        GTEST_SKIP() << preload.whyNot;
    }
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const int file = Keep(open((mounted.path + "/waits").c_str(), O_RDONLY));
    const Child child = StartRun({.input = file, .output = Device("/dev/null")}, {}, preload.start);
    const Ending ending = WaitFor(child, AsleepIn(child, {SYS_read}));
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
}

TEST_F(Break, FirstDuringAFileWriteThatWaitsLetsTheWriteFinish)
{
    // The first write, to a file on a FUSE file system, waits until the test
    // lets it go, as a write to a network disk may. A first break does not
    // cut it short: the run goes on until the write returns, and ends 255
    // with all it wrote. Linux holds the SIGINT until then (only a fatal
    // signal ends that wait), so the break reaches the program when the write
    // has returned. The program then stops with the first 128 bytes; under
    // Wine, whose handler runs on a thread of its own while the program goes
    // on, it may first go on to the wait, which the break ends (input is a
    // terminal), and end with the whole listing.
    const Mount mounted = MountWaitingFileSystem(true);
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const auto writesHeld = [&] {
        return CountIn(mounted, "holding");
    };
    const int file = Keep(open((mounted.path + "/held").c_str(), O_RDWR));
    const Child child = StartRun({.input = NewTerminal().slave, .output = file});
    ASSERT_TRUE(WaitUntil([&] {
        return writesHeld() > 0 || HasEnded(child);
    }));
    ASSERT_EQ(1, writesHeld()) << "the run did not write";
    kill(child.pid, SIGINT);
    // Linux holds the break back while the write waits: it stays pending, the
    // run asleep in the write (under Wine too, whose one thread is in it).
    EXPECT_TRUE(WaitUntilHeldIn(child, {ProgramCalls().write})) << "the break ended the run before the write returned";

    const int release = open((mounted.path + "/release").c_str(), O_WRONLY);
    WriteAll(release, "go");
    close(release);
    // A run that did not take the break goes on to wait at the terminal.
    const Ending ending = WaitFor(child, underWine ? nullptr : AsleepIn(child, {SYS_read}));
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
    const std::string written = FileContent(file);
    EXPECT_GE(written.size(), 128U);
    EXPECT_EQ(ExpectedListing().substr(0, written.size()), written);
    if (!underWine) {
        EXPECT_EQ(128U, written.size());
    }
}

// Whether the program has descriptors to spare, or none: standard error
// closed and at most 3 open, so that the copy of output takes standard
// error's slot.
struct DescriptorsRow {
    const char* name;
    bool noneFree;
};

// The break comes as the read of the line returns. What the read took past
// the line is given back, through the copy of input where it was made and
// through input itself, left open, where not, so the next program reads it.
class JustAfterAFilesRead : public ProgramTest, public testing::WithParamInterface<DescriptorsRow> {};

TEST_P(JustAfterAFilesRead, StillGivesBackWhatFollowsTheLine)
{
    SKIP_IF_NONE_FREE_UNDER_ASAN(GetParam().noneFree);
    const Preload preload = PreloadingBreak("read", 1, 1, true);
    if (preload.start.empty()) {
        GTEST_SKIP() << preload.whyNot;
    }
    const int file = Make(Kind::file, Side::input, "typed\nnext").program;
    EXPECT_EQ("exit 255",
              RunWithoutErrors(NoDescriptorFreeIf(GetParam().noneFree, {.input = file, .output = Device("/dev/null")}),
                               {},
                               preload.start));
    EXPECT_EQ("next", ReadToEnd(file));
}

INSTANTIATE_TEST_SUITE_P(Break,
                         JustAfterAFilesRead,
                         testing::Values(DescriptorsRow{"a copy of input", false},
                                         DescriptorsRow{"no descriptor free for a copy of input", true}),
                         ByDescription());

// The file's close after the last write-out fails (EDQUOT, as NFS reports a
// quota), and a break comes just before the report's write, the third: the
// run ends 255 without the report, whether a descriptor was free for the
// copy that is closed or the copy of output had to be closed and made again.
class JustBeforeTheReportOfAFailedClose : public ProgramTest, public testing::WithParamInterface<DescriptorsRow> {};

TEST_P(JustBeforeTheReportOfAFailedClose, LeavesTheReportOut)
{
    SKIP_IF_NONE_FREE_UNDER_ASAN(GetParam().noneFree);
    const Preload preload = PreloadingBreak("write", 3);
    if (preload.start.empty()) {
        GTEST_SKIP() << preload.whyNot;
    }
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const int file = Keep(open((mounted.path + "/flush-fails").c_str(), O_RDWR));
    EXPECT_EQ("exit 255",
              RunWithoutErrors(NoDescriptorFreeIf(GetParam().noneFree, {.input = Device("/dev/null"), .output = file}),
                               {},
                               preload.start));
    EXPECT_EQ(ExpectedListing(), FileContent(file));
}

INSTANTIATE_TEST_SUITE_P(Break,
                         JustBeforeTheReportOfAFailedClose,
                         testing::Values(DescriptorsRow{"descriptors free", false},
                                         DescriptorsRow{"no descriptor free above the three", true}),
                         ByDescription());

TEST_F(Break, WithoutItsHandlerEndsBySignal)
{
    // Where the handler cannot be installed (sigaction fails), a break ends
    // the program as the system ends any: by the signal, as it waits.
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    Preload preload = PreloadingBreak("no call");
    if (preload.start.empty()) {
        GTEST_SKIP() << preload.whyNot;
    }
    preload.start.emplace_back("SIGACTION_FAILS=1");
    const Child child =
        StartRun({.input = Make(Kind::pipe, Side::input).program, .output = Device("/dev/null")}, {}, preload.start);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, SIGINT);
    EXPECT_EQ("signal 2", WaitFor(child, AsleepIn(child, {SYS_read})).status);
}
