// The system under the console: the few calls that differ between platforms.
// One implementation is built per platform (system_posix.cpp,
// system_win32.cpp), each with its own detail; the console unit holds the
// rest. A descriptor here is a file descriptor, or on Windows a handle.
//
// Breaks, the same on both: the handler counts them, up to two. From the
// first, a read or write under way returns with what it had moved, and one
// about to begin is not made (each system's file says how), so the
// console's Check stops the run. The stop takes that break (TakeFirstBreak)
// and writes out what is held, standard output put back first where the
// break closed it; a second break cuts that write-out short, whatever
// output it goes to, and the run ends with 255 either way.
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

// Installs the break handler and looks at standard input and output: what
// kind of file each is (fstat, GetFileType), and whether input can be
// repositioned (lseek, a disk file's SetFilePointerEx).
void Start();

// True when standard output is a character device (a terminal, a console,
// /dev/null, NUL).
bool OutputIsDevice();

// Hands data[0, size) to standard output (write, WriteFile) until all of it
// is taken, waiting while it takes nothing. A pipe or terminal that takes
// part of it is handed the rest; a file that takes part of it has failed.
// A break leaves the rest untaken.
Moved Write(const char* data, std::size_t size);

// Has the system report a failed write that it holds back until a file is
// closed, as NFS and FUSE do with a full disk or a quota: on POSIX, closes
// a copy of standard output, while standard output, and the copy that puts
// it back after a break, stay open for the report. Moves nothing.
Moved FinishOutput();

// Reads from standard input into data[0, size) (read, ReadFile), taking
// nothing past the caller's line where nothing could be given back: a block
// from input that can be repositioned, a whole packet from a datagram or
// packet socket (one read takes one packet, however little it asks for), as
// far as the line's end from a pipe that can be looked into (PeekNamedPipe),
// and one character from anything else. Moves 0 characters at the end of
// input, and when a break came before the read.
Moved Read(char* data, std::size_t size);

// Takes the next character of standard input if it is already there and is
// wanted, without waiting for one. A stream socket (recv with MSG_PEEK) and
// a Windows pipe (PeekNamedPipe) are looked into without taking; input
// that can be repositioned is read and given back; other input that cannot
// be looked into (a POSIX pipe, a terminal) has a character that is there
// taken whatever it is; packets are not looked into, since a read would
// take the next one whole. Moves 1 when wanted was taken.
Moved TakeIfNext(char wanted);

// Gives the last count characters read back to standard input, by moving
// its offset back (lseek, SetFilePointerEx). Only input that can be
// repositioned takes them back; from a pipe or a terminal they are gone,
// and nothing is moved.
Moved GiveBack(std::size_t count);

// True when a keyboard break (SIGINT; Ctrl-C or Ctrl-Break on Windows) has
// come that the run has not taken.
bool BreakCame();

// Takes the first break, so that only a second one cuts short what follows:
// the stop's write-out. A second that has come already does at once.
void TakeFirstBreak();

} // namespace console::system
