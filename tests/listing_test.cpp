// What the program writes: the exact listing, whatever it is written to and
// whatever arguments it is given, and the writes it takes: one a line to a
// device, one a bufferful of 128 characters to anything else.
#include <sys/syscall.h>

#include "program_fixture.h"

TEST_F(Listing, FileAndPipeReceiveTheWholeListing)
{
    const struct {
        const char* name;
        Out out;
        std::vector<std::string> arguments;
    } cases[] = {
        {"file", Out::file, {}},
        {"pipe", Out::pipe, {}},
        {"file, with arguments", Out::file, {"--help", "-v", "1", "2000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status is there only once the run has ended, so a pipe has to hold the whole listing
        // until Collect reads it. Its 245 characters fit.
        Output output = NewOutput(c.out);
        EXPECT_EQ("exit 0", Run({.input = Device("/dev/null"), .output = output.programEnd}, c.arguments));
        EXPECT_EQ(ExpectedListing(), Collect(output));
    }
}

TEST_F(Listing, DevicesGetOneWriteALineAndOthersOneWriteABufferful)
{
    if (underEmulation) {
        GTEST_SKIP() << noCallsUnderEmulation;
    }
    if (!HaveStrace()) {
        GTEST_SKIP() << "strace is not installed; it counts the program's writes";
    }
    // A buffer of 128 characters cuts the 245 of the listing into 128 and 117.
    const std::vector<int> bufferfuls = {128, 117};
    const Terminal terminal = NewTerminal();
    struct Case {
        const char* name;
        int output;
        // Held by reference, so bufferfuls has to outlive the cases.
        const std::vector<int>& sizes;
    };
    std::vector<Case> cases = {
        {"file", NewOutput(Out::file).programEnd, bufferfuls},
        {"pipe", NewOutput(Out::pipe).programEnd, bufferfuls},
        {"/dev/null", Device("/dev/null"), LineLengths()},
    };
    if (!underWine) { // under Wine a terminal is Wine's own console: see WindowsConsoleGetsOneWriteALine
        cases.push_back({"terminal", terminal.slave, LineLengths()});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance of c from the first case is its index, which gives each run a log of its
        // own: writes-0, writes-1 and so on.
        const std::string log = PathInFolder("writes-" + std::to_string(&c - cases.data()));
        const Ending ending = WaitFor(StartRun({.input = Device("/dev/null"), .output = c.output}, {}, {}, log));
        EXPECT_EQ("exit 0", ending.status);
        EXPECT_EQ("", ending.errors);
        EXPECT_EQ(c.sizes, WriteSizes(log));
    }
    if (!underWine) {
        EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    }
}

TEST_F(Listing, PipeGetsOneBufferfulBeforeTheWaitAndTheRestAtTheEnd)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW();
    if (underWine) {
        GTEST_SKIP() << "under Wine the system calls seen are Wine's own: a read it sleeps in is not yet the wait";
    }
    Pipe output = NewPipe();
    Pipe input = NewPipe();
    const Child child = StartRun({.input = input.readEnd, .output = output.writeEnd});
    // ReadToEnd sees the end of a pipe only when nobody holds its write end any more, the test
    // included.
    Close(output.writeEnd);
    Close(input.readEnd);
    // Once the program sleeps in its read, whatever it writes before the wait is already in the
    // pipe.
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));

    // This takes the characters out of the pipe, so the last check expects only the remaining 117.
    EXPECT_EQ(ExpectedListing().substr(0, 128), WhatIsWaiting(output.readEnd));

    WriteAll(input.writeEnd, "\n");
    EXPECT_EQ("exit 0", WaitFor(child).status);
    EXPECT_EQ(ExpectedListing().substr(128), ReadToEnd(output.readEnd));
}
