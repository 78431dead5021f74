// The palindrome test and the short text it works on.
#pragma once

#include <array>
#include <cstdint>

// A text of 0 to 255 single-byte characters with its length. Positions count
// from 1: position p is characters[p - 1].
struct ShortText {
    std::uint8_t length = 0;
    std::array<char, 255> characters{};
};

// True when text reads the same from both ends. Works on its own copy of the
// text and keeps nothing between calls.
bool IsPalindrome(ShortText text);
