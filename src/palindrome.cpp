#include "palindrome.h"

namespace {

char CharacterAt(const ShortText& text, std::int16_t position)
{
    return text.characters[static_cast<std::size_t>(position - 1)];
}

} // namespace

bool IsPalindrome(ShortText text) // NOLINT(performance-unnecessary-value-param)
{
    // Every pair is compared, even after a difference; the middle character
    // of an odd length has no partner and is never compared.
    const std::int16_t length = text.length;
    const auto half = static_cast<std::int16_t>(length / 2);
    bool flag = true;
    for (std::int16_t i = 1; i <= half; ++i) {
        if (CharacterAt(text, static_cast<std::int16_t>(length - i + 1)) != CharacterAt(text, i)) {
            flag = false;
        }
    }
    return flag;
}
