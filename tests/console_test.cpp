// The console unit in a child process whose standard output the test sets.
// After a failed write the child points its standard output at a pipe of the
// test's, so the stop report that the failing output cannot carry shows up.
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console.h"
#include "process.h"

namespace {

constexpr console::Location somewhere{0x1234, 0xABCD};

struct Stop {
    std::string status;
    std::string report;
};

// Starts the console in a child set up as launch says and runs statements in
// it. statements then call ReportToTest, which points standard output at the
// test's pipe, and end with a Check.
template <typename Statements> Stop RunInChild(Launch launch, Statements statements)
{
    Pipe report = MakePipe();
    launch.spare = report.writeEnd;
    launch.folder = testing::TempDir();
    const Child child = SpawnChild(launch, [&] {
        console::Start();
        statements();
        return 0;
    });
    CloseDescriptor(report.writeEnd);
    const Ending ending = AwaitEnd(child);
    EXPECT_EQ("", ending.errors);
    Stop stop{ending.status, ReadToEnd(report.readEnd)};
    CloseDescriptor(report.readEnd);
    return stop;
}

// In the child: standard output becomes the test's pipe, passed in as descriptor 3.
void ReportToTest() { dup2(3, STDOUT_FILENO); }

} // namespace

TEST(Console, FailedWriteSkipsTheRestOfItsStatementAndIsReportedAtItsCheck)
{
    Pipe noReader = MakePipe();
    CloseDescriptor(noReader.readEnd);
    const std::string folder = testing::TempDir();
    const struct {
        const char* name;
        Launch launch;
        const char* status;
        const char* code;
    } cases[] = {
        {"/dev/full", {.output = open("/dev/full", O_WRONLY)}, "exit 28", "028"},
        {"closed", {.output = closed}, "exit 9", "009"},
        {"pipe without reader", {.output = noReader.writeEnd}, "exit 32", "032"},
        {"file cut short by its size limit", {.output = ScratchFile(folder), .fileSizeLimit = 10}, "exit 101", "101"},
        {"file at its size limit", {.output = ScratchFile(folder), .fileSizeLimit = 0}, "exit 27", "027"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stop stop = RunInChild(c.launch, [] {
            console::Write(std::string(200, 'x')); // the buffer goes out at 128 characters and fails
            ReportToTest();
            console::Write("rest of the line");
            console::WriteLineEnd();
            console::Check(somewhere);
        });
        EXPECT_EQ(c.status, stop.status);
        EXPECT_EQ(std::string("Runtime error ") + c.code + " at 1234:ABCD.\r\n", stop.report);
        int output = c.launch.output;
        if (output != noReader.writeEnd) {
            CloseDescriptor(output);
        }
    }
    CloseDescriptor(noReader.writeEnd);
}

TEST(Console, StatementThatWroteEverythingPassesItsCheck)
{
    int output = open("/dev/null", O_WRONLY);
    const Stop stop = RunInChild({.output = output}, [] {
        console::Write("a line");
        console::WriteLineEnd();
        console::Check(somewhere);
        ReportToTest();
        console::Write("after the check");
        console::WriteLineEnd();
    });
    EXPECT_EQ("exit 0", stop.status);
    EXPECT_EQ("after the check\r\n", stop.report);
    CloseDescriptor(output);
}

TEST(Console, LastWriteOutIsCheckedWhereTheCallerSays)
{
    int file = ScratchFile(testing::TempDir());
    const Stop stop = RunInChild({.output = file, .fileSizeLimit = 5}, [] {
        console::Write("hello, world");
        console::WriteLineEnd();
        console::Check(somewhere); // held in the buffer: nothing written yet
        console::EndOutput();
        ReportToTest();
        console::Check({0xFFFF, 0x0040});
    });
    EXPECT_EQ("exit 101", stop.status);
    EXPECT_EQ("Runtime error 101 at FFFF:0040.\r\n", stop.report);
    EXPECT_EQ("hello", FileContent(file));
    CloseDescriptor(file);
}
