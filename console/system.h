// The system under the console: the few calls that differ between platforms.
// One implementation is built per platform; the console unit holds the rest.
#pragma once

#include <cstddef>

namespace console::system {

// Error code for output that took fewer characters than it was handed: a
// file that took only part of them, or any output that took none.
inline constexpr unsigned tookLess = 101;

// What a call that moves characters did: how many it moved, and the error
// code of its failure, 0 when it did not fail. A break is not a failure: a
// call it cuts short reports what it had moved by then.
struct Moved {
    std::size_t count = 0;
    unsigned failure = 0;
};

// Installs the break handler and looks at standard input and output.
void Start();

// True when standard output is a character device (a terminal, a console,
// /dev/null, NUL).
bool OutputIsDevice();

// Hands data[0, size) to standard output until all of it is taken, waiting
// while it takes nothing. A pipe or terminal that takes part of it is handed
// the rest; a file that takes part of it has failed. A break leaves the rest
// untaken.
Moved Write(const char* data, std::size_t size);

// Closes the copy of standard output made at the start. A file system that
// reports a failed write only when a descriptor of the file is closed (NFS,
// FUSE) reports it then, while standard output stays open for the report.
// Moves nothing; a failure is the failed write's.
Moved FinishOutput();

// Reads from standard input into data[0, size): a block where the input can
// be repositioned, so that what the caller does not take can be given back,
// a whole packet where the input comes in packets, and one character from
// anything else, so that nothing past the caller's line is taken. Moves 0
// characters at the end of input, and when a break came before the read.
Moved Read(char* data, std::size_t size);

// Takes the next character of standard input if it is already there and is
// wanted, without waiting for one. Where the input cannot be looked into
// without taking (a pipe, a terminal), a character that is there is taken
// whatever it is; input in packets is not looked into, since a read would
// take the next packet whole. Moves 1 when wanted was taken.
Moved TakeIfNext(char wanted);

// Gives the last count characters read back to standard input. Only input
// that can be repositioned takes them back; from a pipe or a terminal they
// are gone, and nothing is moved.
Moved GiveBack(std::size_t count);

// True when a keyboard break has come that the run has not taken.
bool BreakCame();

// Takes the first break, so that only a second one cuts short what follows:
// the stop's write-out. A second that has come already does at once.
void TakeFirstBreak();

} // namespace console::system
