// The fixture's Wine: the environment and loader that run a Windows
// program, and the Windows parent of the tests' own.
#ifdef UNDER_WINE
#include <cstdint>
#include <fstream>

#include "program_fixture.h"

const std::vector<std::string>& WineEnvironment()
{
    static const std::vector<std::string> environment = {"env", "WINEPREFIX=" + Path("wine-prefix"), "WINEDEBUG=-all"};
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
#endif
