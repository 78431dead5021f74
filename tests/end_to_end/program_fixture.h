// The one fixture of the end-to-end tests: the built program as a real
// process on real files, pipes, sockets, terminals and devices. Everything a
// test makes is the fixture's: descriptors are closed, children killed and
// the test's own folder removed when the test ends, however it ends.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "paths.h"
#include "process.h"
#include "rows.h"

#ifdef UNDER_WINE
// The Windows program, run by Wine. Wine gives Windows' error codes where
// POSIX gives errno, and cannot carry every case: those tests say why.
inline constexpr bool underWine = true;
#else
inline constexpr bool underWine = false;
#endif

#ifdef PROGRAM_IS_STATIC
// The program is linked statically: nothing can be preloaded into it, and
// it starts with no descriptor free, which the loader of one linked against
// the shared C library needs.
inline constexpr bool programIsStatic = true;
#else
inline constexpr bool programIsStatic = false;
#endif

#ifdef UNDER_EMULATION
// A program built for another processor, run by its emulator (Emulator()),
// as the tests themselves are. Its system calls are the emulator's: the
// tests that watch them cannot run.
inline constexpr bool underEmulation = true;
#else
inline constexpr bool underEmulation = false;
#endif

// Why the tests that watch the program's system calls cannot run under
// emulation.
std::string NoCallsUnderEmulation();

// The command that starts the program with arguments, after start (a tracer
// or an environment), under Wine when the program is the Windows one.
std::vector<std::string> Command(const std::vector<std::string>& arguments = {},
                                 const std::vector<std::string>& start = {});

// The status the program ends with on this platform.
std::string Status(const std::string& posix, const std::string& wine);

// The stop report's code for a status "exit N": N in three digits.
std::string CodeOf(const std::string& status);

// The exact listing, as the program writes it.
const std::string& ExpectedListing();

// The stop report for a code of three digits at a location SSSS:OOOO.
std::string Report(const std::string& code, const std::string& location);

// The lengths of the listing's lines: the writes to a device, one a line.
const std::vector<int>& LineLengths();

bool HaveStrace();

// The program's read and write system calls, by the numbers /proc shows:
// under Wine a 32-bit program makes i386's.
struct Calls {
    long read;
    long write;
};
const Calls& ProgramCalls();

// launch, leaving the program no descriptor free for its copies of standard
// input and output when noneFree: standard error closed and at most 3 open,
// so that the copy of output takes standard error's slot.
Launch NoneFreeIf(bool noneFree, Launch launch);

#ifdef UNDER_WINE
// What comes before a command under Wine: the prefix, and Wine quiet
// unless the command says otherwise.
const std::vector<std::string>& WineEnvironment();

// The loader that runs the Windows program: for a 32-bit one the 32-bit
// loader, where there is one, since wine64 would run it under a wrapper
// process (start.exe) that shares its terminal and standard error and
// takes the signals sent to the command.
const std::string& WineLoader();

// The command that runs the program under a Windows parent of the project's
// own, which gives it standard input or output made the Windows way (see
// windows_pipe_parent.cpp for the modes), where the test types breaks
// Ctrl-Cs at its console.
std::vector<std::string> UnderParent(const std::string& mode, int breaks = 0);

// Waits until the Windows program (child, or one under a Windows parent)
// waits for an event, asleep in Wine's server wait (a read of its 16-byte
// wake-up; the server's replies, which every call of Wine's reads, are 64),
// or has ended. Returns whether it waits.
bool WaitsInWine(const Child& child);

// The Windows program in the session of parent, a run at a terminal of its
// own: the program itself, or the one a Windows parent has started, which
// Wine starts apart, a child of no process of the test's. Its pid is -1
// where there is none.
Child ProgramUnder(const Child& parent);

// True when the Windows program is a 32-bit one (PE32), which Wine runs
// through its WoW64 layer.
bool WindowsProgramIs32Bit();
#endif

// A pseudo-terminal with output processing and echo off, so that the bytes
// the program writes reach the test unchanged. Enter and Ctrl-C act as typed.
struct Terminal {
    int master;
    int slave;
};

// Which of the program's standard descriptors a test makes.
enum class Side { input, output };

// What the program's standard input or output is, where a test chooses
// among them: ProgramTest::Make makes each, and no other.
enum class Kind {
    null,              // /dev/null
    terminal,          // a pseudo-terminal (Terminal, below)
    file,              // a regular file in the test's folder, holding the text given
    pipe,              // a FIFO in the test's folder, its other end the test's, kept open
    nonBlockingPipe,   // the same, the program's end O_NONBLOCK
    fullPipe,          // output: a pipe full but for the room given, which nobody reads until the test does
    streamSocket,      // a local stream socket, its other end the test's, kept open
    datagramSocket,    // the same, of datagrams
    packetSocket,      // the same, of sequenced packets
    directory,         // input: the root folder, which a read fails on
    devFull,           // output: /dev/full
    devZero,           // input: /dev/zero
    closed,            // no descriptor at all
    pipeWithoutReader, // output: a pipe whose read end is closed
    otherEnd,          // a pipe's wrong end (its read end as output, its write end as input), the other kept open
    localListener,     // a local stream socket that listens, with no connection
    tcpListener,       // a TCP socket on the loopback that listens, with no connection
};

// One of the program's standard descriptors as the test made it.
struct End {
    Kind kind = Kind::null;
    int program = closed; // what the program is given
    int test = closed;    // the test's side: the file itself, a pipe's or socket's other end, the terminal's master
    std::string path;     // its name in the file system, for strace's -P; empty where it has none
    std::string filler;   // what a full pipe was filled with
};

// How much of the listing a run writes: none, its title line, its first
// bufferful (128 bytes), or all of it.
enum class Listed { nothing, title, bufferful, whole };

// The listing's first part that listed names.
std::string ListingPart(Listed listed);

// A table's row of runs under strace's injection: input and output, the
// injection, and how the run must end and what it must write: a part of
// the listing and then report.
struct InjectedRow {
    const char* name;
    Kind in;
    std::string input;
    Kind out;
    std::string injection; // strace's -e inject=
    std::string status;
    Listed listed;
    std::string report;
};

class ProgramTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The test's own folder, made for it alone, and a path in it.
    std::string PathInFolder(const std::string& name) const;

    // Descriptors the test opens; each one is closed when the test ends.
    int Keep(int descriptor);
    void Close(int& descriptor); // closes it now, kept or not, and marks it closed
    int Device(const char* path);
    Terminal NewTerminal();

    // The program's input or output, of kind, for side: holding text where
    // it is input, and with room bytes free where it is a full pipe. A kind
    // that side cannot have is an error (std::invalid_argument).
    End Make(Kind kind, Side side, std::string_view text = {}, std::size_t room = 0);

    // What the program wrote to an output end, "" for /dev/null; call once
    // it has ended. A kind that cannot be read is an error.
    std::string Collect(End& output);

    // Runs when the test ends, after its descriptors are closed.
    void AtEnd(std::function<void()> cleanup);

    // Children of the test's own, killed when it ends, their files in its
    // folder: the program with arguments after start (StartRun), any
    // command, and body in a forked child (see process.h).
    Child StartRun(const Launch& launch,
                   const std::vector<std::string>& arguments = {},
                   const std::vector<std::string>& start = {},
                   const std::string& traceLog = {});
    Child StartCommand(const std::vector<std::string>& command, Launch launch, const std::string& traceLog = {});
    template <typename Body> Child StartChild(Launch launch, Body body)
    {
        launch.folder = folder_;
        return Track(::SpawnChild(launch, body));
    }

    // Waits for child to end, killing it after as long as a test waits, or
    // once stuck() holds (as AwaitEnd).
    Ending WaitFor(const Child& child, const std::function<bool()>& stuck = {});

    // Runs the program to its end, checking that it wrote nothing on
    // standard error, and returns how it ended.
    std::string Run(const Launch& launch,
                    const std::vector<std::string>& arguments = {},
                    const std::vector<std::string>& start = {});

    // Runs the program under strace, which makes injection (strace's
    // -e inject=: a failure or a SIGINT) come at the chosen call: on the
    // output for a write, else on the input, each named by its path (strace's
    // -P), so that a pipe is a FIFO in the test's folder. Input holds text
    // (a pipe's writer stays open); an output pipe is read without waiting,
    // its writer open. Returns how the run ended and, but for /dev/null,
    // what it wrote.
    struct Injected {
        std::string status;
        std::string written;
    };
    Injected RunInjected(Kind in, const std::string& text, Kind out, const std::string& injection);

    // Runs row with RunInjected and checks its ending and what it wrote,
    // where calls can be injected; skips the test where they cannot.
    void ExpectInjectedRun(const InjectedRow& row);

    // What comes before the program's command to preload the break library
    // (break_before_call.cpp): breaks signals (SIGINT unless signal says
    // another) just before the call (read or write) numbered at, or just after
    // it returns. Where nothing can be preloaded, start is empty and whyNot
    // says why.
    struct Preload {
        std::vector<std::string> start;
        std::string whyNot;
    };
    Preload PreloadingBreak(
        const std::string& call, int at = 1, int breaks = 1, bool afterTheCall = false, int signal = SIGINT);

    // Mounts the tests' FUSE file system (waiting_fs.cpp) at a folder of the
    // test's own, unmounted when the test ends. Where it cannot be mounted,
    // path is empty and whyNot says why. Under Wine only where the test asks
    // for it: most of its uses watch calls that under Wine are Wine's own.
    struct Mount {
        std::string path;
        std::string whyNot;
    };
    Mount MountWaitingFileSystem(bool underWineToo = false);
    // The number that one of its count files (closes, holding) reads as.
    static int CountIn(const Mount& mounted, const std::string& file);

    // A loop device over one sector that begins with content, opened for
    // reading, detached when the test ends. Where none can be attached,
    // descriptor is closed and whyNot says why.
    struct Loop {
        int descriptor;
        std::string whyNot;
    };
    Loop BlockDevice(std::string_view content);

    // Blocks until child is waiting for input: asleep in a read, or under
    // Wine, where its calls are Wine's own, in Wine's server wait.
    static bool WaitingForInput(const Child& child);

    // Starts command with terminal as its controlling terminal and its
    // output, and input as its input: the terminal, unless one is given.
    Child StartAtTerminal(const Terminal& terminal, const std::vector<std::string>& command, int input = closed);

    // Whether the listing showed at terminal in full and child then waited
    // for input, with keys typed at the terminal from now on reaching it:
    // under Wine, once its console has taken the terminal, at the program's
    // first read from it, when it reads the terminal.
    static testing::AssertionResult
    ShowsTheListingAndWaits(const Terminal& terminal, const Child& child, bool readsTheTerminal = true);

    // What a terminal received of the program's output: count bytes of it, or
    // what came before nothing more did for as long as a test waits.
    static std::string ReadFromTerminal(int master, std::size_t count);

    // Blocks until keys typed at the terminal reach the program. Under Wine,
    // Wine's console sets the terminal to a mode of its own at the program's
    // first read from it; what was typed before is lost. Elsewhere a terminal
    // keeps what is typed ahead.
    static bool WaitUntilTerminalTakesKeys(int master);

    // The sizes of the program's writes to its standard output, from the
    // logs strace wrote for traceLog.
    static std::vector<int> WriteSizes(const std::string& traceLog);

  private:
    Child Track(Child child);

    // What Make makes its ends of.
    int File(const std::string& path, std::string_view text); // a new regular file, its offset at the start
    Pipe NewPipe();
    Pipe NewSocketPair(int type);    // a local socket pair of type, as a pipe's two ends
    int ListeningSocket(int family); // a stream socket that listens and has no connection

    std::string folder_;
    std::set<int> descriptors_;
    std::vector<pid_t> children_;
    std::vector<std::function<void()>> cleanups_;
    int named_ = 0; // files and FIFOs made in the test's folder
};

// Why the test cannot wait for the program to sleep in a system call: its
// calls are the emulator's, or /proc/PID/syscall cannot be read, or, under
// Wine, whyNotUnderWine, where it is given (under Wine the tests that run
// wait otherwise). Empty where it can.
std::string WhySystemCallsDoNotShow(const char* whyNotUnderWine = nullptr);

// Skips the test where it cannot wait for the program to sleep in a call,
// and under Wine where whyNotUnderWine is given. One statement: it takes
// no else.
#define SKIP_UNLESS_SYSTEM_CALLS_SHOW(...)                                                                             \
    if (const std::string whyNot = WhySystemCallsDoNotShow(__VA_ARGS__); !whyNot.empty()) {                            \
        GTEST_SKIP() << whyNot;                                                                                        \
    }                                                                                                                  \
    static_assert(true)

// Why strace cannot make a failure or a break come at one of the program's
// calls here: under Wine they are Wine's own, under emulation the
// emulator's, or strace is not installed. Empty where it can.
std::string WhyCallsCannotBeInjected();

// The suites, one for each behaviour, all on the one fixture.
class Listing : public ProgramTest {};
class Failure : public ProgramTest {};
class Wait : public ProgramTest {};
class Break : public ProgramTest {};
