// The system under the console: the few calls that differ between platforms.
// One implementation is built per platform; the console unit holds the rest.
#pragma once

#include <cstddef>

namespace console::system {

// Error code for output that took fewer characters than it was handed: a
// file that took only part of them, or any output that took none.
inline constexpr unsigned tookLess = 101;

// Installs the break handler and looks at standard input and output.
void Start();

// True when standard output is a character device (a terminal, a console,
// /dev/null, NUL).
bool OutputIsDevice();

// Hands data[from, to) to standard output, waiting while it takes nothing,
// and advances from past what was taken. A pipe or terminal that takes part
// of it is handed the rest; a file that takes part of it has failed. Returns
// the error code of a failed write, or 0; a break leaves the rest untaken.
unsigned WriteFrom(const char* data, std::size_t& from, std::size_t to);

// Reads from standard input into data[0, size): a block where the input can
// be repositioned, so that what the caller does not take can be given back,
// a whole packet where the input comes in packets, and one character from
// anything else, so that nothing past the caller's line is taken. Returns the
// count read, 0 at the end of input, or -1 when a break came or the read
// failed (its code is then set in failure).
std::ptrdiff_t ReadInput(char* data, std::size_t size, unsigned& failure);

// True when one character can be read from standard input without waiting
// and without taking more than it. Input in packets has none: a read would
// take the next packet whole. A look that fails sets its code in failure.
bool CharacterWaiting(unsigned& failure);

// Gives the last count characters read back to standard input. Only input
// that can be repositioned takes them back; from a pipe or a terminal they
// are gone. Returns the error code of a give-back that failed, or 0.
unsigned GiveBack(std::size_t count);

// True when a keyboard break has come that the run has not taken.
bool BreakCame();

// Takes the first break, so that only a second one cuts short what follows:
// the stop's write-out. A second that has come already does at once.
void TakeFirstBreak();

} // namespace console::system
