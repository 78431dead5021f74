// Lists the numbers from 1 to 1000 whose squares read the same from both
// ends in decimal, then waits for Enter.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console.h"
#include "palindrome.h"

namespace {

constexpr std::string_view title = "Program na zistenie palindromu mocniny cisla pre cisla 1 az 1000";
constexpr std::string_view separator = " - ";
constexpr std::int32_t firstNumber = 1;
constexpr std::int32_t lastNumber = 1000;
constexpr std::ptrdiff_t numberWidth = 4;

// Where each checked statement stands, as the stop report shows it.
constexpr console::Location titleLine{0x0000, 0x0010};
constexpr console::Location resultLine{0x0000, 0x0020};
constexpr console::Location waitForEnter{0x0000, 0x0030};
constexpr console::Location lastWriteOut{0x0000, 0x0040};

std::int32_t number = 0;
std::int32_t square = 0;
ShortText squareText;

void SetDecimalText(ShortText& text, std::int32_t value)
{
    char* const first = text.characters.data();
    const auto result = std::to_chars(first, first + text.characters.size(), value);
    text.length = static_cast<std::uint8_t>(result.ptr - first);
}

// Writes value in decimal, right-aligned in a field of width characters.
void WriteRightAligned(std::int32_t value, std::ptrdiff_t width)
{
    std::array<char, 11> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const std::ptrdiff_t length = result.ptr - digits.data();
    for (std::ptrdiff_t filled = length; filled < width; ++filled) {
        console::Write(" ");
    }
    console::Write({digits.data(), static_cast<std::size_t>(length)});
}

} // namespace

int main()
{
    console::Start();

    console::Write(title);
    console::WriteLineEnd();
    console::Check(titleLine);

    for (number = firstNumber; number <= lastNumber; ++number) {
        square = number * number;
        SetDecimalText(squareText, square);
        if (IsPalindrome(squareText)) {
            WriteRightAligned(number, numberWidth);
            console::Write(separator);
            console::Write({squareText.characters.data(), squareText.length});
            console::WriteLineEnd();
            console::Check(resultLine);
        }
    }

    console::ReadLine();
    console::Check(waitForEnter);

    // The last characters of a file go out here; losing them is a failure too.
    console::EndOutput();
    console::Check(lastWriteOut);
    return 0;
}
