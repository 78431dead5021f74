// A failed write or read: the stop report names the statement that failed
// and its code, the status is that code modulo 256, and output that cannot
// take everything (a full disk, a file-size limit) is code 101. Neither a
// reader gone (SIGPIPE) nor the file-size limit (SIGXFSZ) kills the program.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "program_fixture.h"

// Output or input that cannot be used fails as the call itself does, at
// once. A failed write's report goes to the output that failed; a failed
// read's follows the listing. Wine's codes: ERROR_DISK_FULL (112),
// ERROR_INVALID_HANDLE (6), ERROR_PIPE_NOT_CONNECTED (233),
// ERROR_GEN_FAILURE (31), ERROR_INVALID_FUNCTION (1),
// ERROR_INVALID_PARAMETER (87); a closed standard input is 1 under Wine,
// which opens "." there.
struct UnusableRow {
    const char* name;
    Side side;
    Kind is;
    const char* status; // natively; "" where it is as the call itself fails
    const char* wineStatus;
};
class OutputOrInputThatCannotBeUsed : public ProgramTest, public testing::WithParamInterface<UnusableRow> {};

TEST_P(OutputOrInputThatCannotBeUsed, FailsWithTheCallsOwnCode)
{
    const UnusableRow& c = GetParam();
    const int descriptor = Make(c.is, c.side).program;
    // How a plain write() of one character to the descriptor, or a read() of
    // one from it, ends in a process of its own: "exit 0", or "exit" and its
    // errno. Only for descriptors on which the call does not wait.
    const auto itself = [&] {
        const Launch launch = c.side == Side::output ? Launch{.output = descriptor} : Launch{.input = descriptor};
        const Side side = c.side;
        return WaitFor(StartChild(launch,
                                  [side] {
                                      signal(SIGPIPE, SIG_IGN);
                                      char character = 'x';
                                      const ssize_t done = side == Side::output ? write(STDOUT_FILENO, &character, 1)
                                                                                : read(STDIN_FILENO, &character, 1);
                                      return done < 0 ? errno : 0;
                                  }))
            .status;
    };
    const std::string status = Status(*c.status != '\0' ? std::string(c.status) : itself(), c.wineStatus);
    if (c.side == Side::output) {
        EXPECT_EQ(status, RunWithoutErrors({.input = Device("/dev/null"), .output = descriptor}));
    } else {
        Channel output = Make(Kind::file, Side::output);
        EXPECT_EQ(status, RunWithoutErrors({.input = descriptor, .output = output.program}));
        EXPECT_EQ(ExpectedListing() + Report(CodeOf(status), "0000:0030"), Collect(output));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failure,
    OutputOrInputThatCannotBeUsed,
    testing::Values(
        // clang-format off
        UnusableRow{"output: /dev/full", Side::output, Kind::devFull, "exit 28", "exit 112"}, // ENOSPC
        UnusableRow{"output: closed", Side::output, Kind::closed, "exit 9", "exit 6"},    // EBADF
        UnusableRow{"output: a pipe whose reader has gone", Side::output, Kind::pipeWithoutReader, "exit 32", "exit 233"}, // EPIPE
        UnusableRow{"output: the read end of a pipe", Side::output, Kind::wrongEndOfPipe, "", "exit 6"},
        UnusableRow{"output: a listening local socket", Side::output, Kind::localListener, "", "exit 31"},
        UnusableRow{"output: a listening TCP socket", Side::output, Kind::tcpListener, "", "exit 233"},
        UnusableRow{"input: a directory", Side::input, Kind::directory, "exit 21", "exit 1"}, // EISDIR
        UnusableRow{"input: closed", Side::input, Kind::closed, "exit 9", "exit 1"},
        UnusableRow{"input: the write end of a pipe", Side::input, Kind::wrongEndOfPipe, "", "exit 6"},
        UnusableRow{"input: a listening local socket", Side::input, Kind::localListener, "", "exit 87"},
        UnusableRow{"input: a listening TCP socket", Side::input, Kind::tcpListener, "", "exit 31"}),
    // clang-format on
    ByDescription());

// The buffer goes out at 128 characters and the rest, 117, at the stop. A
// write cut short is code 101; a write at the limit fails with EFBIG, 27.
struct FileSizeLimitRow {
    const char* name;
    rlim_t limit;
    const char* status;
};
class FileSizeLimit : public ProgramTest, public testing::WithParamInterface<FileSizeLimitRow> {};

TEST_P(FileSizeLimit, StopsTheRunAtTheWriteThatCrossesIt)
{
    if (underWine) {
        GTEST_SKIP() << "Wine itself dies of SIGXFSZ at the file-size limit";
    }
    const FileSizeLimitRow& c = GetParam();
    Channel output = Make(Kind::file, Side::output);
    EXPECT_EQ(c.status,
              RunWithoutErrors({.input = Device("/dev/null"), .output = output.program, .fileSizeLimit = c.limit}));
    EXPECT_EQ(ExpectedListing().substr(0, c.limit), Collect(output));
}

INSTANTIATE_TEST_SUITE_P(
    Failure,
    FileSizeLimit,
    testing::Values(FileSizeLimitRow{"limit 0: the first buffer cannot start", 0, "exit 27"},
                    FileSizeLimitRow{"limit 100: the first buffer is cut short", 100, "exit 101"},
                    FileSizeLimitRow{
                        "limit 128: the first buffer fits, the last write-out cannot start", 128, "exit 27"},
                    FileSizeLimitRow{"limit 200: the last write-out is cut short", 200, "exit 101"},
                    FileSizeLimitRow{"limit 245: everything fits", 245, "exit 0"}),
    ByDescription());

TEST_F(Failure, FullFileSystemIsCode101)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system to fill needs root";
    }
    const std::string directory = PathInFolder("full");
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    AtEnd([directory] {
        umount2(directory.c_str(), MNT_DETACH);
    });
    const int filler = Keep(ScratchFile(directory));
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }

    const int file = Keep(ScratchFile(directory));
    EXPECT_EQ("exit 101", RunWithoutErrors({.input = Device("/dev/null"), .output = file}));
    EXPECT_EQ("", FileContent(file));
}

// strace makes the chosen call fail, once. Output to a terminal is written
// a line at a time, to a file a bufferful: 128 characters while result lines
// are written, and the rest, 117, at the end.
std::vector<InjectedRow> FailedCalls()
{
    const std::string eio = "exit 5";
    return {
        // clang-format off
        {"the title line", Kind::null, "", Kind::terminal, "write:error=EIO:when=1", eio, Listed::nothing, Report("005", "0000:0010")},
        {"a result line", Kind::null, "", Kind::terminal, "write:error=EIO:when=2", eio, Listed::title, Report("005", "0000:0020")},
        {"a result line's write-out", Kind::null, "", Kind::file, "write:error=EIO:when=1", eio, Listed::nothing, Report("005", "0000:0020")},
        {"the last write-out", Kind::null, "", Kind::file, "write:error=EIO:when=2", eio, Listed::bufferful, Report("005", "0000:0040")},
        {"a code past 255", Kind::null, "", Kind::file, "write:error=300:when=2", "exit 44", Listed::bufferful, Report("044", "0000:0040")},
        {"the wait's read", Kind::pipe, "abc\n", Kind::file, "read:error=EIO:when=1", eio, Listed::whole, Report("005", "0000:0030")},
        {"the look after a lone CR", Kind::pipe, "typed\r", Kind::file, "poll:error=ENOMEM", "exit 12", Listed::whole, Report("012", "0000:0030")},
        {"the look past a lone CR on a stream socket", Kind::streamSocket, "typed\r", Kind::file, "recvfrom:error=ECONNRESET", "exit 104", Listed::whole, Report("104", "0000:0030")},
        {"the wait for non-blocking input", Kind::nonBlockingPipe, "", Kind::file, "poll:error=ENOMEM", "exit 12", Listed::whole, Report("012", "0000:0030")},
        {"the give-back after the line", Kind::file, "typed\nnext", Kind::file, "lseek:error=EIO:when=2", eio, Listed::whole, Report("005", "0000:0030")},
        // clang-format on
    };
}
class ReportOfAFailedCall : public ProgramTest, public testing::WithParamInterface<InjectedRow> {};

TEST_P(ReportOfAFailedCall, NamesItsStatementAndItsCodeModulo256) { ExpectInjectedRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Failure, ReportOfAFailedCall, testing::ValuesIn(FailedCalls()), ByDescription());

TEST_F(Failure, FileSystemThatFailsOnlyAtCloseIsReportedAfterTheLastWriteOut)
{
    // A file on a FUSE file system whose close fails with EDQUOT once it
    // holds more than 200 bytes, as NFS reports a quota: the program closes
    // a copy of its output after the last write-out (a close before it
    // would not fail), and reports on the output, which is still open.
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const int file = Keep(open((mounted.path + "/flush-fails").c_str(), O_RDWR));
    EXPECT_EQ("exit 101", RunWithoutErrors({.input = Device("/dev/null"), .output = file}));
    EXPECT_EQ(ExpectedListing() + Report("101", "0000:0040"), FileContent(file));
}
