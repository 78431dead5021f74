// The program's console: standard output and input under checked statements.
//
// A statement is a run of Write / WriteLineEnd calls, or one ReadLine, and is
// followed by Check. Once a write or read of a statement fails, or a keyboard
// break comes, the rest of the statement does nothing and Check stops the run:
// on a failure it writes out what is held, reports
// "Runtime error NNN at SSSS:OOOO." and exits with the error code modulo 256;
// on a break it writes out what is held and exits with 255.
//
// Output to a character device (a terminal, /dev/null) is handed to the
// system line by line; any other output goes through a 128-character buffer
// written out whenever it is full, and by EndOutput.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// Where a checked statement stands in the program, as the stop report shows it.
struct Location {
    std::uint16_t segment;
    std::uint16_t offset;
};

// Prepares standard output and the keyboard break; call once, first.
void Start();

// Adds text to the current line.
void Write(std::string_view text);

// Ends the current line with CR LF.
void WriteLineEnd();

// Reads standard input up to the end of one line (CR, CR LF or LF) and
// discards it. Ctrl-Z or the end of input also end the wait.
void ReadLine();

// Writes out everything the buffer holds, the last time, and has the
// system report a failed write it held back until a close.
void EndOutput();

// Stops the run if the statement just ended failed or a break came.
void Check(Location where);

} // namespace console
