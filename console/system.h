// The system under the console: the few calls that differ between platforms.
// One implementation is built per platform; the console unit holds the rest.
#pragma once

#include <cstddef>

namespace console::system {

// Error code for a file that took fewer characters than it was handed.
inline constexpr unsigned fileTookLess = 101;

// Installs the break handler and looks at standard output. Returns true when
// it is a character device (a terminal, a console, /dev/null, NUL).
bool Start();

// Hands data[from, to) to standard output, waiting while it is not ready, and
// advances from past what was taken. A pipe or terminal that takes part of it
// is handed the rest; a file that takes part of it has failed. Returns the
// error code of a failed write, or 0; a break leaves the rest untaken.
unsigned WriteFrom(const char* data, std::size_t& from, std::size_t to);

// Reads from standard input into data[0, size): a block where the input can
// be repositioned, so that what the caller does not take can be given back,
// and one character from anything else, so that nothing past the caller's
// line is taken. Returns the count read, 0 at the end of input, or -1 when a
// break came or the read failed (its code is then set in failure).
std::ptrdiff_t ReadInput(char* data, std::size_t size, unsigned& failure);

// True when a character can be read from standard input without waiting.
bool CharacterReady();

// Gives the last count characters read back to standard input. Only input
// that can be repositioned takes them back; from a pipe or a terminal they
// are gone.
void GiveBack(std::size_t count);

// True when a keyboard break has come that the run has not stopped for.
bool BreakCame();

// Takes the breaks that have come: the stop for them runs, and only a later
// break cuts it short.
void TakeBreaks();

} // namespace console::system
