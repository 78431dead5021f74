// The wait after the listing: it ends at CR, CR LF or LF, at a Ctrl-Z (left
// unread) and at the end of input, takes nothing past its line, gives back
// what a file read took past it, and reads each kind of input as read()
// reports it: terminals in either mode, FIFOs, non-blocking descriptors,
// stream and packet sockets, and a file that cannot be repositioned.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>

#include "program_fixture.h"

// The wait through a file, a pipe and a stream socket, each holding input
// and then at its end. Where input can be repositioned, a character read
// only to look past a CR, and a Ctrl-Z, are put back; a pipe cannot take
// them back, and a stream socket is looked into past a CR without taking.
struct LineEndRow {
    const char* name;
    std::string input;
    std::string restOfFile;
    std::string restOfPipe;
    std::string restOfSocket;
};
// What the input comes through, and which rest of a row it leaves.
struct Medium {
    const char* name;
    Kind kind;
    std::string LineEndRow::*rest;
};
class LineEnd : public ProgramTest, public testing::WithParamInterface<std::tuple<LineEndRow, Medium>> {};

std::vector<LineEndRow> LineEndRows()
{
    // A file is read in blocks of 16 KiB: the long lines end at and across their edges.
    const std::string block(16384, 'x');
    // clang-format off
    return {
        {"a long line", std::string(100000, 'x') + "\r\nnext\r\n", "next\r\n", "next\r\n", "next\r\n"},
        {"LF at a block's end", block.substr(1) + "\nnext", "next", "next", "next"},
        {"CR LF across a block's end", block.substr(1) + "\r\nnext", "next", "next", "next"},
        {"CR at a block's end", block.substr(1) + "\rnext", "next", "ext", "next"},
        {"Ctrl-Z at a block's start", block + "\x1aped", "\x1aped", "ped", "ped"},
        {"empty input", "", "", "", ""},
        {"no line end", "typed", "", "", ""},
        {"CR LF", "typed\r\nnext\r\n", "next\r\n", "next\r\n", "next\r\n"},
        {"LF", "typed\nnext\n", "next\n", "next\n", "next\n"},
        {"CR", "typed\rnext\r", "next\r", "ext\r", "next\r"},
        {"CR at the end", "typed\r", "", "", ""},
        {"CR CR", "typed\r\rnext", "\rnext", "next", "\rnext"},
        {"empty line", "\n\r\n", "\r\n", "\r\n", "\r\n"},
        {"Ctrl-Z", "ty\x1aped\n", "\x1aped\n", "ped\n", "ped\n"},
    };
    // clang-format on
}

TEST_P(LineEnd, EndsTheWaitAndLeavesTheRestForTheNextProgram)
{
    const LineEndRow& c = std::get<0>(GetParam());
    const Medium& through = std::get<1>(GetParam());
    if (underWine && through.kind == Kind::streamSocket) {
        GTEST_SKIP() << "Wine takes a Unix socket for a pipe, which it cannot look into";
    }
    if (through.kind == Kind::file) {
        const int file = Make(Kind::file, Side::input, c.input).program;
        EXPECT_EQ("exit 0", RunWithoutErrors({.input = file, .output = Device("/dev/null")}));
        EXPECT_EQ(c.*through.rest, ReadToEnd(file));
        return;
    }
    // A pipe or a stream socket that a child writes and then ends its side
    // of: what the run leaves for the next reader.
    Channel ends = Make(through.kind, Side::input);
    const Child writer = StartChild({.output = ends.test}, [&] {
        WriteAll(STDOUT_FILENO, c.input);
        shutdown(STDOUT_FILENO, SHUT_WR); // a socket's end of input; a pipe's is its close
        return 0;
    });
    Close(ends.test);
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = ends.program, .output = Device("/dev/null")}));
    EXPECT_EQ(c.*through.rest, ReadToEnd(ends.program));
    EXPECT_EQ("exit 0", WaitFor(writer).status);
}

// Each row through each medium, named by both: CRLFThroughAPipe.
INSTANTIATE_TEST_SUITE_P(
    Wait,
    LineEnd,
    testing::Combine(testing::ValuesIn(LineEndRows()),
                     testing::Values(Medium{"through a file", Kind::file, &LineEndRow::restOfFile},
                                     Medium{"through a pipe", Kind::pipe, &LineEndRow::restOfPipe},
                                     Medium{"through a stream socket", Kind::streamSocket, &LineEndRow::restOfSocket})),
    [](const testing::TestParamInfo<LineEnd::ParamType>& row) {
        return RowName(std::string(std::get<0>(row.param).name) + " " + std::get<1>(row.param).name);
    });

// Input that stays open, holding a line that ends in a lone CR: nothing
// after the CR has come, or what has come is not a LF. The wait ends
// without waiting for more, and a socket keeps what came.
struct LoneCrRow {
    const char* name;
    Kind kind;
    std::string input;
    std::string rest;
};
class LoneCrFromInputThatStaysOpen : public ProgramTest, public testing::WithParamInterface<LoneCrRow> {};

TEST_P(LoneCrFromInputThatStaysOpen, EndsWait)
{
    if (underWine) {
        GTEST_SKIP() << "Wine cannot look into the Unix pipes and sockets it wraps: a lone CR waits for the next "
                        "character";
    }
    const LoneCrRow& c = GetParam();
    const Channel input = Make(c.kind, Side::input, c.input); // its other end kept open
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = input.program, .output = Device("/dev/null")}));
    EXPECT_EQ(c.rest, WhatIsWaiting(input.program));
}

INSTANTIATE_TEST_SUITE_P(
    Wait,
    LoneCrFromInputThatStaysOpen,
    testing::Values(LoneCrRow{"a pipe", Kind::pipe, "typed\r", ""},
                    LoneCrRow{"a stream socket", Kind::streamSocket, "typed\r", ""},
                    LoneCrRow{"a stream socket, the next line come", Kind::streamSocket, "x\rafter", "after"}),
    ByDescription());

// Enter at the terminal. A terminal left in non-canonical mode, as a crashed
// program may leave it, hands over each character as it comes, however
// many it waits for; with VMIN 0 its read returns at once with nothing
// typed, which is the end of input, as Ctrl-D in canonical mode is.
struct TerminalModeRow {
    const char* name;
    bool canonical;
    cc_t vmin;         // in non-canonical mode
    const char* typed; // once the run waits, or nullptr where it does not wait
    const char* whyNotUnderWine;
};
class AtATerminal : public ProgramTest, public testing::WithParamInterface<TerminalModeRow> {};

TEST_P(AtATerminal, EnterOrTheEndOfInputEndsWait)
{
    const TerminalModeRow& c = GetParam();
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(c.whyNotUnderWine);
    const Terminal terminal = NewTerminal();
    if (!c.canonical) {
        termios settings{};
        tcgetattr(terminal.slave, &settings);
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        settings.c_cc[VMIN] = c.vmin;
        settings.c_cc[VTIME] = 0;
        tcsetattr(terminal.slave, TCSANOW, &settings);
    }
    const Child child = StartAtTerminal(terminal, Command());
    if (c.typed != nullptr) {
        EXPECT_TRUE(ShowsTheListingAndWaits(terminal, child));
        WriteAll(terminal.master, c.typed);
    } else {
        EXPECT_EQ(ExpectedListing(), ReadFromTerminal(terminal.master, ExpectedListing().size()));
    }
    const Ending ending = WaitFor(child);
    EXPECT_EQ("exit 0", ending.status);
    EXPECT_EQ("", ending.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Wait,
    AtATerminal,
    // In canonical mode, Enter: the terminal hands the program a LF.
    testing::Values(
        TerminalModeRow{"canonical", true, 0, "anything typed\r", nullptr},
        TerminalModeRow{"non-canonical, waiting for 4", false, 4, "\r", nullptr},
        TerminalModeRow{"Ctrl-D, canonical", true, 0, "\x04", "at Wine's console Ctrl-D is a character"},
        TerminalModeRow{
            "non-canonical, waiting for none", false, 0, nullptr, "Wine's console sets the terminal's mode itself"}),
    ByDescription());

// A read of a FIFO that has never had a writer returns 0, though poll never
// reports it ready; that holds once it is set blocking, too.
struct FifoRow {
    const char* name;
    bool setBlocking;
};
class FifoThatNeverHadAWriter : public ProgramTest, public testing::WithParamInterface<FifoRow> {};

TEST_P(FifoThatNeverHadAWriter, IsAtItsEnd)
{
    const std::string fifo = PathInFolder("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int input = Keep(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    if (GetParam().setBlocking) {
        fcntl(input, F_SETFL, 0);
    }
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = input, .output = Device("/dev/null")}));
}

INSTANTIATE_TEST_SUITE_P(Wait,
                         FifoThatNeverHadAWriter,
                         testing::Values(FifoRow{"non-blocking", false},
                                         FifoRow{"opened non-blocking, then set blocking", true}),
                         ByDescription());

// The calls a poll may be: some processors (aarch64, riscv64) have ppoll alone.
#ifdef SYS_poll
const std::vector<long> pollCalls = {SYS_poll, SYS_ppoll};
#else
const std::vector<long> pollCalls = {SYS_ppoll};
#endif

// The writer stays silent: the run sleeps in poll until a line or a break
// comes.
struct NonBlockingRow {
    const char* name;
    bool aBreak;
    const char* status;
};
class NonBlockingInput : public ProgramTest, public testing::WithParamInterface<NonBlockingRow> {};

TEST_P(NonBlockingInput, IsWaitedForWithoutSpinning)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(
        "under Wine the system calls seen are Wine's own, and a SIGINT during this wait is no break");
    const NonBlockingRow& c = GetParam();
    Channel input = Make(Kind::nonBlockingPipe, Side::input);
    const Child child = StartRun({.input = input.program, .output = Device("/dev/null")});
    Close(input.program);
    ASSERT_TRUE(WaitUntilBlockedIn(child, pollCalls)) << "the run did not sleep in poll";
    if (c.aBreak) {
        kill(child.pid, SIGINT);
    } else {
        WriteAll(input.test, "\n");
    }
    // Nothing more comes: a run asleep in poll again is stuck there.
    EXPECT_EQ(c.status, WaitFor(child, AsleepIn(child, pollCalls)).status);
}

INSTANTIATE_TEST_SUITE_P(Wait,
                         NonBlockingInput,
                         testing::Values(NonBlockingRow{"a line comes", false, "exit 0"},
                                         NonBlockingRow{"a break comes", true, "exit 255"}),
                         ByDescription());

// Packets, each read whole however little a read asks for: what follows
// the line in its packet is gone. A CR at a packet's end ends the line:
// the next packet stays for the next reader.
// An empty packet reads as 0 characters, which is the end of input.
struct PacketRow {
    std::string name;
    Kind kind;
    std::vector<std::string> packets;
    std::string rest;
};
class PacketInput : public ProgramTest, public testing::WithParamInterface<PacketRow> {};

std::vector<PacketRow> PacketRows()
{
    const struct {
        const char* name;
        std::vector<std::string> packets;
        std::string rest;
    } cases[] = {
        {"a line in one packet", {"abc\n", "next\n"}, "next\n"},
        {"the rest of the line's packet", {"abc\ngone", "next\n"}, "next\n"},
        {"a line across packets", {"ab", "c\r\n", "next\n"}, "next\n"},
        {"a CR at a packet's end", {"abc\r", "\nnext"}, "\nnext"},
        {"an empty packet", {"", "abc\n"}, "abc\n"},
    };
    std::vector<PacketRow> rows;
    for (const Kind kind : {Kind::datagramSocket, Kind::packetSocket}) {
        for (const auto& c : cases) {
            rows.push_back({std::string(kind == Kind::datagramSocket ? "datagrams, " : "sequenced packets, ") + c.name,
                            kind,
                            c.packets,
                            c.rest});
        }
    }
    return rows;
}

TEST_P(PacketInput, IsReadAPacketAtATime)
{
    if (underWine) {
        GTEST_SKIP() << "under Wine each one-character read takes a whole packet: the line is lost, and the wait "
                        "goes on";
    }
    const PacketRow& c = GetParam();
    const Channel input = Make(c.kind, Side::input);
    const int reading = input.program;
    const int writing = input.test;
    for (const auto& packet : c.packets) {
        send(writing, packet.data(), packet.size(), 0);
    }
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = reading, .output = Device("/dev/null")}));
    std::string rest(100, '\0');
    const ssize_t got = recv(reading, rest.data(), rest.size(), MSG_DONTWAIT);
    rest.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(c.rest, rest);
}

INSTANTIATE_TEST_SUITE_P(Wait, PacketInput, testing::ValuesIn(PacketRows()), ByDescription());

TEST_F(Wait, StreamThatIsARegularFileIsReadAsAStream)
{
    SKIP_UNLESS_SYSTEM_CALLS_SHOW(
        "Wine takes a regular file for a disk file: on a stream that cannot be repositioned, the "
        "wait does not end at the line");
    // A tracing instance of the test's own: its trace_pipe is a regular file
    // that cannot be repositioned, whose reads wait for lines written to its
    // trace_marker, and take them. It needs root, and tracefs, mounted at a
    // folder of the test's own, so that no other run's mount is touched.
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting tracefs needs root";
    }
    const std::string tracing = PathInFolder("tracing");
    ASSERT_EQ(0, mkdir(tracing.c_str(), 0700));
    if (mount("nodev", tracing.c_str(), "tracefs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount tracefs at " << tracing << ": " << std::strerror(errno);
    }
    AtEnd([tracing] {
        umount2(tracing.c_str(), MNT_DETACH);
    });
    // Instances are shared by every mount of tracefs: this one is named for the test's folder.
    const std::string instance =
        tracing + "/instances/" + std::filesystem::path(tracing).parent_path().filename().string();
    if (mkdir(instance.c_str(), 0700) != 0) {
        GTEST_SKIP() << "cannot make a tracing instance: " << std::strerror(errno);
    }
    AtEnd([instance] {
        rmdir(instance.c_str());
    });
    const int marker = Keep(open((instance + "/trace_marker").c_str(), O_WRONLY));
    const int stream = Keep(open((instance + "/trace_pipe").c_str(), O_RDONLY));
    ASSERT_EQ(-1, lseek(stream, 0, SEEK_CUR)) << "trace_pipe can be repositioned here";

    // The line is taken, and the one after it stays for the next reader.
    WriteAll(marker, "first\n");
    WriteAll(marker, "second\n");
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = stream, .output = Device("/dev/null")}));
    const std::string rest = WhatIsWaiting(stream); // there already, or lost
    EXPECT_NE(std::string::npos, rest.find("second\n")) << rest;

    // A break while the read waits ends the run.
    const Child child = StartRun({.input = stream, .output = Device("/dev/null")});
    ASSERT_TRUE(WaitUntilBlockedIn(child, {SYS_read}));
    kill(child.pid, SIGINT);
    EXPECT_EQ("exit 255", WaitFor(child, AsleepIn(child, {SYS_read})).status); // no more lines come
}

TEST_F(Wait, FileOnAFuseFileSystemIsGivenBackWhatFollowsTheLine)
{
    // A file there may wait; it can still be repositioned, and is given back to.
    const Mount mounted = MountWaitingFileSystem();
    if (mounted.path.empty()) {
        GTEST_SKIP() << mounted.whyNot;
    }
    const int line = Keep(open((mounted.path + "/line").c_str(), O_RDONLY));
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = line, .output = Device("/dev/null")}));
    EXPECT_EQ("next", ReadToEnd(line));
}

TEST_F(Wait, BlockDeviceIsGivenBackWhatFollowsALoneCr)
{
    // A block device can be repositioned like a file: the character after a
    // lone CR is given back to it, where from a device that cannot be it
    // would be taken.
    const Loop device = BlockDevice("typed\rnext");
    if (device.descriptor == closed) {
        GTEST_SKIP() << device.whyNot;
    }
    EXPECT_EQ("exit 0", RunWithoutErrors({.input = device.descriptor, .output = Device("/dev/null")}));
    EXPECT_EQ("next", ReadToEnd(device.descriptor).substr(0, 4));
}
