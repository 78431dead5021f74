// The fixture's core: the test's folder, the program's command and its
// runs, and what every test ends with. Its parts: descriptors.cpp,
// faults.cpp, file_systems.cpp, terminal.cpp and wine.cpp.
#include "program_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/syscall.h>
#include <sys/wait.h>

std::vector<std::string> Command(const std::vector<std::string>& arguments, const std::vector<std::string>& start)
{
    // What comes before the start, and after it: under Wine, the prefix and
    // Wine's loader (wine.cpp); under emulation, the emulator.
#ifdef UNDER_WINE
    std::vector<std::string> command = WineEnvironment();
    const std::vector<std::string> launcher = {WineLoader()};
#else
    std::vector<std::string> command;
    const std::vector<std::string>& launcher = Emulator();
#endif
    command.insert(command.end(), start.begin(), start.end());
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.emplace_back(Path("program"));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

const Calls& ProgramCalls()
{
#ifdef UNDER_WINE
    static const Calls calls =
        WindowsProgramIs32Bit() ? Calls{3, 4} : Calls{SYS_read, SYS_write}; // i386's, and this system's
#else
    static const Calls calls{SYS_read, SYS_write};
#endif
    return calls;
}

std::string Status(const std::string& posix, const std::string& wine) { return underWine ? wine : posix; }

std::string CodeOf(const std::string& status)
{
    std::string code = status.substr(status.rfind(' ') + 1);
    return std::string(3 - std::min<std::size_t>(code.size(), 3), '0') + code;
}

const std::string& ExpectedListing()
{
    static const std::string listing = [] {
        std::ifstream file(Path("listing"), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return listing;
}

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

std::string ListingPart(Listed listed)
{
    const std::string& listing = ExpectedListing();
    switch (listed) {
    case Listed::nothing:
        return {};
    case Listed::title:
        return listing.substr(0, listing.find('\n') + 1);
    case Listed::bufferful:
        return listing.substr(0, 128);
    case Listed::whole:
        break;
    }
    return listing;
}

std::string Report(const std::string& code, const std::string& location)
{
    return "Runtime error " + code + " at " + location + ".\r\n";
}

std::string NoCallsUnderEmulation()
{
    return "the program runs under its emulator (" + Emulator().front() +
           "), whose system calls are what a tracer sees";
}

std::string WhySystemCallsDoNotShow(const char* whyNotUnderWine)
{
    if (underEmulation) {
        return NoCallsUnderEmulation();
    }
    if (underWine && whyNotUnderWine != nullptr) {
        return whyNotUnderWine;
    }
    if (!underWine && !SystemCallsShow()) {
        return "/proc/PID/syscall cannot be read here, and the test waits for the program to sleep in a call";
    }
    return {};
}

void ProgramTest::SetUp()
{
    // A write to a pipe whose reader, the program, has gone fails; it does
    // not end the test. Children are started with SIGPIPE as it is by default.
    signal(SIGPIPE, SIG_IGN);
    folder_ = testing::TempDir() + "palsquares-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder_.data())) << "cannot make the test's folder";
}

void ProgramTest::TearDown()
{
    for (const pid_t child : children_) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (const int descriptor : descriptors_) {
        close(descriptor);
    }
    for (auto cleanup = cleanups_.rbegin(); cleanup != cleanups_.rend(); ++cleanup) {
        (*cleanup)();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string ProgramTest::PathInFolder(const std::string& name) const { return folder_ + "/" + name; }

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

Ending ProgramTest::WaitFor(const Child& child, const std::function<bool()>& stuck)
{
    const Ending ending = AwaitEnd(child, Patience(), stuck); // closes child.errors
    std::erase(children_, child.pid);
    descriptors_.erase(child.errors);
    return ending;
}

std::string ProgramTest::RunWithoutErrors(const Launch& launch,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& start)
{
    const Ending ending = WaitFor(StartRun(launch, arguments, start));
    EXPECT_EQ("", ending.errors);
    return ending.status;
}
