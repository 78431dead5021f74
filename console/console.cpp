// The console: the 128-byte output buffer, checked statements, the stop
// report and the wait for Enter, over the calls in system.h.
#include "console.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "system.h"
#include "wait_end.h"

namespace console {
namespace {

constexpr int breakStatus = 255;

bool outputIsDevice = false; // each line is written out at its end

std::array<char, 128> buffer{};
std::size_t heldFrom = 0; // buffer[heldFrom, heldTo) is held, not yet written
std::size_t heldTo = 0;

unsigned failure = 0; // error code of the write or read that failed; 0 while none has

std::array<char, 16384> input{}; // what one read of the wait brought

// A failure or a break cuts the statement short.
bool Stopping() { return failure != 0 || system::BreakCame(); }

void RecordFailure(unsigned code)
{
    if (code != 0) {
        failure = code;
    }
}

// Writes out what the buffer holds. A failure empties it, since nothing is
// retried; a break keeps the rest for the stop.
void WriteOut()
{
    const system::IoResult written = system::Write(buffer.data() + heldFrom, heldTo - heldFrom);
    RecordFailure(written.error);
    heldFrom += written.count;
    if (written.error != 0 || heldFrom == heldTo) {
        heldFrom = 0;
        heldTo = 0;
    }
}

// Writes count digits of value in base into field, the last digit last.
void FillDigits(char* field, std::size_t count, unsigned value, unsigned base)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    for (std::size_t at = count; at > 0; --at) {
        field[at - 1] = digits[value % base];
        value /= base;
    }
}

// Writes the stop report directly, after everything written before it: its
// fixed form with the code and the location filled in.
void WriteReport(unsigned code, Location where)
{
    constexpr std::string_view form = "Runtime error 000 at 0000:0000.\r\n";
    constexpr std::size_t codeAt = form.find("000");
    constexpr std::size_t segmentAt = form.find(" at ") + 4;
    constexpr std::size_t offsetAt = form.find(':') + 1;
    std::array<char, form.size()> report{};
    std::copy(form.begin(), form.end(), report.begin());
    FillDigits(&report[codeAt], 3, code, 10);
    FillDigits(&report[segmentAt], 4, where.segment, 16);
    FillDigits(&report[offsetAt], 4, where.offset, 16);
    system::Write(report.data(), report.size()); // nowhere left to report its own failure
}

// Exits after a failure or a break, first writing out what the buffer
// holds. After a failure the report follows, and the status is its code. A
// break, at the stop or before it, makes the status 255 with no report;
// the write-out is then made again for what the break left, and a second
// break cuts that short (system.h says what a break does).
[[noreturn]] void Stop(Location where)
{
    int status = breakStatus;
    if (!system::BreakCame()) {
        status = static_cast<int>(failure % 256);
        WriteOut(); // what a failed read left held; its own failure is not reported
        WriteReport(static_cast<unsigned>(status), where);
    }
    if (system::BreakCame()) {
        status = breakStatus;
        system::TakeBreak();
        WriteOut();
    }
    system::Exit(status);
}

// After a CR that ended what was read: the LF of a CR LF is taken if it has
// arrived, and any other character is left for the next reader, put back
// where looking took it and the input allows. Returns the error code.
unsigned TakeIfLineFeed()
{
    system::Next next = system::LookAtNext();
    if (next.result.error != 0 || next.result.count == 0) {
        return next.result.error;
    }
    if (next.byte == '\n' && !next.taken) {
        return system::Read(&next.byte, 1).error;
    }
    if (next.byte != '\n' && next.taken) {
        return system::GiveBack(1).error;
    }
    return 0;
}

} // namespace

void Start()
{
    system::Start();
    outputIsDevice = system::OutputIsDevice();
}

void Write(std::string_view text)
{
    for (const char character : text) {
        if (Stopping()) {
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
    if (outputIsDevice && !Stopping()) {
        WriteOut();
    }
}

void ReadLine()
{
    for (;;) {
        const system::IoResult read = system::Read(input.data(), input.size());
        RecordFailure(read.error);
        if (read.count == 0) {
            return; // the end of input, a failure or a break
        }
        const char* const first = input.data();
        const char* const last = first + read.count;
        const char* const end = std::find_if(first, last, EndsWait);
        if (end == last) {
            continue;
        }
        // A CR that ended what was read takes its LF only if it is already
        // there, so that a lone CR (Enter where a terminal or a driving
        // program sends CR) ends the line without waiting for more.
        if (*end == '\r' && end + 1 == last) {
            RecordFailure(TakeIfLineFeed());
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
        RecordFailure(system::GiveBack(static_cast<std::size_t>(last - taken)).error);
        return;
    }
}

void EndOutput()
{
    WriteOut();
    if (!Stopping()) {
        RecordFailure(system::CloseOutput().error);
    }
}

void Check(Location where)
{
    if (Stopping()) {
        Stop(where);
    }
}

} // namespace console
