#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

namespace {

// Puts descriptor at target in the child, or closes target when it is closed.
// Descriptors were first moved above the standard three, so no dup2 here
// overwrites one still to be placed.
void Place(int descriptor, int target)
{
    if (descriptor == closed) {
        close(target);
    } else {
        dup2(descriptor, target);
    }
}

int MoveHigh(int descriptor) { return descriptor == closed ? closed : fcntl(descriptor, F_DUPFD, 100); }

std::string Describe(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return "exit " + std::to_string(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        return "signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "unknown " + std::to_string(waitStatus);
}

} // namespace

void PrepareChild(const Launch& launch, int errors)
{
    const int input = MoveHigh(launch.input);
    const int output = MoveHigh(launch.output);
    const int error = MoveHigh(errors);
    const int spare = MoveHigh(launch.spare);
    Place(input, STDIN_FILENO);
    Place(output, STDOUT_FILENO);
    Place(launch.errorsClosed ? closed : error, STDERR_FILENO);
    Place(spare, 3);
    closefrom(4);

    if (launch.ownTerminal) {
        setsid();
        ioctl(isatty(STDIN_FILENO) != 0 ? STDIN_FILENO : STDOUT_FILENO, TIOCSCTTY, 0);
    }

    // What the test runner set must not hide what the program itself does.
    for (const int stop : breakSignals) {
        signal(stop, stop == launch.ignored ? SIG_IGN : SIG_DFL);
    }
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (launch.blocked != 0) {
        sigaddset(&blocked, launch.blocked);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);

    const rlimit fileSize{launch.fileSizeLimit, launch.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    if (launch.openFileLimit != RLIM_INFINITY) {
        const rlimit openFiles{launch.openFileLimit, launch.openFileLimit};
        setrlimit(RLIMIT_NOFILE, &openFiles);
    }
}

Child SpawnCommand(const std::vector<std::string>& command, const Launch& launch, const std::string& traceLog)
{
    std::vector<std::string> words;
    if (!traceLog.empty()) {
        words = {"strace",
                 "-qq",
                 "-ff",
                 "--seccomp-bpf",
                 "-e",
                 "trace=write",
                 "-e",
                 "signal=none",
                 "-E",
                 noLeakCheckUnderATracer,
                 "-o",
                 traceLog};
    }
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    return SpawnChild(launch, [&] {
        execvp(argv[0], argv.data());
        return 127;
    });
}

Ending AwaitEnd(const Child& child, std::chrono::milliseconds timeout, const std::function<bool()>& stuck)
{
    int waitStatus = 0;
    Ending ending;
    bool ended = false;
    WaitUntil(
        [&] {
            ended = waitpid(child.pid, &waitStatus, WNOHANG) != 0;
            return ended || (stuck && stuck());
        },
        timeout);
    if (ended) {
        ending.status = Describe(waitStatus);
    } else {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &waitStatus, 0);
        ending.status = "still running";
    }
    ending.errors = FileContent(child.errors);
    close(child.errors);
    return ending;
}

bool HasEnded(const Child& child)
{
    siginfo_t info{};
    // WNOWAIT leaves it to be collected.
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

namespace {

// The value of field in /proc/PID/file, as "State" in status: the text
// after its colon and the blanks that follow; empty where there is none.
std::string FieldOf(const std::string& process, const std::string& file, const std::string& field)
{
    std::ifstream lines("/proc/" + process + "/" + file);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

// A count that /proc/PID/file gives in field, or -1 where it gives none.
long CountIn(const std::string& process, const std::string& file, const std::string& field)
{
    const std::string value = FieldOf(process, file, field);
    return value.empty() ? -1 : std::stol(value);
}

// Whether one of breakSignals waits to be delivered to process: to its
// thread (SigPnd) or to it as a whole (ShdPnd).
bool BreakPending(const std::string& process)
{
    unsigned long long breaks = 0;
    for (const int signal : breakSignals) {
        breaks |= 1ULL << (signal - 1);
    }
    for (const char* const field : {"SigPnd", "ShdPnd"}) {
        const std::string set = FieldOf(process, "status", field);
        if (!set.empty() && (std::stoull(set, nullptr, 16) & breaks) != 0) {
            return true;
        }
    }
    return false;
}

// What /proc/PID/syscall shows of process: the number of the system call
// it is in, then the call's arguments in hexadecimal; "running", or
// nothing. It still shows the call of a process that has been woken in it
// and has not yet run.
std::vector<std::string> CallShown(const std::string& process)
{
    std::ifstream file("/proc/" + process + "/syscall");
    std::vector<std::string> words;
    for (std::string word; file >> word;) {
        words.push_back(word);
    }
    return words;
}

// The number of the system call process is in, or -1 when none is shown.
long CallNumber(const std::vector<std::string>& shown)
{
    return shown.empty() || shown[0] == "running" ? -1 : std::stol(shown[0]);
}

// Whether process sleeps, in an interruptible wait (S) or another (D).
bool Sleeping(const std::string& process)
{
    const std::string state = FieldOf(process, "status", "State");
    return !state.empty() && (state[0] == 'S' || state[0] == 'D');
}

// The number of the system call process sleeps in, or -1 when it runs: the
// same call shown before and after it is seen asleep.
long SleepingIn(const std::string& process)
{
    const long call = CallNumber(CallShown(process));
    if (call < 0 || !Sleeping(process)) {
        return -1;
    }
    return CallNumber(CallShown(process)) == call ? call : -1;
}

} // namespace

bool SystemCallsShow()
{
    std::ifstream file("/proc/self/syscall");
    std::string first;
    file >> first;
    return !first.empty();
}

std::chrono::milliseconds Patience()
{
    static const std::chrono::milliseconds patience = [] {
        const char* const given = std::getenv("PALSQUARES_TEST_PATIENCE");
        const long seconds = given != nullptr ? std::strtol(given, nullptr, 10) : 0;
        return std::chrono::seconds(seconds > 0 ? seconds : 60);
    }();
    return patience;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

// Whether the process is asleep in one of calls.
bool AsleepInOneOf(const std::string& process, const std::vector<long>& calls)
{
    return std::find(calls.begin(), calls.end(), SleepingIn(process)) != calls.end();
}

// Whether the child is asleep in one of calls with no break signal waiting.
// Pending first: once it is not, a call seen after is one made later.
// Pending to the thread or to the process as a whole.
bool BlockedIn(const Child& child, const std::vector<long>& calls)
{
    const std::string process = std::to_string(child.pid);
    return !BreakPending(process) && AsleepInOneOf(process, calls);
}

// How many times the process has gone to sleep so far.
long Sleeps(const std::string& process) { return CountIn(process, "status", "voluntary_ctxt_switches"); }

// How many read calls the process has made so far.
long Reads(const std::string& process) { return CountIn(process, "io", "syscr"); }

} // namespace

// Far more reads than a run that took the break still makes (the one the
// break may let finish, and those of a sanitizer's checks at exit), and
// fewer than a run that reads on makes in a second.
constexpr long readsAtTheEnd = 1000;

std::function<bool()> ReadsOn(const Child& child)
{
    // Counted from when the signal is first seen not pending: delivered by then.
    const std::string process = std::to_string(child.pid);
    return [process, delivered = -1L]() mutable {
        if (delivered < 0) {
            delivered = BreakPending(process) ? -1 : Reads(process);
            return false;
        }
        return Reads(process) > delivered + readsAtTheEnd;
    };
}

bool Runs(const Child& child)
{
    const std::string state = FieldOf(std::to_string(child.pid), "status", "State");
    return !state.empty() && state[0] != 'Z';
}

long StatusCount(const Child& child, const std::string& field)
{
    return CountIn(std::to_string(child.pid), "status", field);
}

bool AsleepReading(const Child& child, long read, unsigned long size)
{
    const std::string process = std::to_string(child.pid);
    const std::vector<std::string> shown = CallShown(process);
    return shown.size() > 3 && CallNumber(shown) == read && std::stoul(shown[3], nullptr, 16) == size &&
           Sleeping(process) && CallShown(process) == shown;
}

std::function<bool()> AsleepIn(const Child& child, const std::vector<long>& calls)
{
    return [child, calls] {
        return BlockedIn(child, calls);
    };
}

std::function<bool()> SleepsAgain(const Child& child, const std::vector<long>& calls)
{
    const std::string process = std::to_string(child.pid);
    return [child, calls, process, before = Sleeps(process)] {
        return BlockedIn(child, calls) && Sleeps(process) > before;
    };
}

bool WaitUntilBlockedIn(const Child& child, const std::vector<long>& calls, std::chrono::milliseconds timeout)
{
    // A child that has ended will not block: the wait ends there, without
    // waiting it out.
    bool blocked = false;
    WaitUntil(
        [&] {
            blocked = BlockedIn(child, calls);
            return blocked || HasEnded(child);
        },
        timeout);
    return blocked;
}

bool WaitUntilHeldIn(const Child& child, const std::vector<long>& calls, std::chrono::milliseconds timeout)
{
    const std::string process = std::to_string(child.pid);
    bool held = false;
    WaitUntil(
        [&] {
            held = BreakPending(process) && AsleepInOneOf(process, calls);
            return held || HasEnded(child);
        },
        timeout);
    return held;
}

std::string ReadToEnd(int descriptor, std::chrono::milliseconds timeout, const std::function<bool()>& stuck)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    char chunk[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With stuck to look at, poll in slices, looking at it between them.
        const long long slice = std::max<long long>(stuck ? std::min<long long>(left.count(), 2) : left.count(), 0);
        pollfd watched{descriptor, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(slice));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && left.count() > 0 && !(stuck && stuck())) {
            continue;
        }
        if (ready <= 0) {
            return text; // the time is up, stuck holds, or the descriptor cannot be read
        }
        const ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string WhatIsWaiting(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    std::string text(4096, '\0');
    const ssize_t got = read(descriptor, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    fcntl(descriptor, F_SETFL, flags);
    return text;
}

std::string FileContent(int descriptor)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = pread(descriptor, chunk, sizeof chunk, static_cast<off_t>(text.size()));
        if (got <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

void Succeeds(int result, const std::string& call)
{
    if (result == -1) {
        throw std::system_error(errno, std::generic_category(), call);
    }
}

int ScratchFile(const std::string& directory)
{
    const int file = open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    Succeeds(file, "an unnamed file (O_TMPFILE) in " + directory);
    return file;
}

Pipe MakePipe()
{
    int ends[2] = {closed, closed};
    Succeeds(pipe(ends), "pipe");
    return {ends[0], ends[1]};
}

void WriteAll(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t taken = write(descriptor, text.data(), text.size());
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(taken));
    }
}

void CloseDescriptor(int& descriptor)
{
    if (descriptor != closed) {
        close(descriptor);
        descriptor = closed;
    }
}
