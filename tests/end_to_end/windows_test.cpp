// What only the Windows program has, run under Wine: a real Windows console
// at a terminal, and standard input and output made the Windows way by a
// parent of the project's own (windows_pipe_parent.cpp).
#include <map>
#include <sstream>

#include "program_fixture.h"

namespace {

// The program under Wine with Wine's trace of its calls on standard error;
// the prefix's RelayInclude limits it to WriteFile and ReadFile. The
// processes Wine creates are traced too, to tell the program's among them.
const std::vector<std::string> relaying = {"env", "WINEDEBUG=+relay,+pid,+process"};

// The Wine process id of the program in a trace: the process created from
// palsquares.exe (through wine64, a 32-bit program is started by a process
// of Wine's), or
// else the first process traced, which Wine started as the program.
std::string ProgramsProcess(const std::string& trace)
{
    std::istringstream lines(trace);
    std::string line;
    std::string first;
    while (std::getline(lines, line)) {
        if (first.empty() && line.find(':') == 4) {
            first = line.substr(0, 4);
        }
        const std::size_t created = line.find("palsquares.exe\" pid ");
        if (line.find("NtCreateUserProcess") != std::string::npos && created != std::string::npos) {
            return line.substr(created + std::string("palsquares.exe\" pid ").size(), 4);
        }
    }
    return first;
}

// The sizes of the WriteFile calls of each process, from Wine's relay
// trace: lines "PID:TID:Call KERNEL32.WriteFile(handle,data,size,...)".
// Wine's console host, which the program starts, and the processes that
// start a 32-bit program trace their calls too.
std::map<std::string, std::vector<int>> RelayedWriteSizes(const std::string& trace)
{
    const std::string call = "Call KERNEL32.WriteFile(";
    std::map<std::string, std::vector<int>> sizes;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(call);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream arguments(line.substr(at + call.size()));
        std::string argument;
        for (int i = 0; i < 3; ++i) {
            std::getline(arguments, argument, ',');
        }
        sizes[line.substr(0, line.find(':'))].push_back(std::stoi(argument, nullptr, 16));
    }
    return sizes;
}

} // namespace

TEST_F(Listing, WindowsConsoleGetsOneWriteALine)
{
    // Its writes are counted in Wine's relay trace, since Wine's console
    // host, not the program, writes what reaches the terminal.
    const Terminal terminal = NewTerminal();
    const Child child =
        StartRun({.input = Device("/dev/null"), .output = terminal.slave, .ownTerminal = true}, {}, relaying);
    EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    const Ending ending = WaitFor(child);
    EXPECT_EQ("exit 0", ending.status);
    // The program's own writes: the console host, which it starts, writes
    // what it renders.
    const std::string program = ProgramsProcess(ending.errors);
    ASSERT_FALSE(program.empty()) << "no process in Wine's trace";
    EXPECT_EQ(LineLengths(), RelayedWriteSizes(ending.errors)[program]) << "the writes of process " << program;
}

// A CreatePipe pipe is read in blocks as far as the line's end, and looked
// into past a lone CR; a message-mode pipe holds the line in its first
// message. The parent writes to its standard error what is left.
struct WindowsPipeRow {
    const char* name;
    const char* mode;
    std::string held;
    std::string rest;
};
class WindowsPipes : public ProgramTest, public testing::WithParamInterface<WindowsPipeRow> {};

TEST_P(WindowsPipes, LeaveWhatFollowsTheLineForTheNextReader)
{
    const WindowsPipeRow& c = GetParam();
    const Ending ending = WaitFor(StartCommand(
        UnderParent(c.mode), {.input = Make(Kind::file, Side::input, c.held).program, .output = Device("/dev/null")}));
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ(c.rest, ending.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Wait,
    WindowsPipes,
    testing::Values(
        WindowsPipeRow{"a long line through a pipe", "held", std::string(100000, 'x') + "\r\nnext\r\n", "next\r\n"},
        WindowsPipeRow{"a short line through a pipe", "held", "typed\nnext\r\n", "next\r\n"},
        WindowsPipeRow{"a lone CR through a pipe", "held", "typed\rnext\r\n", "next\r\n"},
        WindowsPipeRow{"a Ctrl-Z through a pipe", "held", "ty\x1aped\r\n", "ped\r\n"},
        WindowsPipeRow{"a message-mode pipe", "messages", "", "next\r\n"}),
    ByDescription());

// A CreatePipe pipe whose writer has closed fails a read with
// ERROR_BROKEN_PIPE once what it held is read, and a look into it too: the
// end of input, as "type nul | palsquares" gives.
struct ClosedPipeRow {
    const char* name;
    std::string held;
};
class WindowsPipeWhoseWriterHasClosed : public ProgramTest, public testing::WithParamInterface<ClosedPipeRow> {};

TEST_P(WindowsPipeWhoseWriterHasClosed, EndsTheWaitAsTheEndOfInput)
{
    Channel output = Make(Kind::file, Side::output);
    const Ending ending = WaitFor(
        StartCommand(UnderParent("closed"),
                     {.input = Make(Kind::file, Side::input, GetParam().held).program, .output = output.program}));
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
    EXPECT_EQ(ExpectedListing(), Collect(output)) << "the listing alone, with no report";
}

INSTANTIATE_TEST_SUITE_P(Wait,
                         WindowsPipeWhoseWriterHasClosed,
                         testing::Values(ClosedPipeRow{"nothing in it", ""},
                                         ClosedPipeRow{"a line without its end", "typed"},
                                         ClosedPipeRow{"a lone CR", "typed\r"}),
                         ByDescription());

TEST_F(Failure, WindowsPipeWhoseReaderHasGoneIsCode232)
{
    // A CreatePipe pipe whose read end is closed fails the first write with
    // ERROR_NO_DATA: the report goes to that output too, and is lost.
    const Ending ending =
        WaitFor(StartCommand(UnderParent("noreader"), {.input = Device("/dev/null"), .output = Device("/dev/null")}));
    EXPECT_EQ("exit 232", ending.status);
    EXPECT_EQ("", ending.errors);
}

TEST_F(Wait, EnterAtAWindowsConsoleInCharacterModeEndsWait)
{
    // The parent leaves the console without line input, as a program may:
    // Enter then comes as a lone CR.
    const Terminal terminal = NewTerminal();
    const Child child = StartAtTerminal(terminal, UnderParent("character"));
    EXPECT_TRUE(ShowsTheListingAndWaits(terminal, child));
    WriteAll(terminal.master, "\r");
    const Ending ending = WaitFor(child);
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
}

TEST_F(Break, WindowsWriteStuckOnAPipeIsCancelledByTheFirstAndTheStopsByTheSecond)
{
    // The program's first 128 bytes fill its output pipe, which nobody
    // reads, its input ends at once, and the last 117 wait on the pipe.
    // Ctrl-C cancels that write and stops the run, whose write-out of the
    // same 117 waits too, until a second Ctrl-C abandons it.
    const Terminal terminal = NewTerminal();
    const Child child = StartAtTerminal(terminal, UnderParent("unread", 2));
    ASSERT_EQ("ready\r\n", ReadFromTerminal(terminal.master, 7));
    // The program (not the parent, which waits for both breaks) sleeps in
    // the write's wait; once the break has cancelled it, it sleeps again,
    // in the stop's write-out, the break's thread gone.
    const Child program = ProgramUnder(child);
    ASSERT_NE(-1, program.pid) << "no program under the parent";
    ASSERT_TRUE(WaitsInWine(program)) << "the write did not wait";
    const long sleeps = StatusCount(program, "voluntary_ctxt_switches");
    WriteAll(terminal.master, "\x03");
    EXPECT_TRUE(WaitUntil([&] {
                    return !Runs(program) || (StatusCount(program, "Threads") == 1 &&
                                              StatusCount(program, "voluntary_ctxt_switches") > sleeps &&
                                              AsleepReading(program, ProgramCalls().read, 16));
                }) &&
                Runs(program))
        << "the first break abandoned the write-out";
    WriteAll(terminal.master, "\x03");
    const Ending ending = WaitFor(child);
    EXPECT_EQ("exit 255", ending.status);
    const std::size_t filler = std::min(ending.errors.find_first_not_of('f'), ending.errors.size());
    EXPECT_EQ(ExpectedListing().substr(0, 128), ending.errors.substr(filler));
}
