// The fixture's Wine: the environment and loader that run a Windows
// program, the Windows parent of the tests' own, and what shows the
// program waiting (wine.cpp, built only into the tests under Wine).
#pragma once

#include <string>
#include <vector>

#include "process.h"

// What comes before a command under Wine: the address space laid out
// without randomness, in which every process of Wine's can start (see
// WINE.md), the prefix, and Wine quiet unless the command says otherwise.
const std::vector<std::string>& WineEnvironment();

// The loader that runs the Windows program: for a 32-bit one the 32-bit
// loader, where there is one, since wine64 would run it under a wrapper
// process (start.exe) that shares its terminal and standard error and
// takes the signals sent to the command.
const std::string& WineLoader();

// The command that runs the program under a Windows parent of the project's
// own, which gives it standard input or output made the Windows way (see
// windows_pipe_parent.cpp for the modes), where the test types breaks
// Ctrl-Cs at its console.
std::vector<std::string> UnderParent(const std::string& mode, int breaks = 0);

// Waits until the Windows program (child, or one under a Windows parent)
// waits for an event, asleep in Wine's server wait (a read of its 16-byte
// wake-up; the server's replies, which every call of Wine's reads, are 64),
// or has ended. Returns whether it waits.
bool WaitsInWine(const Child& child);

// The Windows program in the session of parent, a run at a terminal of its
// own: the program itself, or the one a Windows parent has started, which
// Wine starts apart, a child of no process of the test's. Its pid is -1
// where there is none.
Child ProgramUnder(const Child& parent);

// True when the Windows program is a 32-bit one (PE32), which Wine runs
// through its WoW64 layer.
bool WindowsProgramIs32Bit();
