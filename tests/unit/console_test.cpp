// The console unit in a child process whose standard output the test sets.
// After a failed write the child points its standard output at a pipe of the
// test's, so the stop report that the failing output cannot carry shows up.
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console.h"
#include "process.h"
#include "rows.h"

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

// An output whose write fails at the first write-out, or takes less than
// it was handed (a file at its size limit), and how the stop ends: its
// status and the code its report gives. Which code each failure gives is
// the end-to-end tests' (failure_test.cpp).
struct FailedWriteRow {
    const char* name;
    rlim_t fileSizeLimit; // a file's; the write to /dev/full fails where there is none
    const char* status;
    const char* code;
};
class FailedWrite : public testing::TestWithParam<FailedWriteRow> {};

TEST_P(FailedWrite, SkipsTheRestOfItsStatementAndIsReportedAtItsCheck)
{
    const FailedWriteRow& c = GetParam();
    int output = c.fileSizeLimit == RLIM_INFINITY ? open("/dev/full", O_WRONLY) : ScratchFile(testing::TempDir());
    const Stop stop = RunInChild({.output = output, .fileSizeLimit = c.fileSizeLimit}, [] {
        console::Write(std::string(200, 'x')); // the buffer goes out at 128 characters and fails
        ReportToTest();
        console::Write("rest of the line");
        console::WriteLineEnd();
        console::Check(somewhere);
    });
    EXPECT_EQ(c.status, stop.status);
    EXPECT_EQ(std::string("Runtime error ") + c.code + " at 1234:ABCD.\r\n", stop.report);
    CloseDescriptor(output);
}

INSTANTIATE_TEST_SUITE_P(Console,
                         FailedWrite,
                         testing::Values(FailedWriteRow{"/dev/full", RLIM_INFINITY, "exit 28", "028"},
                                         FailedWriteRow{"file cut short by its size limit", 10, "exit 101", "101"}),
                         ByDescription());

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
