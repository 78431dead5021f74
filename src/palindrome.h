// The palindrome check and the short text it works on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// A text of 0 to 255 single-byte characters with its length. Positions count
// from 1: position p is characters[p - 1].
struct ShortText {
    std::uint8_t length = 0;
    std::array<char, 255> characters;

    ShortText() = default;

    // A copy takes the length, then that many characters: the capacity past
    // the length holds nothing and is not copied.
    ShortText(const ShortText& other) : length(other.length)
    {
        std::copy_n(other.characters.begin(), length, characters.begin());
    }

    ShortText& operator=(const ShortText& other)
    {
        if (this != &other) {
            length = other.length;
            std::copy_n(other.characters.begin(), length, characters.begin());
        }
        return *this;
    }
};

// True when text reads the same from both ends. Works on its own copy of the
// text and keeps nothing between calls.
bool IsPalindrome(ShortText text);
