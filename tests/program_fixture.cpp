#include "program_fixture.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

// Under Wine, what comes before a command's start (the prefix, and quiet
// unless the start says otherwise) and after it (Wine itself). A 32-bit
// program is run by the 32-bit loader where there is one: wine64 would run
// it under a wrapper process (start.exe) that shares its terminal and
// standard error, and takes the signals sent to the command.
#ifdef UNDER_WINE
const char* WineLoader() { return WindowsProgramIs32Bit() && *WINE32 != '\0' ? WINE32 : WINE; }
const std::vector<std::string> wineEnvironment = {"env", "WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=-all"};
const std::vector<std::string> launcher = {WineLoader()};
#elif defined(UNDER_EMULATION)
const std::vector<std::string> wineEnvironment;
const std::vector<std::string> launcher = {EMULATOR_COMMAND};
#else
const std::vector<std::string> wineEnvironment;
const std::vector<std::string> launcher;
#endif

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
    // The order matters: the escapes go first, so that a line end they split is whole when the
    // last rendering is looked for. "\r\x1b[?25h\r\n" becomes "\r\r\n" and then "\r\n". After each
    // replacement the search goes on behind the text put in, so that text is not replaced again.
    for (const auto& r : renderings) {
        for (std::size_t at = 0; (at = text.find(r.rendered, at)) != std::string::npos; at += r.written.size()) {
            text.replace(at, r.rendered.size(), r.written);
        }
    }
    return text;
}

} // namespace

// The parts come in the order in which each starts the next: Wine's environment, start, the
// launcher, the program, its arguments. With a tracer as start, Wine runs under the tracer, which
// therefore sees Wine's calls; an environment in start is applied after Wine's own and so
// overrides it.
std::vector<std::string> Command(const std::vector<std::string>& arguments, const std::vector<std::string>& start)
{
    std::vector<std::string> command = wineEnvironment;
    command.insert(command.end(), start.begin(), start.end());
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.emplace_back(PROGRAM);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string Status(const std::string& posix, const std::string& wine) { return underWine ? wine : posix; }

// Takes what follows the last space and pads it with zeros on the left: "exit 6" gives "006" and
// "signal 15" gives "015". The min keeps the unsigned subtraction from wrapping, so a number of
// more than three digits comes back unpadded.
std::string CodeOf(const std::string& status)
{
    std::string code = status.substr(status.rfind(' ') + 1);
    return std::string(3 - std::min<std::size_t>(code.size(), 3), '0') + code;
}

// Read once, at the first call, and kept for the life of the test process, so the reference stays
// valid. Binary mode keeps each CR LF as it is in the file. A file that cannot be opened gives an
// empty listing.
const std::string& ExpectedListing()
{
    static const std::string listing = [] {
        std::ifstream file(EXPECTED_LISTING, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return listing;
}

// Each length counts the CR LF: "ab\r\nc\r\n" gives 4 and 3. Text after the last CR LF is not
// counted. Computed once, as the listing is.
const std::vector<int>& LineLengths()
{
    static const std::vector<int> lengths = [] {
        std::vector<int> counted;
        const std::string& listing = ExpectedListing();
        for (std::size_t from = 0, end = 0; (end = listing.find("\r\n", from)) != std::string::npos; from = end + 2) {
            counted.push_back(static_cast<int>(end + 2 - from));
        }
        return counted;
    }();
    return lengths;
}

std::string Report(const std::string& code, const std::string& location)
{
    return "Runtime error " + code + " at " + location + ".\r\n";
}

// The shell that system starts returns a status other than 0 when it finds no strace, so a missing
// program and one that fails look alike here.
bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

std::string WhySystemCallsDoNotShow()
{
    if (underEmulation) {
        return noCallsUnderEmulation;
    }
    // Wine gives no reason to skip, because WaitingForInput does not look at system calls there.
    if (!underWine && !SystemCallsShow()) {
        return "/proc/PID/syscall cannot be read here, and the test waits for the program to sleep in a call";
    }
    return {};
}

std::string WhyCallsCannotBeInjected()
{
    if (underWine) {
        return "the failure or break comes at one of the program's system calls, which under Wine are Wine's own";
    }
    if (underEmulation) {
        return noCallsUnderEmulation;
    }
    if (!HaveStrace()) {
        return "strace is not installed; it makes a failure or a break come at a chosen call";
    }
    return {};
}

Launch NoneFreeIf(bool noneFree, Launch launch)
{
    if (noneFree) {
        launch.openFileLimit = 3;
        launch.errorsClosed = true;
    }
    return launch;
}

void ProgramTest::SetUp()
{
    // A write to a pipe whose reader, the program, has gone fails; it does
    // not end the test. Children are started with SIGPIPE as it is by default.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp writes the name it chose over the X's in folder_ itself, so paths in the folder can
    // be made only after this.
    folder_ = testing::TempDir() + "palsquares-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder_.data())) << "cannot make the test's folder";
}

// The order matters: children are killed and collected first, so that none still uses what is
// taken away after; then descriptors are closed, then cleanups run, and the folder goes last, once
// nothing is mounted in it.
void ProgramTest::TearDown()
{
    for (const pid_t child : children_) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (const int descriptor : descriptors_) {
        close(descriptor);
    }
    // Latest first, so that a cleanup may rely on what was set up before it.
    for (auto cleanup = cleanups_.rbegin(); cleanup != cleanups_.rend(); ++cleanup) {
        (*cleanup)();
    }
    // Taking the error in a variable keeps a folder that cannot be removed from throwing out of
    // the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string ProgramTest::PathInFolder(const std::string& name) const { return folder_ + "/" + name; }

// Must be given the result of the call that made the descriptor at once, because the exception
// reports errno as it stands. Wrapping the call itself, as Device does, keeps to this.
int ProgramTest::Keep(int descriptor)
{
    if (descriptor == closed) {
        throw std::system_error(errno, std::generic_category(), "a descriptor for the test could not be made");
    }
    descriptors_.insert(descriptor);
    return descriptor;
}

// The number is forgotten before it is closed, since closing overwrites descriptor. Left in the
// set, it could by the end of the test belong to another open file, which TearDown would then
// close. Other copies of the number are not marked closed.
void ProgramTest::Close(int& descriptor)
{
    descriptors_.erase(descriptor);
    ::CloseDescriptor(descriptor);
}

int ProgramTest::Device(const char* path) { return Keep(open(path, O_RDWR)); }

int ProgramTest::File(std::string_view text)
{
    const int file = Keep(ScratchFile(folder_));
    WriteAll(file, text);
    // The child inherits this same open file with its offset; without going back to the start the
    // program would read the end of input at once.
    lseek(file, 0, SEEK_SET);
    return file;
}

Pipe ProgramTest::NewPipe()
{
    const Pipe pipe = MakePipe();
    Keep(pipe.readEnd);
    Keep(pipe.writeEnd);
    return pipe;
}

Pipe ProgramTest::NewSocketPair(int type)
{
    int ends[2] = {closed, closed};
    // A failure is returned and not thrown, unlike in Keep, so that the caller can decide what a
    // missing socket type means for its test.
    if (socketpair(AF_UNIX, type, 0, ends) != 0) {
        return {closed, closed};
    }
    return {Keep(ends[0]), Keep(ends[1])};
}

// Takes the pipe's real capacity from the system: with 65536 bytes and a room of 10, 65526 are
// written. room must not exceed the capacity, or the unsigned subtraction wraps.
ProgramTest::FullPipe ProgramTest::NewFullPipe(std::size_t room)
{
    const Pipe pipe = NewPipe();
    // While it is filled the pipe does not block, so a write that found no room would fail and not
    // hang the test. The flag belongs to the open file, which the child shares, so it is cleared
    // afterwards for the program's writes to wait.
    fcntl(pipe.writeEnd, F_SETFL, O_NONBLOCK);
    std::string filler(static_cast<std::size_t>(fcntl(pipe.writeEnd, F_GETPIPE_SZ)) - room, 'f');
    WriteAll(pipe.writeEnd, filler);
    fcntl(pipe.writeEnd, F_SETFL, 0);
    return {pipe, filler};
}

// O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal, which
// would let a Ctrl-C typed at it reach the test. The slave can be opened only after grantpt and
// unlockpt.
Terminal ProgramTest::NewTerminal()
{
    const int master = Keep(posix_openpt(O_RDWR | O_NOCTTY));
    grantpt(master);
    unlockpt(master);
    const int slave = Keep(open(ptsname(master), O_RDWR | O_NOCTTY));
    termios settings{};
    tcgetattr(slave, &settings);
    // With OPOST on, the terminal would put a CR before each LF written; with ECHO on, keys the
    // test types would come back at the master among the program's output.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &settings);
    return {master, slave};
}

int ProgramTest::ListeningSocket(int family)
{
    const int listening = Keep(socket(family, SOCK_STREAM, 0));
    if (family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // In the abstract namespace (sun_path[0] is 0), named for the test's folder.
        const std::string name = folder_ + "-" + std::to_string(listening);
        // Copies at most the space less two bytes: the leading 0 that marks the abstract
        // namespace, and a 0 kept at the end. Since bind is given the full size of the address,
        // the zeros after the name are part of it. The descriptor's number in the name sets apart
        // several sockets of one test.
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        Succeeds(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one and tests that run at once do not
        // collide.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Succeeds(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
    }
    Succeeds(listen(listening, 1), "listen");
    return listening;
}

Output ProgramTest::NewOutput(Out kind)
{
    switch (kind) {
    case Out::null:
        return {kind, Device("/dev/null"), closed};
    case Out::terminal: {
        const Terminal terminal = NewTerminal();
        return {kind, terminal.slave, terminal.master};
    }
    case Out::file: {
        const int file = File();
        return {kind, file, file};
    }
    case Out::pipe: {
        const Pipe pipe = NewPipe();
        return {kind, pipe.writeEnd, pipe.readEnd};
    }
    }
    throw std::invalid_argument("NewOutput: no such kind of output");
}

std::string ProgramTest::Collect(Output& output)
{
    switch (output.kind) {
    case Out::null:
        return {};
    case Out::file:
        return FileContent(output.testEnd);
    case Out::terminal:
    case Out::pipe:
        Close(output.programEnd); // the read then ends where what came ends
        return ReadToEnd(output.testEnd);
    }
    throw std::invalid_argument("Collect: no such kind of output");
}

void ProgramTest::AtEnd(std::function<void()> cleanup) { cleanups_.push_back(std::move(cleanup)); }

Child ProgramTest::Track(Child child)
{
    children_.push_back(child.pid);
    Keep(child.errors);
    return child;
}

Child ProgramTest::StartRun(const Launch& launch,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& start,
                            const std::string& traceLog)
{
    return StartCommand(Command(arguments, start), launch, traceLog);
}

Child ProgramTest::StartCommand(const std::vector<std::string>& command, Launch launch, const std::string& traceLog)
{
    launch.folder = folder_;
    return Track(::SpawnCommand(command, launch, traceLog));
}

#ifdef UNDER_WINE
std::vector<std::string> UnderParent(const std::string& mode, int breaks)
{
    std::vector<std::string> command = wineEnvironment;
    command.insert(command.end(), {WineLoader(), PIPE_PARENT, mode, std::to_string(breaks)});
    return command;
}

bool WindowsProgramIs32Bit()
{
    // The PE header's offset is at 0x3C; its machine field follows "PE\0\0".
    std::ifstream file(PROGRAM, std::ios::binary);
    // Starting from 0, a file that cannot be read gives false. The fields are little-endian in the
    // file and read in the host's byte order, so this holds on a little-endian host.
    std::uint32_t header = 0;
    std::uint16_t machine = 0;
    file.seekg(0x3C);
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    file.seekg(header + 4);
    file.read(reinterpret_cast<char*>(&machine), sizeof machine);
    return machine == 0x014C; // IMAGE_FILE_MACHINE_I386
}
#endif

Ending ProgramTest::WaitFor(const Child& child, const std::function<bool()>& stuck)
{
    const Ending ending = AwaitEnd(child, Patience(), stuck); // closes child.errors
    std::erase(children_, child.pid);
    descriptors_.erase(child.errors);
    return ending;
}

std::string
ProgramTest::Run(const Launch& launch, const std::vector<std::string>& arguments, const std::vector<std::string>& start)
{
    const Ending ending = WaitFor(StartRun(launch, arguments, start));
    // An expectation and not an assertion: the failure is recorded and the status still returned,
    // which a caller can check too.
    EXPECT_EQ("", ending.errors);
    return ending.status;
}

// Sets up input and output that have paths where they can, builds the strace command that injects
// at one of them, runs the program to its end and then reads what it wrote. A run has a single
// FIFO, which serves either as input or as output; used for both, it would feed the program its
// own output.
ProgramTest::Injected ProgramTest::RunInjected(In in, const std::string& text, Out out, const std::string& injection)
{
    // Both ends of the FIFO are open before the run, so that neither open waits.
    const std::string fifo = PathInFolder("fifo-" + std::to_string(++injectedRuns_));
    mkfifo(fifo.c_str(), 0600);
    // Opening the read end without blocking succeeds with no writer there, and the write end then
    // finds its reader. Opened the plain way, the first open would wait for the other end for
    // good.
    const int fifoReader = Keep(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    const int fifoWriter = Keep(open(fifo.c_str(), O_WRONLY));
    // Takes back the non-blocking mode the open needed, unless the test wants the program's input
    // to have it.
    fcntl(fifoReader, F_SETFL, in == In::nonBlockingPipe ? O_NONBLOCK : 0);

    std::string inputPath = "/dev/null";
    int input = Device("/dev/null");
    if (in == In::pipe || in == In::nonBlockingPipe) {
        // Nothing reads the FIFO yet, so text has to fit in a pipe's capacity, or this write
        // blocks before the program is started.
        WriteAll(fifoWriter, text);
        inputPath = fifo;
        input = fifoReader;
    } else if (in == In::file) {
        // A named file and not one from File, which has no name for strace to choose by.
        inputPath = fifo + "-input";
        input = Keep(open(inputPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        WriteAll(input, text);
        lseek(input, 0, SEEK_SET);
    } else if (in == In::directory) {
        inputPath = "/";
        input = Keep(open("/", O_RDONLY | O_DIRECTORY));
    } else if (in == In::streamSocket) {
        const Pipe ends = NewSocketPair(SOCK_STREAM); // its other end kept open
        WriteAll(ends.writeEnd, text);
        inputPath = {}; // no path: the call is chosen by its name alone
        input = ends.readEnd;
    }
    Terminal terminal = NewTerminal();
    std::string outputPath = "/dev/null";
    int output = Device("/dev/null");
    if (out == Out::terminal) {
        outputPath = ptsname(terminal.master);
        output = terminal.slave;
    } else if (out == Out::file) {
        outputPath = fifo + "-output";
        output = Keep(open(outputPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    } else if (out == Out::pipe) {
        outputPath = fifo;
        output = fifoWriter;
    }

    // The call's name is what stands before the first colon: "read:error=EIO:when=2" gives "read"
    // and so the input's path, "write:signal=SIGINT" gives the output's.
    const std::string call = injection.substr(0, injection.find(':'));
    const std::string path = call == "write" ? outputPath : inputPath;
    // -qq and the log sent to /dev/null keep strace's own messages off standard error, which Run
    // expects to be empty. strace ends as the program it traced does, so the status Run returns is
    // the program's.
    std::vector<std::string> injecting = {"strace",
                                          "-qq",
                                          "-o",
                                          "/dev/null",
                                          "-E",
                                          noLeakCheckUnderATracer,
                                          "-e",
                                          "trace=" + call,
                                          "-e",
                                          "inject=" + injection};
    // The path goes in before the last four elements, the two -e options with their values, so no
    // option is parted from its value. It limits the injection to calls on that file; otherwise
    // reads made while the program loads its libraries could be counted as well.
    if (!path.empty()) {
        injecting.insert(injecting.end() - 4, {"-P", path});
    }
    Injected injected{Run({.input = input, .output = output}, {}, injecting), {}};
    if (out == Out::terminal) {
        Close(terminal.slave); // the master then reads what came, and then its end
        injected.written = ReadToEnd(terminal.master);
    } else if (out == Out::file) {
        injected.written = FileContent(output);
    } else if (out == Out::pipe) {
        // The test still holds the write end, so reading to the end of input would last until the
        // timeout.
        injected.written = WhatIsWaiting(fifoReader);
    }
    return injected;
}

void ProgramTest::ExpectInjectedRun(const InjectedRow& row)
{
    if (const std::string whyNot = WhyCallsCannotBeInjected(); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const Injected run = RunInjected(row.in, row.input, row.out, row.injection);
    EXPECT_EQ(row.status, run.status);
    EXPECT_EQ(row.written, run.written);
}

ProgramTest::Preload
ProgramTest::PreloadingBreak(const std::string& call, int at, int breaks, bool afterTheCall, int signal)
{
#ifdef PROGRAM_IS_STATIC
    return {{}, "the program is linked statically: nothing can be preloaded into it"};
#endif
    if (underWine) {
        return {{}, "the program's calls are Wine's own: a break just before one cannot be made to come"};
    }
    // LD_PRELOAD's list is split at spaces and colons, and has no escapes:
    // the library is named by a link in the test's folder.
    const std::string link = PathInFolder("break_before_call.so");
    if (link.find_first_of(" :") != std::string::npos) {
        return {{}, "the test's folder (" + link + ") has a space or a colon, which LD_PRELOAD cannot carry"};
    }
    if (symlink(BREAK_BEFORE_CALL, link.c_str()) != 0) {
        return {{}, "cannot link the break library into the test's folder: " + std::string(std::strerror(errno))};
    }
    return {{"env",
             "LD_PRELOAD=" + link,
             std::string(afterTheCall ? "BREAK_AFTER=" : "BREAK_BEFORE=") + call,
             "BREAK_AT=" + std::to_string(at),
             "BREAKS=" + std::to_string(breaks),
             "BREAK_SIGNAL=" + std::to_string(signal),
             "ASAN_OPTIONS=verify_asan_link_order=0"},
            {}};
}

int ProgramTest::CountIn(const Mount& mounted, const std::string& file)
{
    const int counter = open((mounted.path + "/" + file).c_str(), O_RDONLY);
    const std::string text = FileContent(counter);
    close(counter);
    return std::stoi(text);
}

ProgramTest::Mount ProgramTest::MountWaitingFileSystem(bool underWineToo)
{
    const std::string server = FUSE_SERVER;
    if (server.empty()) {
        return {{}, "the FUSE test server was not built: libfuse3 (libfuse3-dev) was not found when configuring"};
    }
    if (underWine && !underWineToo) {
        return {{}, "under Wine the program's calls are Wine's own"};
    }
    if (geteuid() != 0) {
        return {{}, "mounting a FUSE file system needs root"};
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return {{}, "there is no /dev/fuse to use: " + std::string(std::strerror(errno))};
    }
    const std::string mountPoint = PathInFolder("fuse");
    mkdir(mountPoint.c_str(), 0700);
    const Child child =
        StartCommand({server, mountPoint}, {.input = Device("/dev/null"), .output = Device("/dev/null")});
    AtEnd([mountPoint] {
        umount2(mountPoint.c_str(), MNT_DETACH);
    });
    // Mounted once its files show, or never when the server has ended.
    const std::string file = mountPoint + "/line";
    WaitUntil([&] {
        return access(file.c_str(), F_OK) == 0 || HasEnded(child);
    });
    if (access(file.c_str(), F_OK) != 0) {
        return {{}, "the FUSE file system could not be mounted: " + WaitFor(child).errors};
    }
    return {mountPoint, {}};
}

ProgramTest::Loop ProgramTest::BlockDevice(std::string_view content)
{
    if (underWine) {
        return {closed, "under Wine a device is not passed on to the Windows program as itself"};
    }
    if (geteuid() != 0) {
        return {closed, "attaching a loop device needs root"};
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control == -1) {
        return {closed, "there is no /dev/loop-control to use: " + std::string(std::strerror(errno))};
    }
    // One sector, content first; another test may take the free device
    // first, and then the next free one is tried.
    std::string sector(content);
    // A loop device holds whole sectors of 512 bytes, so a shorter file would give an empty
    // device. Longer content is cut to the first 512 bytes.
    sector.resize(512, '\0');
    const int backing = File(sector);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // This reports a free number without reserving it, so LOOP_SET_FD below can still fail on
        // it.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (device == -1) {
            continue;
        }
        if (ioctl(device, LOOP_SET_FD, backing) == 0) {
            close(control);
            // device is kept open for the cleanup and not given to Keep, because TearDown closes
            // kept descriptors before it runs cleanups, and detaching needs an open one. It is
            // registered before the device is opened again, so the device is detached even if that
            // open fails and Keep throws.
            AtEnd([device] {
                ioctl(device, LOOP_CLR_FD, 0);
                close(device);
            });
            // A second open, without O_CLOEXEC, for the program to inherit.
            return {Keep(open(path.c_str(), O_RDONLY)), {}};
        }
        close(device);
    }
    // Taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    close(control);
    return {closed, "no loop device could be attached: " + why};
}

bool ProgramTest::WaitingForInput(const Child& child)
{
    return underWine ? StillRunningAfterAWhile(child) : WaitUntilBlockedIn(child, {SYS_read});
}

Child ProgramTest::StartAtTerminal(const Terminal& terminal, const std::vector<std::string>& command, int input)
{
    return StartCommand(
        command, {.input = input == closed ? terminal.slave : input, .output = terminal.slave, .ownTerminal = true});
}

// The steps follow the run: the listing has to be read off before the program can be expected to
// sleep in a read, and keys are of use only after that. The result says which step failed.
testing::AssertionResult
ProgramTest::ShowsTheListingAndWaits(const Terminal& terminal, const Child& child, bool readsTheTerminal)
{
    const std::string shown = ReadFromTerminal(terminal.master, ExpectedListing().size());
    if (shown != ExpectedListing()) {
        return testing::AssertionFailure() << "the terminal showed " << testing::PrintToString(shown);
    }
    if (!WaitingForInput(child)) {
        return testing::AssertionFailure() << "the run did not wait for input";
    }
    if (readsTheTerminal && !WaitUntilTerminalTakesKeys(terminal.master)) {
        return testing::AssertionFailure() << "the terminal did not take keys";
    }
    return testing::AssertionSuccess();
}

std::string ProgramTest::ReadFromTerminal(int master, std::size_t count)
{
    std::string text;
    pollfd watched{master, POLLIN, 0};
    // All the text is unrendered again at each turn, because an escape may be split between two
    // reads. Outside Wine a read can bring more than count bytes, and they are returned, so output
    // right after the listing makes a comparison with it fail.
    while (Unrendered(text).size() < count && poll(&watched, 1, static_cast<int>(Patience().count())) > 0) {
        char chunk[512];
        const ssize_t got = read(master, chunk, sizeof chunk);
        // On Linux reading the master fails once the last slave is closed; that counts as the end
        // of the output, like a read of 0 bytes.
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // Wine's console may have begun the escapes that follow the last line.
    return underWine ? Unrendered(text).substr(0, count) : text;
}

bool ProgramTest::WaitUntilTerminalTakesKeys(int master)
{
    // Wine's console takes each character as typed, CR unchanged.
    return !underWine || WaitUntil([&] {
        // A new terminal turns a typed CR into LF (ICRNL), and NewTerminal leaves that on, so
        // finding it off shows that the console has set its mode. A terminal that can no longer be
        // asked ends the wait as well.
        termios settings{};
        return tcgetattr(master, &settings) != 0 || (settings.c_iflag & ICRNL) == 0;
    });
}

std::vector<int> ProgramTest::WriteSizes(const std::string& traceLog)
{
    // strace -ff writes one log a process, as traceLog.PID. The program's
    // writes are those to the descriptor that took the title, in the process
    // that wrote it (under Wine, one of Wine's own descriptors).
    const std::filesystem::path base(traceLog);
    for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
        // Keeps only names that begin with the log's name and a dot: for "trace", "trace.812" is
        // read and "trace2.812" is not.
        if (entry.path().filename().string().rfind(base.filename().string() + ".", 0) != 0) {
            continue;
        }
        std::vector<int> sizes;
        std::string descriptor;
        std::ifstream file(entry.path());
        std::string line;
        while (std::getline(file, line)) {
            // From a line such as write(1, "Program na..., 64) = 64 it keeps write(1, with the
            // comma, so that writes to descriptor 10 do not match. This comes before the check
            // below, so the title's own write is counted too.
            if (descriptor.empty() && line.find(", \"Program na") != std::string::npos) {
                descriptor = line.substr(0, line.find(',') + 1);
            }
            if (!descriptor.empty() && line.rfind(descriptor, 0) == 0) {
                // The result stands after the last "= ", so one within the written text does not
                // mislead: the line above gives 64, and a failed write gives -1.
                sizes.push_back(std::atoi(line.substr(line.rfind("= ") + 2).c_str()));
            }
        }
        // The first log that holds the title settles the answer; when none does, the result is
        // empty.
        if (!descriptor.empty()) {
            return sizes;
        }
    }
    return {};
}
