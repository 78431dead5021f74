// The fixture's terminal: what a pseudo-terminal shows of the program's
// output, and when it waits there (terminal.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "descriptors.h"
#include "process.h"

// Blocks until child is waiting for input: asleep in a read, or under
// Wine, where its calls are Wine's own, in Wine's server wait.
bool WaitingForInput(const Child& child);

// Whether the listing showed at terminal in full and child then waited
// for input, with keys typed at the terminal from now on reaching it:
// under Wine, once its console has taken the terminal, at the program's
// first read from it, when it reads the terminal. A run that ends first
// fails it at once. A test goes on past a failure of it, typing what it
// would and checking the run's end, which then says how the run ended: a
// Windows parent, which waits for the breaks it is told of, ends with the
// program's status once it has had them.
testing::AssertionResult
ShowsTheListingAndWaits(const Terminal& terminal, const Child& child, bool readsTheTerminal = true);

// What a terminal received of the program's output: count bytes of it, or
// what came within as long as a test waits, or before ended() held.
std::string ReadFromTerminal(int master, std::size_t count, const std::function<bool()>& ended = {});

// Blocks until keys typed at the terminal reach the program. Under Wine,
// Wine's console sets the terminal to a mode of its own at the program's
// first read from it; what was typed before is lost. Elsewhere a terminal
// keeps what is typed ahead.
bool WaitUntilTerminalTakesKeys(int master);
