// The console: the output buffer and its two modes, checked statements, the
// stop report, the wait for Enter and the stops. The system calls beneath are
// in system.h.
#include "console.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "system.h"

namespace console {
namespace {

constexpr int breakStatus = 255;
constexpr char ctrlZ = 26;

bool outputIsDevice = false; // each line is written out at its end

std::array<char, 128> buffer{};
std::size_t heldFrom = 0; // buffer[heldFrom, heldTo) is held, not yet written
std::size_t heldTo = 0;

unsigned failure = 0; // error code of the write or read that failed; 0 while none has

std::array<char, 16384> input{}; // what one read of the wait brought

bool StatementFailed() { return failure != 0 || system::BreakCame(); }

// Writes out what the buffer holds. A failure empties it, since nothing is
// retried; a break keeps the rest for the stop.
void WriteOut()
{
    const unsigned code = system::WriteFrom(buffer.data(), heldFrom, heldTo);
    if (code != 0) {
        failure = code;
    }
    if (code != 0 || heldFrom == heldTo) {
        heldFrom = 0;
        heldTo = 0;
    }
}

// Writes the stop report directly, after everything written before it.
void WriteReport(unsigned code, Location where)
{
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    std::array<char, 33> report{};
    std::size_t length = 0;
    const auto append = [&](std::string_view text) {
        for (const char character : text) {
            report[length++] = character;
        }
    };
    const auto appendHex = [&](std::uint16_t value) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            report[length++] = hexDigits[(value >> shift) & 0xFU];
        }
    };
    append("Runtime error ");
    report[length++] = static_cast<char>('0' + code / 100);
    report[length++] = static_cast<char>('0' + code / 10 % 10);
    report[length++] = static_cast<char>('0' + code % 10);
    append(" at ");
    appendHex(where.segment);
    append(":");
    appendHex(where.offset);
    append(".\r\n");

    std::size_t from = 0;
    system::WriteFrom(report.data(), from, length); // nowhere left to report its own failure
}

// Stops the run after a failure or a break. Output still held is written out
// first. A break, whether it stopped the run or came during the stop, ends
// it with 255 and no report; a break after that abandons the write-out.
[[noreturn]] void Stop(Location where)
{
    if (!system::BreakCame()) {
        const unsigned code = failure % 256;
        WriteOut(); // what a failed read left held; its own failure is not reported
        if (!system::BreakCame()) {
            WriteReport(code, where);
        }
        if (!system::BreakCame()) {
            std::exit(static_cast<int>(code));
        }
    }
    // A break stopped the run, or came while the stop above wrote out.
    system::TakeFirstBreak(); // only a second break abandons this write-out
    WriteOut();
    std::exit(breakStatus);
}

// Gives back what was read past the line; a failure to is the wait's.
void GiveBack(std::size_t count)
{
    const unsigned code = system::GiveBack(count);
    if (code != 0) {
        failure = code;
    }
}

// Takes the LF after a CR. Only a character that is already there is looked
// at, so a lone CR (Enter where a terminal or a driving program sends CR)
// ends the line without waiting for more.
void TakeLineFeed()
{
    char character = 0;
    if (system::CharacterWaiting(failure) && system::ReadInput(&character, 1, failure) == 1 && character != '\n') {
        GiveBack(1);
    }
}

bool EndsTheWait(char character) { return character == '\n' || character == '\r' || character == ctrlZ; }

} // namespace

void Start()
{
    system::Start();
    outputIsDevice = system::OutputIsDevice();
}

void Write(std::string_view text)
{
    for (const char character : text) {
        if (StatementFailed()) {
            return;
        }
        buffer[heldTo++] = character;
        if (heldTo == buffer.size()) {
            WriteOut();
        }
    }
}

void WriteLineEnd()
{
    Write("\r\n");
    if (outputIsDevice && !StatementFailed()) {
        WriteOut();
    }
}

void ReadLine()
{
    for (;;) {
        const std::ptrdiff_t got = system::ReadInput(input.data(), input.size(), failure);
        if (got <= 0) {
            return;
        }
        const char* const first = input.data();
        const char* const last = first + got;
        const char* const end = std::find_if(first, last, EndsTheWait);
        if (end == last) {
            continue;
        }
        if (*end == '\r' && end + 1 == last) {
            TakeLineFeed(); // the CR ended what was read: its LF may follow
            return;
        }
        // The line is taken through its end; a Ctrl-Z stays unread, and so
        // does the character after a CR unless it is a LF.
        const char* taken = end + 1;
        if (*end == ctrlZ) {
            taken = end;
        } else if (*end == '\r' && *taken == '\n') {
            ++taken;
        }
        GiveBack(static_cast<std::size_t>(last - taken));
        return;
    }
}

void Flush() { WriteOut(); }

void Check(Location where)
{
    if (StatementFailed()) {
        Stop(where);
    }
}

} // namespace console
