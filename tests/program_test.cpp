// The built program as a real process, on real files, pipes, devices and
// terminals: the bytes it writes, the status it ends with, what it reads.
#include <cerrno>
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
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
const char* Status(const char* posix, const char* wine) { return underWine ? wine : posix; }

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
// came, or for 10 seconds.
std::string ReadFromTerminal(int master, std::size_t count)
{
    std::string text;
    pollfd watched{master, POLLIN, 0};
    while (Unrendered(text).size() < count && poll(&watched, 1, 10000) > 0) {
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

// Why a test that breaks the run with SIGINT is left out under Wine.
constexpr const char* noSignalBreak =
    "this break is a SIGINT sent to the process, and Wine turns SIGINT into no keyboard break; "
    "it delivers one from a console only, as the terminal tests do";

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

    WriteAll(terminal.master, "anything typed\r"); // Enter: the terminal hands the program a LF
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
    close(terminal.master);
}

TEST(Listing, OutputThatCannotBeWrittenGivesThePlatformsCode)
{
    const struct {
        const char* name;
        int output;
        const char* status;
    } cases[] = {
        {"/dev/null", OpenDevice("/dev/null"), Status("exit 0", "exit 0")},
        {"/dev/full", OpenDevice("/dev/full"), Status("exit 28", "exit 112")}, // ENOSPC, ERROR_DISK_FULL
        {"closed", closed, Status("exit 9", "exit 6")},                        // EBADF, ERROR_INVALID_HANDLE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, RunProgram({.input = OpenDevice("/dev/null"), .output = c.output}));
    }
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

TEST(Wait, NonBlockingInputIsReadBeforeItIsWaitedFor)
{
    // A FIFO that has never had a writer is at its end for read, though poll
    // never reports it ready.
    const std::string fifo = testing::TempDir() + "palsquares-fifo-" + std::to_string(getpid());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int input = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ("exit 0", RunProgram({.input = input, .output = OpenDevice("/dev/null")}));
    close(input);
    unlink(fifo.c_str());
}

TEST(Wait, InputThatCannotBeReadIsReportedAfterTheListing)
{
    const struct {
        const char* name;
        int input;
        const char* code;
        const char* status;
    } cases[] = {
        // EISDIR; Wine's ERROR_INVALID_FUNCTION
        {"directory", open("/", O_RDONLY | O_DIRECTORY), underWine ? "001" : "021", Status("exit 21", "exit 1")},
        // EBADF; Wine's ERROR_INVALID_FUNCTION too
        {"closed", closed, underWine ? "001" : "009", Status("exit 9", "exit 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int file = ScratchFile();
        EXPECT_EQ(c.status, RunProgram({.input = c.input, .output = file}));
        EXPECT_EQ(ExpectedListing() + Report(c.code, "0000:0030"), FileContent(file));
        close(file);
    }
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
    if (underWine) {
        GTEST_SKIP() << noSignalBreak;
    }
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

TEST(Break, StopsAWriteToAReaderThatTakesNothing)
{
    if (underWine) {
        GTEST_SKIP() << noSignalBreak;
    }
    // The pipe is full and nobody reads it: the first write waits. A break
    // stops the run; the stop's own write-out waits too, until a second break
    // abandons it.
    Pipe pipe = MakePipe();
    fcntl(pipe.writeEnd, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'f');
    std::size_t held = 0;
    for (ssize_t taken = 0; (taken = write(pipe.writeEnd, filler.data(), filler.size())) > 0;) {
        held += static_cast<std::size_t>(taken);
    }
    fcntl(pipe.writeEnd, F_SETFL, 0);

    const Child child = StartProgram(Command(), {.input = OpenDevice("/dev/null"), .output = pipe.writeEnd});
    ASSERT_TRUE(WaitUntilCatchesBreak(child));
    EXPECT_TRUE(StillRunningAfterAWhile(child)) << "the write did not wait for the reader";
    for (int i = 0; i < 50 && StillRunningAfterAWhile(child); ++i) {
        kill(child.pid, SIGINT);
    }
    const Ending ending = Wait(child);
    EXPECT_EQ("exit 255", ending.status);
    EXPECT_EQ("", ending.errors);
    Close(pipe.writeEnd);
    EXPECT_EQ(std::string(held, 'f'), ReadToEnd(pipe.readEnd));
    Close(pipe.readEnd);
}

TEST(Break, IgnoredOnEntryStaysIgnored)
{
    if (underWine) {
        GTEST_SKIP() << "a break ignored on entry is a POSIX inheritance; Windows has its own";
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
