// The characters that end the wait's line, for the console and for a system
// layer that reads as far as a line's end.
#pragma once

namespace console {

inline constexpr char ctrlZ = 26;

// CR and LF end the line and are taken with it; Ctrl-Z ends the wait and
// stays unread.
constexpr bool EndsTheWait(char character) { return character == '\r' || character == '\n' || character == ctrlZ; }

} // namespace console
