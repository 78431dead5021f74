// Helpers for tests that run code in a child process with real descriptors.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

// How long a test waits for an event before it takes it as never coming:
// 60 s, long enough that only a hang, not a slow or loaded machine, reaches
// it, or the seconds PALSQUARES_TEST_PATIENCE gives.
std::chrono::milliseconds Patience();

// The environment of a program run under strace: a sanitized build's leak
// check at exit cannot run under a tracer.
inline constexpr const char* noLeakCheckUnderATracer = "ASAN_OPTIONS=detect_leaks=0";

// A descriptor value that leaves the child's standard input or output closed.
inline constexpr int closed = -1;

// How a child is started: what becomes its standard input and output, and
// what it inherits.
struct Launch {
    int input = closed;
    int output = closed;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t openFileLimit = RLIM_INFINITY; // descriptors the child may have open, as RLIMIT_NOFILE
    int ignored = 0;                      // a signal to start with ignored (SIGINT, as a shell's background job does)
    int blocked = 0;                      // a signal to start with blocked
    bool ownTerminal = false;             // start a session whose controlling terminal is input, or else output
    int spare = closed;                   // passed on as descriptor 3
    bool errorsClosed = false;            // start with standard error closed
    std::string folder = {};              // where the child's unnamed files go: the test's own folder
};

struct Child {
    pid_t pid = -1;
    int errors = closed; // what the child writes to standard error
};

// How a child ended: "exit N", "signal N" or "still running" when it had to
// be killed, and what it wrote to standard error.
struct Ending {
    std::string status;
    std::string errors;
};

// Starts command (a program and its arguments), under strace when traceLog
// is not empty: strace then writes a log of each process's write calls to a
// file of its own, traceLog.PID. Only write calls stop for strace
// (--seccomp-bpf): a run traced in full, Wine's most of all, is many times slower.
Child SpawnCommand(const std::vector<std::string>& command, const Launch& launch, const std::string& traceLog = {});

// Blocks until condition holds, looking again every 2 ms, or until timeout.
// Returns whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = Patience());

// Waits for child to end, killing it after timeout, or as soon as stuck()
// holds: the child is where the test has left nothing to end its call (see
// AsleepIn). A broken program then fails at once, "still running", not at
// the patience's end.
Ending
AwaitEnd(const Child& child, std::chrono::milliseconds timeout = Patience(), const std::function<bool()>& stuck = {});

// True when child has ended, or cannot be waited for; an ended one is left
// to be collected by AwaitEnd.
bool HasEnded(const Child& child);

// True while /proc shows the process, and not as a zombie: a test's child
// or another's.
bool Runs(const Child& child);

// A count that /proc/PID/status gives child in field ("Threads",
// "voluntary_ctxt_switches"), or -1 where it gives none: the process has
// gone, or is not the test's and has ended.
long StatusCount(const Child& child, const std::string& field);

// True when a process's system call can be seen in /proc/PID/syscall, which
// WaitUntilBlockedIn reads.
bool SystemCallsShow();

// The signals that stop the program as a break does.
inline constexpr int breakSignals[] = {SIGINT, SIGHUP, SIGTERM};

// Whether the child is asleep in a read, the system call numbered read, of
// size bytes.
bool AsleepReading(const Child& child, long read, unsigned long size);

// Whether the child is asleep in one of the system calls numbered calls
// (SYS_ constants) with none of breakSignals waiting to be delivered to it, as a
// condition to look at later (for AwaitEnd and ReadToEnd).
std::function<bool()> AsleepIn(const Child& child, const std::vector<long>& calls);

// The same, once the child has also woken since this was made, and slept
// again: for a signal that the test causes but does not send itself (a ^C
// typed at a terminal), which may reach the child only after a while.
std::function<bool()> SleepsAgain(const Child& child, const std::vector<long>& calls);

// Whether the child has gone on reading after a break signal sent to it was
// delivered: far more reads than a run that took the break makes before it
// ends. For input that is always ready, where a broken run never sleeps.
std::function<bool()> ReadsOn(const Child& child);

// Blocks until the child is asleep in one of the system calls numbered
// calls (SYS_ constants), with no break signal waiting to be delivered to it, or
// it has ended, or timeout. A signal sent before is then handled, and the
// call is one made after it.
bool WaitUntilBlockedIn(const Child& child,
                        const std::vector<long>& calls,
                        std::chrono::milliseconds timeout = Patience());

// Blocks until the child is asleep in one of calls with a break signal
// waiting to be delivered to it: one that the call holds back until it
// returns (a write to FUSE, which only a fatal signal ends). False when it
// has ended first, or at timeout.
bool WaitUntilHeldIn(const Child& child,
                     const std::vector<long>& calls,
                     std::chrono::milliseconds timeout = Patience());

// Everything readable from descriptor until the end of input, or what came
// before timeout, or before stuck() held while nothing was ready.
std::string
ReadToEnd(int descriptor, std::chrono::milliseconds timeout = Patience(), const std::function<bool()>& stuck = {});

// What one read takes from descriptor without waiting (up to 4 KiB), with
// its flags as they were after.
std::string WhatIsWaiting(int descriptor);

// The whole content of a file, from its start, whatever its offset.
std::string FileContent(int descriptor);

// Throws, naming call and the system's error, when result is -1: a harness
// call that failed, which the test reports as its failure.
void Succeeds(int result, const std::string& call);

// A new, empty, unnamed regular file in directory, open for reading and writing.
int ScratchFile(const std::string& directory);

struct Pipe {
    int readEnd;
    int writeEnd;
};
Pipe MakePipe();

// Writes all of text, however many writes it takes.
void WriteAll(int descriptor, std::string_view text);

// Closes descriptor when it is open, and marks it closed.
void CloseDescriptor(int& descriptor);

// In a newly forked child: sets up its descriptors and what it inherits as
// launch says, with errors as its standard error.
void PrepareChild(const Launch& launch, int errors);

// Forks a child set up as launch says, in which body runs; body's result is
// the child's exit status, unless it exits itself.
template <typename Body> Child SpawnChild(const Launch& launch, Body body)
{
    Child child;
    child.errors = ScratchFile(launch.folder);
    // The child starts with none of the test's own output held: body may
    // leave through exit, which would write a copy of it out again.
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        PrepareChild(launch, child.errors);
        _exit(body());
    }
    return child;
}
