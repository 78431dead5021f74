// What the program writes: the exact listing, whatever it is written to and
// whatever arguments it is given, and the writes it takes: one a line to a
// device, one a bufferful of 128 characters to anything else; and the
// closes of its output: one more than a program that just exits makes.
#include <fcntl.h>
#include <sys/syscall.h>

#include "program_fixture.h"

struct WholeListingRow {
    const char* name;
    Kind out;
    std::vector<std::string> arguments;
};
class FileAndPipe : public ProgramTest, public testing::WithParamInterface<WholeListingRow> {};

TEST_P(FileAndPipe, ReceiveTheWholeListing)
{
    Channel output = Make(GetParam().out, Side::output);
    EXPECT_EQ("exit 0",
              RunWithoutErrors({.input = Device("/dev/null"), .output = output.program}, GetParam().arguments));
    EXPECT_EQ(ExpectedListing(), Collect(output));
}

INSTANTIATE_TEST_SUITE_P(Listing,
                         FileAndPipe,
                         testing::Values(WholeListingRow{"file", Kind::file, {}},
                                         WholeListingRow{"pipe", Kind::pipe, {}},
                                         WholeListingRow{
                                             "file, with arguments", Kind::file, {"--help", "-v", "1", "2000"}}),
                         ByDescription());

// Output to a device is written a line at a time, to anything else a
// bufferful of 128 characters at a time and the rest, 117, at the end.
struct WritesRow {
    const char* name;
    Kind out;
    bool lineByLine;
};
class Writes : public ProgramTest, public testing::WithParamInterface<WritesRow> {};

TEST_P(Writes, AreOneALineToADeviceAndOneABufferfulElsewhere)
{
    if (underEmulation) {
        GTEST_SKIP() << NoCallsUnderEmulation();
    }
    if (!HaveStrace()) {
        GTEST_SKIP() << "strace is not installed; it counts the program's writes";
    }
    const WritesRow& c = GetParam();
    if (c.out == Kind::terminal && underWine) {
        GTEST_SKIP() << "under Wine a terminal is Wine's own console: see WindowsConsoleGetsOneWriteALine";
    }
    Channel output = Make(c.out, Side::output);
    const std::string log = PathInFolder("writes");
    const Ending ending = WaitFor(StartRun({.input = Device("/dev/null"), .output = output.program}, {}, {}, log));
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
    const std::vector<int> bufferfuls = {128, 117};
    EXPECT_EQ(c.lineByLine ? LineLengths() : bufferfuls, WriteSizes(log));
    EXPECT_EQ(c.out == Kind::null ? "" : ExpectedListing(), Collect(output));
}

INSTANTIATE_TEST_SUITE_P(Listing,
                         Writes,
                         testing::Values(WritesRow{"file", Kind::file, false},
                                         WritesRow{"pipe", Kind::pipe, false},
                                         WritesRow{"/dev/null", Kind::null, true},
                                         WritesRow{"terminal", Kind::terminal, true}),
                         ByDescription());

TEST_F(Listing, PipeGetsOneBufferfulBeforeTheWaitAndTheRestAtTheEnd)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(
        "under Wine the system calls seen are Wine's own: a read it sleeps in is not yet the wait");
    Channel output = Make(Kind::pipe, Side::output);
    Channel input = Make(Kind::pipe, Side::input);
    const Child child = StartRun({.input = input.program, .output = output.program});
    Close(output.program);
    Close(input.program);
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));

    EXPECT_EQ(ExpectedListing().substr(0, 128), WhatIsWaiting(output.test));

    WriteAll(input.test, "\n");
    EXPECT_EQ("exit 0", WaitFor(child).status);
    EXPECT_EQ(ExpectedListing().substr(128), Collect(output));
}

TEST_F(Listing, WithNoDescriptorFreeRunsOnlyWhereNoLoaderNeedsOne)
{
    // The three standard descriptors open and a limit of three. The program
    // linked against the shared C library cannot start: its loader needs a
    // descriptor to open the library. The static one runs, with no copies.
    if (underWine || underEmulation) {
        GTEST_SKIP() << "the program runs under " << (underWine ? "Wine" : "its emulator")
                     << ", which needs descriptors of its own";
    }
    Channel output = Make(Kind::file, Side::output);
    const Child child = StartRun(
        {.input = Device("/dev/null"), .output = output.program, .openFileLimit = 3}); // standard error is open
    const Ending ending = WaitFor(child);
    if (programIsStatic) {
        EXPECT_EQ("exit 0", ending.status) << "the static program";
        EXPECT_EQ("", ending.errors);
        EXPECT_EQ(ExpectedListing(), Collect(output));
    } else {
        EXPECT_EQ("exit 127", ending.status) << "the dynamically linked program";
        EXPECT_NE(std::string::npos, ending.errors.find("error while loading shared libraries")) << ending.errors;
        EXPECT_EQ("", Collect(output));
    }
}

TEST_F(Listing, ClosesItsOutputOnceBeforeItsExit)
{
    // Each close of a descriptor of a file on NFS or FUSE is a round trip to
    // the server (FLUSH), which may wait: the close check costs one close,
    // and the run no other beyond the one at exit. The closes the harness
    // makes before the program starts are those a program that just exits
    // sees too.
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const auto closes = [&] {
        return CountIn(mounted, "closes");
    };
    const int file = Keep(open((mounted.path + "/counted").c_str(), O_RDWR));
    const int before = closes();
    EXPECT_EQ("exit 0", WaitFor(StartCommand({"true"}, {.input = Device("/dev/null"), .output = file})).status);
    const int ofJustExiting = closes() - before;
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = Device("/dev/null"), .output = file}));
    const int ofTheRun = closes() - before - ofJustExiting;
    EXPECT_EQ(ofJustExiting + 1, ofTheRun);
    EXPECT_EQ(ExpectedListing(), FileContent(file));
}
