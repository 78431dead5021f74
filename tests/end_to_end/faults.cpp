// The fixture's faults: failures and breaks that strace injects at a chosen
// call or a preloaded library raises just before one, and the writes strace
// counts.
#include "program_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

std::string WhyCallsCannotBeInjected()
{
    if (underWine) {
        return "the failure or break comes at one of the program's system calls, which under Wine are Wine's own";
    }
    if (underEmulation) {
        return NoCallsUnderEmulation();
    }
    if (!HaveStrace()) {
        return "strace is not installed; it makes a failure or a break come at a chosen call";
    }
    return {};
}

ProgramTest::Injected ProgramTest::RunInjected(Kind in, const std::string& text, Kind out, const std::string& injection)
{
    Channel input = Make(in, Side::input, text);
    Channel output = Make(out, Side::output);
    const std::string call = injection.substr(0, injection.find(':'));
    const std::string path = call == "write" ? output.path : input.path; // none: the call is chosen by its name alone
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
    if (!path.empty()) {
        injecting.insert(injecting.end() - 4, {"-P", path});
    }
    Injected injected{RunWithoutErrors({.input = input.program, .output = output.program}, {}, injecting), {}};
    injected.written = Collect(output);
    return injected;
}

void ProgramTest::ExpectInjectedRun(const InjectedRow& row)
{
    if (const std::string whyNot = WhyCallsCannotBeInjected(); !whyNot.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const Injected run = RunInjected(row.in, row.input, row.out, row.injection);
    EXPECT_EQ(row.status, run.status);
    EXPECT_EQ(ListingPart(row.listed) + row.report, run.written);
}

ProgramTest::Preload
ProgramTest::PreloadingBreak(const std::string& call, int at, int breaks, bool afterTheCall, int signal)
{
    if (programIsStatic) {
        return {{}, "the program is linked statically: nothing can be preloaded into it"};
    }
    if (underWine) {
        return {{}, "the program's calls are Wine's own: a break just before one cannot be made to come"};
    }
    // LD_PRELOAD's list is split at spaces and colons, and has no escapes:
    // the library is named by a link in the test's folder.
    const std::string link = PathInFolder("break_before_call.so");
    if (link.find_first_of(" :") != std::string::npos) {
        return {{}, "the test's folder (" + link + ") has a space or a colon, which LD_PRELOAD cannot carry"};
    }
    if (symlink(Path("break-before-call").c_str(), link.c_str()) != 0) {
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

std::vector<int> WriteSizes(const std::string& traceLog)
{
    // strace -ff writes one log a process, as traceLog.PID. The program's
    // writes are those to the descriptor that took the title, in the process
    // that wrote it (under Wine, one of Wine's own descriptors).
    const std::filesystem::path base(traceLog);
    for (const auto& entry : std::filesystem::directory_iterator(base.parent_path())) {
        if (entry.path().filename().string().rfind(base.filename().string() + ".", 0) != 0) {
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
