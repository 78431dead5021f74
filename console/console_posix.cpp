// The console on POSIX systems.
//
// SIGINT stays blocked except while the program waits in ppoll for standard
// input or output to be ready. A break can only land there: it makes ppoll
// return, and the code after it looks at the flag the handler set. So no break
// is lost between a look at the flag and a wait that would block, and no read
// or write is cut short by one.
#include "console.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace console {
namespace {

constexpr int output = STDOUT_FILENO;
constexpr int input = STDIN_FILENO;

constexpr int fileTookLess = 101; // error code: a file took fewer characters than it was handed
constexpr int breakStatus = 255;
constexpr char ctrlZ = 26;

bool outputIsDevice = false; // a character device: each line is written out at its end
bool outputIsFile = false;   // a regular file: a short write is a failure

std::array<char, 128> buffer{};
std::size_t heldFrom = 0; // buffer[heldFrom, heldTo) is held, not yet written
std::size_t heldTo = 0;

int failure = 0; // error code of the write or read that failed; 0 while none has

volatile std::sig_atomic_t breakCame = 0;
sigset_t waitingMask; // the signal mask while waiting: lets a break in

extern "C" void OnBreak(int /*signal*/) { breakCame = 1; }

bool StatementFailed() { return failure != 0 || breakCame != 0; }

// Waits until descriptor is ready for events, or until timeout has passed
// when one is given, letting a break in meanwhile. True when it is ready.
bool AwaitReady(int descriptor, short events, const timespec* timeout)
{
    pollfd watched{descriptor, events, 0};
    for (;;) {
        if (breakCame != 0) {
            return false;
        }
        const int ready = ppoll(&watched, 1, timeout, &waitingMask);
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return true; // the read or write that follows meets the fault and reports it
        }
    }
}

// The error code of a write that took fewer characters than it was handed:
// taken of them, or -1 with errno set.
int WriteErrorCode(ssize_t taken)
{
    if (taken >= 0 || (outputIsFile && (errno == ENOSPC || errno == EDQUOT))) {
        return fileTookLess;
    }
    return errno;
}

// Hands data[from, to) to standard output and advances from past what was
// taken. A pipe or terminal that takes part of it is handed the rest; a file
// that takes part of it has failed. Returns the error code of a failed write,
// or 0; a break while waiting leaves the rest untaken.
int WriteFrom(const char* data, std::size_t& from, std::size_t to)
{
    while (from < to) {
        if (!AwaitReady(output, POLLOUT, nullptr)) {
            return 0;
        }
        const ssize_t taken = write(output, data + from, to - from);
        if (taken < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // A write that takes nothing would never finish: it has failed too.
        if (taken <= 0 || (outputIsFile && static_cast<std::size_t>(taken) < to - from)) {
            return WriteErrorCode(taken);
        }
        from += static_cast<std::size_t>(taken);
    }
    return 0;
}

// Writes out what the buffer holds. A failure empties it, since nothing is
// retried; a break keeps the rest for the stop.
void WriteOut()
{
    const int code = WriteFrom(buffer.data(), heldFrom, heldTo);
    if (code != 0) {
        failure = code;
    }
    if (code != 0 || heldFrom == heldTo) {
        heldFrom = 0;
        heldTo = 0;
    }
}

// Writes the stop report directly, after everything written before it.
void WriteReport(int code, Location where)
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
    WriteFrom(report.data(), from, length); // nowhere left to report its own failure
}

[[noreturn]] void StopAfterBreak()
{
    breakCame = 0; // a second break abandons this write-out
    WriteOut();
    std::exit(breakStatus);
}

[[noreturn]] void StopAfterFailure(Location where)
{
    const int code = failure % 256;
    WriteOut(); // what a failed read left held; its own failure is not reported
    WriteReport(code, where);
    std::exit(code);
}

// Reads one character: 1 when read, 0 at the end of input, -1 when the read
// failed or a break came.
int ReadCharacter(char& character)
{
    for (;;) {
        if (!AwaitReady(input, POLLIN, nullptr)) {
            return -1;
        }
        const ssize_t got = read(input, &character, 1);
        if (got >= 0) {
            return static_cast<int>(got);
        }
        if (errno != EINTR && errno != EAGAIN) {
            failure = errno;
            return -1;
        }
    }
}

// Gives the character just read back to standard input. Only input that can
// be repositioned takes it back; from a pipe or a terminal it is gone.
void PutBack() { lseek(input, -1, SEEK_CUR); }

// Takes the LF after a CR. Only a character that is already there is looked
// at, so a lone CR (Enter where a terminal or a driving program sends CR)
// ends the line without waiting for more.
void TakeLineFeed()
{
    constexpr timespec now{0, 0};
    char character = 0;
    if (AwaitReady(input, POLLIN, &now) && ReadCharacter(character) == 1 && character != '\n') {
        PutBack();
    }
}

} // namespace

void Start()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr); // a reader gone: the write fails with EPIPE
    sigaction(SIGXFSZ, &ignore, nullptr); // past the file-size limit: it fails with EFBIG

    sigset_t breakOnly;
    sigemptyset(&breakOnly);
    sigaddset(&breakOnly, SIGINT);
    sigprocmask(SIG_BLOCK, &breakOnly, &waitingMask);
    sigdelset(&waitingMask, SIGINT);

    // A break ignored on entry, as in a shell's background job, stays ignored.
    struct sigaction previous {};
    sigaction(SIGINT, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
        struct sigaction onBreak {};
        onBreak.sa_handler = OnBreak;
        sigemptyset(&onBreak.sa_mask);
        sigaction(SIGINT, &onBreak, nullptr);
    }

    struct stat status {};
    if (fstat(output, &status) == 0) {
        outputIsDevice = S_ISCHR(status.st_mode);
        outputIsFile = S_ISREG(status.st_mode);
    }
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
    char character = 0;
    while (ReadCharacter(character) == 1) {
        if (character == '\n') {
            return;
        }
        if (character == ctrlZ) {
            PutBack();
            return;
        }
        if (character == '\r') {
            TakeLineFeed();
            return;
        }
    }
}

void Flush() { WriteOut(); }

void Check(Location where)
{
    if (breakCame != 0) {
        StopAfterBreak();
    }
    if (failure != 0) {
        StopAfterFailure(where);
    }
}

} // namespace console
