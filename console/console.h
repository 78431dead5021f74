// Standard output and input for the listing, under checked statements.
//
// A statement is a run of Write and WriteLineEnd calls, or one ReadLine,
// and Check follows it. After a failed write or read, or a keyboard break,
// the statement's remaining calls do nothing, and Check exits: after a
// failure with the report "Runtime error NNN at SSSS:OOOO." and status
// NNN, the error code modulo 256 (`palsquares > /dev/full` exits 28,
// ENOSPC, at the title line); after a break with 255 and no report, or,
// after a hang-up or a termination, as that end does (system.h). Either
// way what the buffer holds is written out first.
//
// Output to a character device is written at each line end; other output
// in blocks of 128 bytes, and the rest at EndOutput.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// A statement's place in the report: the SSSS:OOOO it prints.
struct Location {
    std::uint16_t segment;
    std::uint16_t offset;
};

// Installs the break handler. Called once, first.
void Start();

void Write(std::string_view text);

// Writes CR LF.
void WriteLineEnd();

// Reads standard input through the end of one line (CR, CR LF or LF): a
// Ctrl-Z, which stays unread, or the end of input also ends it. What
// follows the line is left for the next reader where the input allows.
void ReadLine();

// Writes out the buffer and closes a copy of standard output, so that an
// error a file system holds back until close (EDQUOT on NFS) is reported.
void EndOutput();

// Exits, as above, if the statement failed or a break arrived.
void Check(Location where);

} // namespace console
