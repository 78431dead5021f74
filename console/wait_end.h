// The bytes that end the wait: the console's, and the Windows layer's, which
// reads a pipe only as far as the first of them.
#pragma once

namespace console {

inline constexpr char ctrlZ = 26;

// CR and LF end the line and are taken with it; Ctrl-Z ends the wait and
// stays unread.
constexpr bool EndsWait(char character) { return character == '\r' || character == '\n' || character == ctrlZ; }

} // namespace console
