// The built program as a real process, on real files, pipes, devices and
// terminals: the bytes it writes, the status it ends with, what it reads.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"

namespace {

#ifdef WINE
// The Windows program, run by Wine. Wine gives Windows' error codes where
// POSIX gives errno, and cannot carry every case: those tests say why.
const std::vector<std::string> launcher = {"env", "WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=-all", WINE};
// The same, with Wine's trace of the program's calls on standard error; the
// prefix's RelayInclude limits it to WriteFile and ReadFile.
const std::vector<std::string> relayLauncher = {"env", "WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=+relay,+pid", WINE};
constexpr bool underWine = true;
#else
const std::vector<std::string> launcher;
constexpr bool underWine = false;
#endif

// The command that runs the program with arguments.
std::vector<std::string> Command(const std::vector<std::string>& arguments = {},
                                 const std::vector<std::string>& start = launcher)
{
    std::vector<std::string> command = start;
    command.emplace_back(PROGRAM);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The status the program ends with on this platform.
std::string Status(const std::string& posix, const std::string& wine) { return underWine ? wine : posix; }

// The stop report's code for a status "exit N": N in three digits.
std::string CodeOf(const std::string& status)
{
    std::string code = status.substr(status.rfind(' ') + 1);
    return std::string(3 - std::min<std::size_t>(code.size(), 3), '0') + code;
}

std::string ExpectedListing()
{
    std::ifstream file(EXPECTED_LISTING, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Report(const std::string& code, const std::string& location)
{
    return "Runtime error " + code + " at " + location + ".\r\n";
}

// Runs the program to its end, checking that it wrote nothing on standard error.
std::string RunProgram(const Launch& launch, const std::vector<std::string>& arguments = {})
{
    const Ending ending = Wait(StartProgram(Command(arguments), launch));
    EXPECT_EQ("", ending.errors);
    return ending.status;
}

int OpenDevice(const char* path) { return open(path, O_RDWR); }

// Where the program's standard output goes, and how the test reads it.
enum class Sink { file, pipe };

struct Output {
    int programEnd;
    int testEnd;
};

Output Open(Sink sink)
{
    if (sink == Sink::file) {
        const int file = ScratchFile();
        return {file, file};
    }
    const Pipe pipe = MakePipe();
    return {pipe.writeEnd, pipe.readEnd};
}

// What the program wrote; call once it has ended.
std::string Collect(Output& output)
{
    if (output.programEnd == output.testEnd) {
        return FileContent(output.testEnd);
    }
    Close(output.programEnd);
    return ReadToEnd(output.testEnd);
}

// A pseudo-terminal with output processing and echo off, so that the bytes the
// program writes reach the test unchanged. Enter and Ctrl-C act as typed.
struct Terminal {
    int master;
    int slave;
};

Terminal OpenTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &settings);
    return {master, slave};
}

// Blocks until keys typed at the terminal reach the program, or for as long
// as a test waits. Under Wine, Wine's console sets the terminal to a mode of
// its own at the program's first read from it, one that hands it each
// character as typed, CR unchanged; what was typed before is lost. Elsewhere
// a terminal keeps what is typed ahead.
bool WaitUntilTerminalTakesKeys(int master)
{
    return !underWine || WaitUntil([&] {
        termios settings{};
        return tcgetattr(master, &settings) != 0 || (settings.c_iflag & ICRNL) == 0;
    });
}

// What the program wrote, from what its terminal received. Under Wine the
// terminal is rendered by Wine's console, which wraps each line in escapes
// that hide and show the cursor and ends it with CR CR LF: those are taken out.
std::string Unrendered(std::string text)
{
    if (!underWine) {
        return text;
    }
    const struct {
        std::string_view rendered;
        std::string_view written;
    } renderings[] = {{"\x1b[?25l", ""}, {"\x1b[?25h", ""}, {"\r\r\n", "\r\n"}};
    for (const auto& r : renderings) {
        for (std::size_t at = 0; (at = text.find(r.rendered, at)) != std::string::npos; at += r.written.size()) {
            text.replace(at, r.rendered.size(), r.written);
        }
    }
    return text;
}

// Reads from a terminal's master until count bytes of the program's output
// came, or nothing more came for as long as a test waits.
std::string ReadFromTerminal(int master, std::size_t count)
{
    std::string text;
    pollfd watched{master, POLLIN, 0};
    while (Unrendered(text).size() < count &&
           poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) > 0) {
        char chunk[512];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // Wine's console may have begun the escapes that follow the last line.
    return underWine ? Unrendered(text).substr(0, count) : text;
}

// The sizes of the program's writes to its standard output, from the logs
// strace -ff wrote, one per process, as log.PID: the writes to the
// descriptor that took the title, in the process that wrote it. (Under Wine
// the program's standard output is one of Wine's own descriptors.)
std::vector<int> WriteSizes(const std::string& log)
{
    const std::filesystem::path base(log);
    for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(base.filename().string() + ".", 0) != 0) {
            continue;
        }
        std::vector<int> sizes;
        std::string descriptor;
        std::ifstream file(entry.path());
        std::string line;
        while (std::getline(file, line)) {
            if (descriptor.empty() && line.find(", \"Program na") != std::string::npos) {
                descriptor = line.substr(0, line.find(',') + 1);
            }
            if (!descriptor.empty() && line.rfind(descriptor, 0) == 0) {
                sizes.push_back(std::atoi(line.substr(line.rfind("= ") + 2).c_str()));
            }
        }
        if (!descriptor.empty()) {
            return sizes;
        }
    }
    return {};
}

#ifdef WINE
// The sizes of the program's WriteFile calls, from Wine's relay trace: lines
// "PID:TID:Call KERNEL32.WriteFile(handle,data,size,...)" of the process that
// traced first, the program's own. Wine's console host, which the program
// starts, traces its calls too.
std::vector<int> RelayedWriteSizes(const std::string& trace)
{
    const std::string call = "Call KERNEL32.WriteFile(";
    std::vector<int> sizes;
    std::string process;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (process.empty()) {
            process = line.substr(0, line.find(':') + 1);
        }
        const std::size_t at = line.find(call);
        if (line.rfind(process, 0) != 0 || at == std::string::npos) {
            continue;
        }
        std::istringstream arguments(line.substr(at + call.size()));
        std::string argument;
        for (int i = 0; i < 3; ++i) {
            std::getline(arguments, argument, ',');
        }
        sizes.push_back(std::stoi(argument, nullptr, 16));
    }
    return sizes;
}
#endif

// Removes the logs strace -ff wrote for log.
void RemoveLogs(const std::string& log)
{
    const std::filesystem::path base(log);
    for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
        if (entry.path().filename().string().rfind(base.filename().string() + ".", 0) == 0) {
            std::filesystem::remove(entry.path());
        }
    }
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// How a plain read() of one character from descriptor, or a write() of one
// to it, ends in a process of its own: "exit 0", or "exit" and its errno.
// Only for descriptors on which the call does not wait.
std::string HowReadItselfEnds(int descriptor)
{
    return Wait(StartChild({.input = descriptor},
                           [] {
                               char character = 0;
                               return read(STDIN_FILENO, &character, 1) < 0 ? errno : 0;
                           }))
        .status;
}

std::string HowWriteItselfEnds(int descriptor)
{
    return Wait(StartChild({.output = descriptor},
                           [] {
                               signal(SIGPIPE, SIG_IGN);
                               return write(STDOUT_FILENO, "x", 1) < 0 ? errno : 0;
                           }))
        .status;
}

// A stream socket that listens for connections and has none: on loopback, or
// in the abstract namespace of local sockets.
int ListeningSocket(int family)
{
    const int listening = socket(family, SOCK_STREAM, 0);
    if (family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "palsquares-test-" + std::to_string(getpid()) + "-" + std::to_string(listening);
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2); // sun_path[0] 0: abstract
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    listen(listening, 1);
    return listening;
}

// Why a test that breaks the run with SIGINT is left out under Wine.
constexpr const char* noSignalBreak =
    "this break is a SIGINT sent to the process, which Wine does not always turn into a keyboard break: sent "
    "while the program waits on a pipe, it ended the run with 0 and no output";

// The lengths of the listing's lines, each one a write to a device.
const std::vector<int> lineLengths = {66, 10, 10, 10, 12, 12, 12, 14, 14, 14, 14, 14, 14, 14, 15};

} // namespace

TEST(Listing, FileAndPipeReceiveTheWholeListing)
{
    const struct {
        const char* name;
        Sink sink;
        std::vector<std::string> arguments;
    } cases[] = {
        {"file", Sink::file, {}},
        {"pipe", Sink::pipe, {}},
        {"file, with arguments", Sink::file, {"--help", "-v", "1", "2000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Output output = Open(c.sink);
        EXPECT_EQ("exit 0", RunProgram({.input = OpenDevice("/dev/null"), .output = output.programEnd}, c.arguments));
        EXPECT_EQ(ExpectedListing(), Collect(output));
    }
}

TEST(Listing, TerminalReceivesTheListingAndTheRunWaitsForEnter)
{
    const Terminal terminal = OpenTerminal();
    const Child child =
        StartProgram(Command(), {.input = terminal.slave, .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);

    EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    EXPECT_TRUE(StillRunningAfterAWhile(child)) << "the run did not wait for Enter";

    ASSERT_TRUE(WaitUntilTerminalTakesKeys(terminal.master));
    WriteAll(terminal.master, "anything typed\r"); // Enter: the terminal hands the program a LF
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
    close(terminal.master);
}

TEST(Listing, OutputThatCannotBeWrittenGivesThePlatformsCode)
{
    // Output that can never take data fails as a write to it does, at once.
    // Wine's codes: ERROR_INVALID_HANDLE, ERROR_GEN_FAILURE, ERROR_PIPE_NOT_CONNECTED.
    Pipe pipe = MakePipe(); // its read end, the write end kept open
    const int localListening = ListeningSocket(AF_UNIX);
    const int tcpListening = ListeningSocket(AF_INET);
    const struct {
        const char* name;
        int output;
        std::string status;
    } cases[] = {
        {"/dev/null", OpenDevice("/dev/null"), Status("exit 0", "exit 0")},
        {"/dev/full", OpenDevice("/dev/full"), Status("exit 28", "exit 112")}, // ENOSPC, ERROR_DISK_FULL
        {"closed", closed, Status("exit 9", "exit 6")},                        // EBADF, ERROR_INVALID_HANDLE
        {"the read end of a pipe", pipe.readEnd, Status(HowWriteItselfEnds(pipe.readEnd), "exit 6")},
        {"a listening local socket", localListening, Status(HowWriteItselfEnds(localListening), "exit 31")},
        {"a listening TCP socket", tcpListening, Status(HowWriteItselfEnds(tcpListening), "exit 233")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, RunProgram({.input = OpenDevice("/dev/null"), .output = c.output}));
    }
    Close(pipe.readEnd);
    Close(pipe.writeEnd);
    close(localListening);
    close(tcpListening);
}

TEST(Listing, PipeWithoutReaderIsAFailedWriteNotADeath)
{
    Pipe pipe = MakePipe();
    Close(pipe.readEnd);
    // EPIPE; Wine's ERROR_PIPE_NOT_CONNECTED
    EXPECT_EQ(Status("exit 32", "exit 233"), RunProgram({.input = OpenDevice("/dev/null"), .output = pipe.writeEnd}));
}

TEST(Listing, DevicesGetOneWriteALineAndOthersOneWriteABufferful)
{
    if (!HaveStrace()) {
        GTEST_SKIP() << "strace is not installed; it counts the program's writes";
    }
    const std::vector<int> bufferfuls = {128, 117};
    const Terminal terminal = OpenTerminal();
    Output file = Open(Sink::file);
    Output pipe = Open(Sink::pipe);
    struct Case {
        const char* name;
        int output;
        const std::vector<int>& sizes;
    };
    std::vector<Case> cases = {
        {"file", file.programEnd, bufferfuls},
        {"pipe", pipe.programEnd, bufferfuls},
        {"/dev/null", OpenDevice("/dev/null"), lineLengths},
    };
    if (!underWine) { // under Wine a terminal is Wine's own console, below
        cases.push_back({"terminal", terminal.slave, lineLengths});
    }
    const std::string log = testing::TempDir() + "palsquares-writes.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveLogs(log);
        const Ending ending =
            Wait(StartProgram(Command(), {.input = OpenDevice("/dev/null"), .output = c.output}, log));
        EXPECT_EQ("exit 0", ending.status);
        EXPECT_EQ("", ending.errors);
        EXPECT_EQ(c.sizes, WriteSizes(log));
    }
    if (!underWine) {
        EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    }
    RemoveLogs(log);
}

#ifdef WINE
TEST(Listing, WindowsConsoleGetsOneWriteALine)
{
    // Wine gives a program on a terminal a real Windows console. Its writes
    // are counted in Wine's relay trace, since Wine's console host, not the
    // program, writes what reaches the terminal.
    const Terminal terminal = OpenTerminal();
    const Child child = StartProgram(Command({}, relayLauncher),
                                     {.input = OpenDevice("/dev/null"), .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);
    EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ(lineLengths, RelayedWriteSizes(ending.errors));
    close(terminal.master);
}
#endif

TEST(Listing, PipeGetsOneBufferfulBeforeTheWaitAndTheRestAtTheEnd)
{
    if (underWine) {
        GTEST_SKIP() << "under Wine the system calls seen are Wine's own: a read it sleeps in is not yet the wait";
    }
    Pipe output = MakePipe();
    Pipe input = MakePipe();
    const Child child = StartProgram(Command(), {.input = input.readEnd, .output = output.writeEnd});
    Close(output.writeEnd);
    Close(input.readEnd);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));

    EXPECT_EQ(ExpectedListing().substr(0, 128), WhatIsWaiting(output.readEnd));

    WriteAll(input.writeEnd, "\n");
    EXPECT_EQ("exit 0", Wait(child).status);
    EXPECT_EQ(ExpectedListing().substr(128), ReadToEnd(output.readEnd));
    Close(output.readEnd);
    Close(input.writeEnd);
}

#ifdef WINE
// The program under a Windows parent of the project's own, which gives it
// standard input made the Windows way (see windows_pipe_parent.cpp) and
// writes to its standard error what the program left in that input.
std::vector<std::string> UnderParent(const std::string& mode)
{
    std::vector<std::string> command = launcher;
    command.insert(command.end(), {PIPE_PARENT, mode});
    return command;
}

TEST(WindowsInput, PipesLeaveWhatFollowsTheLineForTheNextReader)
{
    // A CreatePipe pipe is read in blocks as far as the line's end; a
    // message-mode pipe holds the line in its first message. As through any
    // pipe, a character read only to look past a CR is gone.
    const struct {
        const char* name;
        const char* mode;
        std::string held;
        std::string rest;
    } cases[] = {
        {"a long line through a pipe", "held", std::string(100000, 'x') + "\r\nnext\r\n", "next\r\n"},
        {"a short line through a pipe", "held", "typed\nnext\r\n", "next\r\n"},
        {"a lone CR through a pipe", "held", "typed\rnext\r\n", "ext\r\n"},
        {"a Ctrl-Z through a pipe", "held", "ty\x1aped\r\n", "ped\r\n"},
        {"a message-mode pipe", "messages", "", "next\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending ending =
            Wait(StartProgram(UnderParent(c.mode), {.input = FileHolding(c.held), .output = OpenDevice("/dev/null")}));
        EXPECT_EQ("exit 0", ending.status);
        EXPECT_EQ(c.rest, ending.errors);
    }
}

TEST(WindowsInput, CtrlCDuringAWaitOnAPipeEndsWith255)
{
    const Terminal terminal = OpenTerminal();
    const Child child = StartProgram(UnderParent("held"),
                                     {.input = OpenDevice("/dev/null"), .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);
    ASSERT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    WriteAll(terminal.master, "\x03");
    EXPECT_EQ("exit 255", Wait(child).status);
    close(terminal.master);
}

TEST(WindowsOutput, WriteStuckOnAPipeIsCancelledByTheFirstBreakAndTheStopsByTheSecond)
{
    // The program's first 128 bytes fill its output pipe, which nobody
    // reads, its input ends at once, and the last 117 wait on the pipe.
    // Ctrl-C cancels that write and stops the run, whose write-out of the
    // same 117 waits too, until a second Ctrl-C abandons it.
    const Terminal terminal = OpenTerminal();
    const Child child =
        StartProgram(UnderParent("unread"), {.input = terminal.slave, .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);
    ASSERT_EQ("ready\r\n", ReadFromTerminal(terminal.master, 7));
    WriteAll(terminal.master, "\x03");
    EXPECT_TRUE(StillRunningAfterAWhile(child)) << "the first break abandoned the write-out";
    WriteAll(terminal.master, "\x03");
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 255", ending.status);
    const std::size_t filler = std::min(ending.errors.find_first_not_of('f'), ending.errors.size());
    EXPECT_EQ(ExpectedListing().substr(0, 128), ending.errors.substr(filler));
    close(terminal.master);
}

TEST(WindowsInput, EnterAtAConsoleInCharacterModeEndsTheWait)
{
    // The parent presses Enter at the console before the program starts.
    // The run then ends at once, so the listing may not have reached the
    // terminal before Wine's console goes: only the ending is looked at.
    const Terminal terminal = OpenTerminal();
    const Child child = StartProgram(UnderParent("character"),
                                     {.input = terminal.slave, .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);
    EXPECT_EQ("exit 0", Wait(child).status);
    close(terminal.master);
}
#endif

TEST(Listing, FileSizeLimitStopsTheRunAtTheWriteThatCrossesIt)
{
    if (underWine) {
        GTEST_SKIP() << "Wine itself dies of SIGXFSZ at the file-size limit";
    }
    // The buffer goes out at 128 characters and the rest, 117, at the stop.
    // A write cut short is code 101; a write at the limit fails with EFBIG, 27.
    const struct {
        rlim_t limit;
        const char* status;
    } cases[] = {
        {0, "exit 27"},    // the first buffer cannot start
        {100, "exit 101"}, // the first buffer is cut short
        {128, "exit 27"},  // the first buffer fits; the last write-out cannot start
        {200, "exit 101"}, // the last write-out is cut short
        {245, "exit 0"},   // everything fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        const int file = ScratchFile();
        EXPECT_EQ(c.status, RunProgram({.input = OpenDevice("/dev/null"), .output = file, .fileSizeLimit = c.limit}));
        EXPECT_EQ(ExpectedListing().substr(0, c.limit), FileContent(file));
        close(file);
    }
}

TEST(Listing, FullFileSystemIsCode101)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system to fill needs root";
    }
    std::string directory = testing::TempDir() + "palsquares-full-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory.data()));
    if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=16k") != 0) {
        rmdir(directory.c_str());
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const int filler = ScratchFile(directory);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }

    const int file = ScratchFile(directory);
    EXPECT_EQ("exit 101", RunProgram({.input = OpenDevice("/dev/null"), .output = file}));
    EXPECT_EQ("", FileContent(file));

    close(file);
    close(filler);
    umount(directory.c_str());
    rmdir(directory.c_str());
}

TEST(Wait, EndsAtTheLineEndAndLeavesTheRestForTheNextProgram)
{
    // Where input can be repositioned, a character read only to look past a
    // CR, and a Ctrl-Z, are put back; a pipe cannot take them back. A file is
    // read in blocks of 16 KiB: the long lines end at and across their edges.
    const std::string block(16384, 'x');
    const struct {
        const char* name;
        std::string input;
        std::string restOfFile;
        std::string restOfPipe;
    } cases[] = {
        {"a long line", std::string(100000, 'x') + "\r\nnext\r\n", "next\r\n", "next\r\n"},
        {"LF at a block's end", block.substr(1) + "\nnext", "next", "next"},
        {"CR LF across a block's end", block.substr(1) + "\r\nnext", "next", "next"},
        {"CR at a block's end", block.substr(1) + "\rnext", "next", "ext"},
        {"Ctrl-Z at a block's start", block + "\x1aped", "\x1aped", "ped"},
        {"empty input", "", "", ""},
        {"no line end", "typed", "", ""},
        {"CR LF", "typed\r\nnext\r\n", "next\r\n", "next\r\n"},
        {"LF", "typed\nnext\n", "next\n", "next\n"},
        {"CR", "typed\rnext\r", "next\r", "ext\r"},
        {"CR at the end", "typed\r", "", ""},
        {"CR CR", "typed\r\rnext", "\rnext", "next"},
        {"empty line", "\n\r\n", "\r\n", "\r\n"},
        {"Ctrl-Z", "ty\x1aped\n", "\x1aped\n", "ped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int file = FileHolding(c.input);
        EXPECT_EQ("exit 0", RunProgram({.input = file, .output = OpenDevice("/dev/null")}));
        EXPECT_EQ(c.restOfFile, ReadToEnd(file)) << "through a file";
        close(file);

        Pipe pipe = MakePipe();
        const Child writer = StartChild({.output = pipe.writeEnd}, [&] {
            WriteAll(STDOUT_FILENO, c.input);
            return 0;
        });
        Close(pipe.writeEnd);
        EXPECT_EQ("exit 0", RunProgram({.input = pipe.readEnd, .output = OpenDevice("/dev/null")}));
        EXPECT_EQ(c.restOfPipe, ReadToEnd(pipe.readEnd)) << "through a pipe";
        EXPECT_EQ("exit 0", Wait(writer).status);
        Close(pipe.readEnd);
    }
}

TEST(Wait, FifoThatNeverHadAWriterIsAtItsEnd)
{
    // A read of a FIFO that has never had a writer returns 0, though poll
    // never reports it ready; that holds once it is set blocking, too.
    const std::string fifo = testing::TempDir() + "palsquares-fifo-" + std::to_string(getpid());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const bool setBlocking : {false, true}) {
        SCOPED_TRACE(setBlocking ? "opened non-blocking, then set blocking" : "non-blocking");
        const int input = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (setBlocking) {
            fcntl(input, F_SETFL, 0);
        }
        EXPECT_EQ("exit 0", RunProgram({.input = input, .output = OpenDevice("/dev/null")}));
        close(input);
    }
    unlink(fifo.c_str());
}

TEST(Wait, NonBlockingInputIsWaitedForWithoutSpinning)
{
    if (underWine) {
        GTEST_SKIP() << "under Wine the system calls seen are Wine's own, and a SIGINT during this wait is no break";
    }
    // The writer stays silent: the run sleeps in poll until a line or a break comes.
    const struct {
        const char* name;
        bool aBreak;
        const char* status;
    } cases[] = {
        {"a line comes", false, "exit 0"},
        {"a break comes", true, "exit 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe = MakePipe();
        fcntl(pipe.readEnd, F_SETFL, O_NONBLOCK);
        const Child child = StartProgram(Command(), {.input = pipe.readEnd, .output = OpenDevice("/dev/null")});
        Close(pipe.readEnd);
        EXPECT_TRUE(WaitUntilBlockedIn(child, {SYS_poll, SYS_ppoll})) << "the run did not sleep in poll";
        if (c.aBreak) {
            kill(child.pid, SIGINT);
        } else {
            WriteAll(pipe.writeEnd, "\n");
        }
        EXPECT_EQ(c.status, Wait(child).status);
        Close(pipe.writeEnd);
    }
}

TEST(Wait, LoneCrThroughAPipeThatStaysOpenEndsTheWait)
{
    if (underWine) {
        GTEST_SKIP() << "Wine cannot look into the Unix pipes it wraps: a lone CR waits for the next character";
    }
    Pipe pipe = MakePipe();
    WriteAll(pipe.writeEnd, "typed\r");
    EXPECT_EQ("exit 0", RunProgram({.input = pipe.readEnd, .output = OpenDevice("/dev/null")}));
    Close(pipe.readEnd);
    Close(pipe.writeEnd);
}

TEST(Wait, PacketInputIsReadAPacketAtATime)
{
    if (underWine) {
        GTEST_SKIP() << "under Wine each one-character read takes a whole packet: the line is lost, and the wait "
                        "goes on";
    }
    // A read takes a whole packet, however little it asks for. A CR at a
    // packet's end ends the line: the next packet stays for the next reader.
    // An empty packet reads as 0 characters, which is the end of input.
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::string rest;
    } cases[] = {
        {"a line in one packet", {"abc\n", "next\n"}, "next\n"},
        {"a line across packets", {"ab", "c\r\n", "next\n"}, "next\n"},
        {"a CR at a packet's end", {"abc\r", "\nnext"}, "\nnext"},
        {"an empty packet", {"", "abc\n"}, "abc\n"},
    };
    for (const int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(type == SOCK_DGRAM ? "datagrams: " : "sequenced packets: ") + c.name);
            int ends[2] = {closed, closed};
            ASSERT_EQ(0, socketpair(AF_UNIX, type, 0, ends));
            for (const auto& packet : c.packets) {
                send(ends[1], packet.data(), packet.size(), 0);
            }
            EXPECT_EQ("exit 0", RunProgram({.input = ends[0], .output = OpenDevice("/dev/null")}));
            std::string rest(100, '\0');
            const ssize_t got = recv(ends[0], rest.data(), rest.size(), MSG_DONTWAIT);
            rest.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            EXPECT_EQ(c.rest, rest);
            close(ends[0]);
            close(ends[1]);
        }
    }
}

TEST(Wait, TerminalEndsTheWaitAtEnterInEitherMode)
{
    // A terminal left in non-canonical mode, as a crashed program may leave
    // it, hands over each character as it comes, however many it waits for.
    const struct {
        const char* name;
        bool canonical;
        const char* typed;
    } cases[] = {
        {"canonical", true, "anything typed\r"},
        {"non-canonical, waiting for 4", false, "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Terminal terminal = OpenTerminal();
        if (!c.canonical) {
            termios settings{};
            tcgetattr(terminal.slave, &settings);
            settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            settings.c_cc[VMIN] = 4;
            settings.c_cc[VTIME] = 0;
            tcsetattr(terminal.slave, TCSANOW, &settings);
        }
        const Child child = StartProgram(Command(), {.input = terminal.slave, .output = OpenDevice("/dev/null")});
        close(terminal.slave);
        ASSERT_TRUE(WaitUntilTerminalTakesKeys(terminal.master));
        WriteAll(terminal.master, c.typed);
        EXPECT_EQ("exit 0", Wait(child).status);
        close(terminal.master);
    }
}

namespace {

// A tracing instance of its own, whose trace_pipe is a regular file that
// cannot be repositioned: its reads wait for lines written to its
// trace_marker, and take them. Needs root, and tracefs, which it mounts if
// it can (mounted then says so). Empty when there is none, with why in reason.
std::string TracingInstance(std::string& reason, bool& mounted)
{
    const std::string tracing = "/sys/kernel/tracing";
    if (geteuid() != 0) {
        reason = "a tracing instance needs root";
        return {};
    }
    mounted = false;
    if (access((tracing + "/instances").c_str(), F_OK) != 0) {
        if (mount("nodev", tracing.c_str(), "tracefs", 0, nullptr) != 0) {
            reason = "tracefs is not mounted at " + tracing + " and cannot be: " + std::strerror(errno);
            return {};
        }
        mounted = true;
    }
    const std::string instance = tracing + "/instances/palsquares-test-" + std::to_string(getpid());
    if (mkdir(instance.c_str(), 0700) != 0) {
        reason = "cannot make a tracing instance: " + std::string(std::strerror(errno));
        if (mounted) {
            umount(tracing.c_str());
        }
        return {};
    }
    return instance;
}

} // namespace

TEST(Wait, StreamThatIsARegularFileIsReadAsAStream)
{
    if (underWine) {
        GTEST_SKIP() << "Wine takes a regular file for a disk file: on a stream that cannot be repositioned, the "
                        "wait does not end at the line";
    }
    std::string reason;
    bool mounted = false;
    const std::string instance = TracingInstance(reason, mounted);
    if (instance.empty()) {
        GTEST_SKIP() << reason;
    }
    const int marker = open((instance + "/trace_marker").c_str(), O_WRONLY);
    const int stream = open((instance + "/trace_pipe").c_str(), O_RDONLY);
    ASSERT_EQ(-1, lseek(stream, 0, SEEK_CUR)) << "trace_pipe can be repositioned here";

    // The line is taken, and the one after it stays for the next reader.
    WriteAll(marker, "first\n");
    WriteAll(marker, "second\n");
    EXPECT_EQ("exit 0", RunProgram({.input = stream, .output = OpenDevice("/dev/null")}));
    const std::string rest = WhatIsWaiting(stream); // there already, or lost
    EXPECT_NE(std::string::npos, rest.find("second\n")) << rest;

    // A break while the read waits ends the run.
    const Child child = StartProgram(Command(), {.input = stream, .output = OpenDevice("/dev/null")});
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, SIGINT);
    EXPECT_EQ("exit 255", Wait(child).status);

    close(stream);
    close(marker);
    rmdir(instance.c_str());
    if (mounted) {
        umount("/sys/kernel/tracing");
    }
}

TEST(Wait, InputThatCannotBeReadIsReportedAfterTheListing)
{
    // Input that can never give data fails as a read of it does, at once.
    // Wine's codes: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_GEN_FAILURE.
    Pipe pipe = MakePipe(); // its write end, the read end kept open
    const int localListening = ListeningSocket(AF_UNIX);
    const int tcpListening = ListeningSocket(AF_INET);
    const struct {
        const char* name;
        int input;
        std::string status;
    } cases[] = {
        {"directory", open("/", O_RDONLY | O_DIRECTORY), Status("exit 21", "exit 1")}, // EISDIR; ERROR_INVALID_FUNCTION
        {"closed", closed, Status("exit 9", "exit 1")},                                // EBADF; the same under Wine
        {"the write end of a pipe", pipe.writeEnd, Status(HowReadItselfEnds(pipe.writeEnd), "exit 6")},
        {"a listening local socket", localListening, Status(HowReadItselfEnds(localListening), "exit 87")},
        {"a listening TCP socket", tcpListening, Status(HowReadItselfEnds(tcpListening), "exit 31")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int file = ScratchFile();
        EXPECT_EQ(c.status, RunProgram({.input = c.input, .output = file}));
        EXPECT_EQ(ExpectedListing() + Report(CodeOf(c.status), "0000:0030"), FileContent(file));
        close(file);
    }
    Close(pipe.readEnd);
    Close(pipe.writeEnd);
    close(localListening);
    close(tcpListening);
}

namespace {

// Runs the program with output to a terminal of its own, and input from
// that terminal or from a pipe that stays open; types Ctrl-C there once the
// listing has come, and checks that the run ends with 255.
void CtrlCAtTheTerminalEndsTheWaitWith255(bool inputFromAPipe)
{
    Terminal terminal = OpenTerminal();
    Pipe pipe = MakePipe(); // kept open: the run waits for a line that never comes
    const int input = inputFromAPipe ? pipe.readEnd : terminal.slave;
    const Child child = StartProgram(Command(), {.input = input, .output = terminal.slave, .ownTerminal = true});
    close(terminal.slave);
    ASSERT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));

    WriteAll(terminal.master, "\x03");
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
    close(terminal.master);
    Close(pipe.readEnd);
    Close(pipe.writeEnd);
}

} // namespace

TEST(Break, CtrlCAtTheTerminalDuringTheWaitEndsWith255) { CtrlCAtTheTerminalEndsTheWaitWith255(false); }

TEST(Break, CtrlCAtTheTerminalDuringAWaitOnAPipeEndsWith255)
{
    if (underWine) {
        GTEST_SKIP() << "under Wine, CancelSynchronousIo cannot stop a read from a pipe: "
                        "the break takes effect only when input comes or ends";
    }
    CtrlCAtTheTerminalEndsTheWaitWith255(true);
}

TEST(Break, IsTakenWhileInputIsAlwaysReady)
{
    // Each input has more than the run could read before the test gives up:
    // a line of a tebibyte (a sparse file), /dev/zero, a pipe a writer keeps full.
    const int sparse = ScratchFile();
    ASSERT_EQ(0, ftruncate(sparse, off_t{1} << 40));
    Pipe full = MakePipe();
    const Child writer = StartChild({.output = full.writeEnd}, [] {
        const std::string zeros(4096, '\0');
        while (write(STDOUT_FILENO, zeros.data(), zeros.size()) > 0) {
        }
        return 0;
    });
    Close(full.writeEnd);
    const struct {
        const char* name;
        int input;
    } cases[] = {
        {"a long line from a file", sparse},
        {"/dev/zero", OpenDevice("/dev/zero")},
        {"a pipe kept full", full.readEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Terminal terminal = OpenTerminal();
        const Child child = StartProgram(Command(), {.input = c.input, .output = terminal.slave});
        close(terminal.slave);
        ASSERT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));

        kill(child.pid, SIGINT); // in the wait, or about to begin it
        const Ending ending = Wait(child);
        EXPECT_EQ("exit 255", ending.status);
        EXPECT_EQ("", ending.errors);
        close(terminal.master);
    }
    Close(full.readEnd);
    Wait(writer);
    close(sparse);
}

TEST(Break, DuringTheWaitWritesOutWhatTheBufferHolds)
{
    if (underWine) {
        GTEST_SKIP() << noSignalBreak;
    }
    const int file = ScratchFile();
    Pipe input = MakePipe(); // kept open: the run waits for a line that never comes
    const Child child = StartProgram(Command(), {.input = input.readEnd, .output = file});
    ASSERT_TRUE(WaitUntilCatchesBreak(child));

    kill(child.pid, SIGINT);
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
    EXPECT_EQ(ExpectedListing(), FileContent(file));
    Close(input.readEnd);
    Close(input.writeEnd);
    close(file);
}

TEST(Break, FirstKeepsTheStopsWriteOutGoingAndASecondAbandonsIt)
{
    if (underWine) {
        GTEST_SKIP() << "it watches the program's write calls, which under Wine are Wine's own";
    }
    // Output is a pipe that nobody reads, with room for none of the listing,
    // or for its first 128 bytes. The stop's write-out then waits: after a
    // break (its first write waits), or after input fails (a directory).
    // A first break, or one during a failure's stop, lets the write-out go
    // on with no report; a second one abandons it.
    const std::string listing = ExpectedListing();
    const struct {
        const char* name;
        std::size_t room;
        bool secondBreak;
        std::string written; // of the listing, when the run has ended
    } cases[] = {
        {"a break's stop, then a second break", 0, true, ""},
        {"a break's stop, then the reader reads", 0, false, listing.substr(0, 128)},
        {"a failure's stop, a break, then a second", 128, true, listing.substr(0, 128)},
        {"a failure's stop, a break, then the reader reads", 128, false, listing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe = MakePipe();
        fcntl(pipe.writeEnd, F_SETFL, O_NONBLOCK);
        const std::string filler(static_cast<std::size_t>(fcntl(pipe.writeEnd, F_GETPIPE_SZ)) - c.room, 'f');
        ASSERT_EQ(static_cast<ssize_t>(filler.size()), write(pipe.writeEnd, filler.data(), filler.size()));
        fcntl(pipe.writeEnd, F_SETFL, 0);
        const int input = c.room == 0 ? OpenDevice("/dev/null") : open("/", O_RDONLY | O_DIRECTORY);

        const Child child = StartProgram(Command(), {.input = input, .output = pipe.writeEnd});
        Close(pipe.writeEnd);
        ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the write did not wait for the reader";
        kill(child.pid, SIGINT);
        ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_write})) << "the first break abandoned the write-out";
        // The run ends before the reader reads, or because it reads.
        Ending ending;
        std::string written;
        if (c.secondBreak) {
            kill(child.pid, SIGINT);
            ending = Wait(child);
            written = ReadToEnd(pipe.readEnd);
        } else {
            written = ReadToEnd(pipe.readEnd);
            ending = Wait(child);
        }
        EXPECT_EQ("exit 255", ending.status);
        EXPECT_EQ("", ending.errors);
        ASSERT_GE(written.size(), filler.size());
        EXPECT_EQ(0, written.compare(0, filler.size(), filler)) << "the filler came back changed";
        EXPECT_EQ(c.written, written.substr(filler.size()));
        Close(pipe.readEnd);
    }
}

TEST(Stop, IsTakenAtWhicheverCallABreakOrAFailureComes)
{
    if (underWine) {
        GTEST_SKIP() << "the break or failure comes at one of the program's system calls, which under Wine are "
                        "Wine's own";
    }
    if (!HaveStrace()) {
        GTEST_SKIP() << "strace is not installed; it makes the break or failure come at a chosen call";
    }
    // strace sends SIGINT, or makes the call fail, as the program enters the
    // chosen call on the chosen path: the output's when it is named, else the
    // input's. A FIFO as input holds the input, its writer kept open. Output
    // to a device leaves nothing held at the end, so no write-out follows.
    enum class In { null, fifo, nonBlockingFifo };
    enum class Out { null, file, namedFile, fifo };
    const std::string listing = ExpectedListing();
    const std::string failedWait = listing + Report("012", "0000:0030");
    const struct {
        const char* name;
        In in;
        std::string input;
        Out out;
        std::string injection; // strace's -e inject=
        std::string status;
        std::string written;
    } cases[] = {
        {"a break at the wait's read, at the end of input",
         In::null,
         "",
         Out::null,
         "read:signal=INT:when=1",
         "exit 255",
         ""},
        {"a break at the read of the line's last character",
         In::fifo,
         "abc\n",
         Out::null,
         "read:signal=INT:when=4",
         "exit 255",
         ""},
        {"a break at the last write-out, to a file",
         In::null,
         "",
         Out::namedFile,
         "write:signal=INT:when=2",
         "exit 255",
         listing},
        {"a break at the last write-out, to a pipe",
         In::null,
         "",
         Out::fifo,
         "write:signal=INT:when=2",
         "exit 255",
         listing},
        {"a failed look after a lone CR", In::fifo, "typed\r", Out::file, "poll:error=ENOMEM", "exit 12", failedWait},
        {"a failed wait for non-blocking input",
         In::nonBlockingFifo,
         "",
         Out::file,
         "poll:error=ENOMEM",
         "exit 12",
         failedWait},
    };
    const std::string fifo = testing::TempDir() + "palsquares-fifo-" + std::to_string(getpid());
    const std::string file = testing::TempDir() + "palsquares-file-" + std::to_string(getpid());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ends of the FIFO are open before the run, so neither open waits.
        int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        int fifoWriter = open(fifo.c_str(), O_WRONLY);
        fcntl(fifoReader, F_SETFL, c.in == In::nonBlockingFifo ? O_NONBLOCK : 0);
        WriteAll(fifoWriter, c.input);
        const int input = c.in == In::null ? OpenDevice("/dev/null") : fcntl(fifoReader, F_DUPFD_CLOEXEC, 0);
        std::string path = c.in == In::null ? "/dev/null" : fifo;
        Output output{};
        if (c.out == Out::null) {
            const int device = OpenDevice("/dev/null");
            output = {device, device};
        } else if (c.out == Out::file) {
            output = Open(Sink::file);
        } else if (c.out == Out::namedFile) {
            const int named = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            output = {named, named};
            path = file;
        } else {
            output = {fifoWriter, fifoReader};
            fifoWriter = closed;
            fifoReader = closed;
            path = fifo;
        }
        const std::string call = c.injection.substr(0, c.injection.find(':'));
        // A sanitized build's leak check at exit cannot run under a tracer.
        const std::vector<std::string> traced = {"strace",
                                                 "-qq",
                                                 "-o",
                                                 "/dev/null",
                                                 "-E",
                                                 "ASAN_OPTIONS=detect_leaks=0",
                                                 "-P",
                                                 path,
                                                 "-e",
                                                 "trace=" + call,
                                                 "-e",
                                                 "inject=" + c.injection};
        const Ending ending = Wait(StartProgram(Command({}, traced), {.input = input, .output = output.programEnd}));
        EXPECT_EQ(c.status, ending.status);
        EXPECT_EQ("", ending.errors);
        if (c.out == Out::fifo) {
            EXPECT_EQ(c.written, WhatIsWaiting(output.testEnd)); // the writer is open still
            close(output.programEnd);
        } else {
            EXPECT_EQ(c.written, FileContent(output.testEnd));
        }
        close(output.testEnd);
        close(input);
        Close(fifoReader);
        Close(fifoWriter);
    }
    unlink(fifo.c_str());
    unlink(file.c_str());
}

TEST(Break, IgnoredOnEntryStaysIgnored)
{
    if (underWine) {
        GTEST_SKIP() << "a break ignored on entry is a POSIX inheritance, which Wine does not pass on to the "
                        "Windows program: the run ended with 255";
    }
    Pipe input = MakePipe();
    const Child child =
        StartProgram(Command(), {.input = input.readEnd, .output = OpenDevice("/dev/null"), .breakIgnored = true});
    Close(input.readEnd);
    EXPECT_TRUE(StillRunningAfterAWhile(child));
    kill(child.pid, SIGINT);
    EXPECT_TRUE(StillRunningAfterAWhile(child)) << "an ignored break stopped the run";

    WriteAll(input.writeEnd, "\n");
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 0", ending.status);
    Close(input.writeEnd);
}
