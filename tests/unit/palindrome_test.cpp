#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "palindrome.h"

namespace {

ShortText TextOf(std::string_view characters)
{
    ShortText text;
    text.length = static_cast<std::uint8_t>(characters.size());
    characters.copy(text.characters.data(), characters.size());
    return text;
}

} // namespace

TEST(IsPalindrome, ComparesThePairsOfEnds)
{
    const struct {
        const char* text;
        bool palindrome;
    } cases[] = {
        {"", true},
        {"7", true},
        {"11", true},
        {"121", true},
        {"676", true},
        {"1221", true},
        {"698896", true},
        {"10", false},
        {"12", false},
        {"100", false},     // trailing zeros count like any digit
        {"1231", false},    // the inner pair differs
        {"123456", false},  // every pair differs
        {"1a2b3a1", false}, // several pairs, not all
        {"Aa", false},      // exact codes, no folding of case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.palindrome, IsPalindrome(TextOf(c.text))) << '"' << c.text << '"';
    }
}

TEST(IsPalindrome, ReadsNothingPastTheLength)
{
    // Each answer differs from the one for the characters held past the length.
    ShortText text = TextOf("121");
    text.length = 2; // "12", though "121" is held
    EXPECT_FALSE(IsPalindrome(text));
    text = TextOf("121");
    text.characters[3] = '9'; // "121", though "1219" is held
    EXPECT_TRUE(IsPalindrome(text));
}

TEST(IsPalindrome, LongestTextComparesAllPairsButNotItsMiddle)
{
    const std::string same(255, 'a');
    std::string middle = same;
    middle[127] = 'b'; // position 128
    std::string innermostPair = same;
    innermostPair[126] = 'b'; // position 127, compared with 129
    std::string outermostPair = same;
    outermostPair[254] = 'b'; // position 255, compared with 1

    EXPECT_TRUE(IsPalindrome(TextOf(same)));
    EXPECT_TRUE(IsPalindrome(TextOf(middle)));
    EXPECT_FALSE(IsPalindrome(TextOf(innermostPair)));
    EXPECT_FALSE(IsPalindrome(TextOf(outermostPair)));
}
