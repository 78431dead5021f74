// The calls under the console that differ between POSIX and Windows, one
// file each (system_posix.cpp, system_win32.cpp). A descriptor here is a
// file descriptor, or on Windows a handle.
//
// A break is a keyboard break (SIGINT; Ctrl-C or Ctrl-Break on Windows),
// or an end that the system asks for: a hang-up or a termination (SIGHUP,
// SIGTERM; on Windows the console's close, a logoff, a shutdown). A break
// makes a read or write that is blocked, or about to begin, return at once
// with what it had transferred, and BreakCame() is then true. The console
// then stops: it calls TakeBreak() and writes out what its buffer holds,
// which a second break cuts short. With output to a full pipe that nobody
// reads, the first ^C ends the blocked write, the stop's write-out blocks in
// turn, and a second ^C ends it: exit status 255 either way. After an end
// the system asked for, Exit ends the program as that end does (by the
// signal on POSIX), not with 255. Each system's file says how it carries
// this out.
#pragma once

#include <cstddef>

namespace console::system {

// The error code of output that took fewer bytes than it was handed: a
// regular file that is full (ENOSPC, EDQUOT, ERROR_DISK_FULL), or a write
// that returned 0.
inline constexpr unsigned tookLess = 101;

// What a read or write did: the bytes it transferred, and its error code
// (errno, GetLastError()), 0 for none. A call that a break cuts short has
// error 0 and the bytes transferred before it.
struct IoResult {
    std::size_t count = 0;
    unsigned error = 0;
};

// Installs the break handler, and looks at what standard input and output
// are. Called once, first.
void Start();

// True when standard output is a character device: a terminal, /dev/null,
// a console, NUL.
bool OutputIsDevice();

// Writes data[0, size) to standard output, repeating the write after a
// partial one to a pipe or terminal, and waiting in poll while an
// O_NONBLOCK descriptor is full. A partial write to a regular file is error 101.
IoResult Write(const char* data, std::size_t size);

// Closes a copy of standard output, so that an error that NFS or FUSE holds
// back until close (EDQUOT, EIO) is reported. Standard output stays open
// for the stop report.
IoResult CloseOutput();

// Reads from standard input into data[0, size), never taking a byte past
// the first line end that could not be given back: a block from a regular
// file or block device, one datagram, a pipe as far as its first line end
// where it can be looked into (PeekNamedPipe), and one byte from a terminal
// or a POSIX pipe. count 0 is the end of input, or a break.
IoResult Read(char* data, std::size_t size);

// The next byte of standard input: result.count 1 when there is one. Where
// the input can be looked into (a stream socket, a pipe PeekNamedPipe sees
// into) it is looked at without waiting and stays unread. Elsewhere looking
// takes it (taken), and GiveBack puts it back where the input allows: on
// POSIX only a byte that has arrived is taken, poll saying so, and a file's
// next byte always has; on Windows a file or a console in line mode is read,
// and a pipe that cannot be looked into (a Unix pipe under Wine) is read too,
// which waits for its next byte. A datagram or packet socket is not looked
// at: a read would take its whole next packet.
struct Next {
    IoResult result;
    char byte = 0;
    bool taken = false;
};
Next LookAtNext();

// Moves standard input's offset back by count bytes (lseek,
// SetFilePointerEx), so that the next reader of a file starts after the
// line. On a pipe or a terminal they are gone, and count 0 is returned.
IoResult GiveBack(std::size_t count);

// True when a break has arrived that the console has not taken.
bool BreakCame();

// Readies the stop's write-out after a break: takes the first break, and
// puts standard output back where the break closed it, so that only a
// second break cuts the write-out short. A second break that has arrived
// already keeps BreakCame() true.
void TakeBreak();

// Ends the program with status, once no break's handling is still running;
// after a taken break that was an end the system asked for, as that end does.
[[noreturn]] void Exit(int status);

} // namespace console::system
