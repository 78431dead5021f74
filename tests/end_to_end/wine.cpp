// The fixture's Wine: the environment and loader that run a Windows
// program, the Windows parent of the tests' own, and what shows the
// program waiting.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "program_fixture.h"

const std::vector<std::string>& WineEnvironment()
{
    static const std::vector<std::string> environment = {
        "setarch", "-R", "env", "WINEPREFIX=" + Path("wine-prefix"), "WINEDEBUG=-all"};
    return environment;
}

const std::string& WineLoader()
{
    static const std::string& loader =
        WindowsProgramIs32Bit() && !Path("wine32").empty() ? Path("wine32") : Path("wine");
    return loader;
}

std::vector<std::string> UnderParent(const std::string& mode, int breaks)
{
    std::vector<std::string> command = WineEnvironment();
    command.insert(command.end(), {WineLoader(), Path("pipe-parent"), mode, std::to_string(breaks)});
    return command;
}

bool WaitsInWine(const Child& child)
{
    bool waits = false;
    WaitUntil([&] {
        waits = AsleepReading(child, ProgramCalls().read, 16);
        return waits || !Runs(child);
    });
    return waits;
}

Child ProgramUnder(const Child& parent)
{
    const pid_t session = getsid(parent.pid);
    if (session < 0 || session == getsid(0)) {
        return {}; // not a session of its own, which other runs may share
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue; // not a process
        }
        // /proc/PID/stat: PID (NAME) STATE PPID PGRP SESSION ... It is read
        // through the stream, which takes a failed read (a process that
        // ended while the test looked: ESRCH) as no line; the buffer's own
        // iterator would throw.
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const std::size_t open = stat.find(" (");
        const std::size_t close = stat.rfind(") ");
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream after(stat.substr(close + 2));
        std::string state;
        pid_t parentOf = 0;
        pid_t group = 0;
        pid_t itsSession = 0;
        after >> state >> parentOf >> group >> itsSession;
        if (stat.substr(open + 2, close - open - 2) == "palsquares.exe" && itsSession == session) {
            return {.pid = std::stoi(stat.substr(0, open))};
        }
    }
    return {};
}

bool WindowsProgramIs32Bit()
{
    // The PE header's offset is at 0x3C; its machine field follows "PE\0\0".
    std::ifstream file(Path("program"), std::ios::binary);
    std::uint32_t header = 0;
    std::uint16_t machine = 0;
    file.seekg(0x3C);
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    file.seekg(header + 4);
    file.read(reinterpret_cast<char*>(&machine), sizeof machine);
    return machine == 0x014C; // IMAGE_FILE_MACHINE_I386
}
