/* The floor: what no implementation of the listing can beat. It computes
   nothing and writes the finished listing in the writes the program makes
   into a file, 128 bytes, then the rest after reading one character. */
#include <unistd.h>

static const char listing[] =
    "Program na zistenie palindromu mocniny cisla pre cisla 1 az 1000\r\n"
    "   1 - 1\r\n"
    "   2 - 4\r\n"
    "   3 - 9\r\n"
    "  11 - 121\r\n"
    "  22 - 484\r\n"
    "  26 - 676\r\n"
    " 101 - 10201\r\n"
    " 111 - 12321\r\n"
    " 121 - 14641\r\n"
    " 202 - 40804\r\n"
    " 212 - 44944\r\n"
    " 264 - 69696\r\n"
    " 307 - 94249\r\n"
    " 836 - 698896\r\n";

int main(void)
{
    char c;
    const ssize_t rest = (ssize_t)sizeof listing - 1 - 128;
    if (write(1, listing, 128) != 128) {
        return 1;
    }
    if (read(0, &c, 1) < 0) {
        return 1;
    }
    if (write(1, listing + 128, (size_t)rest) != rest) {
        return 1;
    }
    return 0;
}
