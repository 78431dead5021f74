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

#include "descriptors.h"
#include "faults.h"
#include "file_systems.h"
#include "paths.h"
#include "process.h"
#include "rows.h"
#include "terminal.h"
#ifdef UNDER_WINE
#include "wine.h"
#endif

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

// The program's read and write system calls, by the numbers /proc shows:
// under Wine a 32-bit program makes i386's.
struct Calls {
    long read;
    long write;
};
const Calls& ProgramCalls();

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
    Channel Make(Kind kind, Side side, std::string_view text = {}, std::size_t room = 0);

    // What the program wrote to an output end, "" for /dev/null; call once
    // it has ended. A kind that cannot be read is an error.
    std::string Collect(Channel& output);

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

    // Runs the program to its end and returns its status, expecting that
    // it wrote nothing on standard error.
    std::string RunWithoutErrors(const Launch& launch,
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
    Mount MountWaitingFileSystem(bool underWineToo = false);

    // A loop device over one sector that begins with content, opened for
    // reading, detached when the test ends. Where none can be attached,
    // descriptor is closed and whyNot says why.
    Loop BlockDevice(std::string_view content);

    // Starts command with terminal as its controlling terminal and its
    // output, and input as its input: the terminal, unless one is given.
    Child StartAtTerminal(const Terminal& terminal, const std::vector<std::string>& command, int input = closed);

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

// The suites, one for each behaviour, all on the one fixture.
class Listing : public ProgramTest {};
class Failure : public ProgramTest {};
class Wait : public ProgramTest {};
class Break : public ProgramTest {};
