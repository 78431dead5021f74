// The system under the console on POSIX systems.
//
// SIGINT stays blocked except while the program waits in ppoll for standard
// input or output to be ready, or looks for a pending break between reads of
// input that is always ready. A break can only land there: it makes ppoll
// return, and the code after it looks at the flag the handler set. So no break
// is lost between a look at the flag and a wait that would block, and no read
// or write is cut short by one.
//
// A read never waits with SIGINT blocked: a file, or input opened
// non-blocking, is read at once; anything else only as far as ppoll and
// FIONREAD have said it holds characters.
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace console::system {
namespace {

constexpr int output = STDOUT_FILENO;
constexpr int input = STDIN_FILENO;

bool outputIsFile = false; // a regular file: a short write is a failure

bool inputRepositions = false; // a file or a block device: read in blocks, give back what is not taken
bool inputWaitsFirst = false;  // a blocking pipe, terminal, socket or other device: poll before reading
// Input that waits first: the reads that can be made now without waiting.
// Input read first: the reads left before the next look for a break.
std::size_t readableNow = 0;

// Reads of input that is always ready between two looks for a break. At
// the fastest a read takes a fraction of a microsecond, so a break is
// taken within milliseconds; the look costs one call per this many.
constexpr std::size_t readsBetweenLooks = 4096;

volatile std::sig_atomic_t breakCame = 0;
sigset_t waitingMask; // the signal mask while waiting: lets a break in

extern "C" void OnBreak(int /*signal*/) { breakCame = 1; }

// Lets in a break that is pending, and says whether one has come. A ppoll
// that finds its descriptor ready returns at once, leaving a pending break
// blocked; one that watches nothing and does not wait takes it.
bool BreakLetIn()
{
    constexpr timespec now{0, 0};
    ppoll(nullptr, 0, &now, &waitingMask);
    return breakCame != 0;
}

// Waits until descriptor is ready for events, or until timeout has passed
// when one is given, letting a break in meanwhile. True when it is ready and
// no break has come.
bool AwaitReady(int descriptor, short events, const timespec* timeout)
{
    pollfd watched{descriptor, events, 0};
    for (;;) {
        if (breakCame != 0) {
            return false;
        }
        const int ready = ppoll(&watched, 1, timeout, &waitingMask);
        if (ready > 0) {
            return !BreakLetIn();
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return true; // the read or write that follows meets the fault and reports it
        }
    }
}

// How many characters a blocking input that is ready holds: at least 1 (its
// end, or a count it cannot tell), at most readsBetweenLooks.
std::size_t CharactersWaiting()
{
    int waiting = 0;
    if (ioctl(input, FIONREAD, &waiting) != 0 || waiting < 1) {
        return 1;
    }
    return std::min(static_cast<std::size_t>(waiting), readsBetweenLooks);
}

// The error code of a write that took fewer characters than it was handed:
// taken of them, or -1 with errno set.
unsigned WriteErrorCode(ssize_t taken)
{
    if (taken >= 0 || (outputIsFile && (errno == ENOSPC || errno == EDQUOT))) {
        return fileTookLess;
    }
    return static_cast<unsigned>(errno);
}

// Makes sure that the next read of input will not wait with breaks blocked:
// input that waits first is waited for, and other input is looked at for a
// break now and then. False when a break came.
bool ReadWillNotWait()
{
    if (readableNow > 0) {
        return true;
    }
    if (inputWaitsFirst) {
        if (!AwaitReady(input, POLLIN, nullptr)) {
            return false;
        }
        readableNow = CharactersWaiting();
        return true;
    }
    if (BreakLetIn()) {
        return false;
    }
    readableNow = inputRepositions ? 1 : readsBetweenLooks;
    return true;
}

} // namespace

bool Start()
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

    struct stat inputStatus {};
    if (fstat(input, &inputStatus) == 0) {
        inputRepositions = S_ISREG(inputStatus.st_mode) || S_ISBLK(inputStatus.st_mode);
        const int flags = fcntl(input, F_GETFL);
        inputWaitsFirst = !inputRepositions && flags != -1 && (flags & O_NONBLOCK) == 0;
    }

    struct stat status {};
    if (fstat(output, &status) != 0) {
        return false;
    }
    outputIsFile = S_ISREG(status.st_mode);
    return S_ISCHR(status.st_mode);
}

unsigned WriteFrom(const char* data, std::size_t& from, std::size_t to)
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

std::ptrdiff_t ReadInput(char* data, std::size_t size, unsigned& failure)
{
    for (;;) {
        if (!ReadWillNotWait()) {
            return -1;
        }
        const ssize_t got = read(input, data, inputRepositions ? size : 1);
        if (got > 0) {
            --readableNow;
            return got;
        }
        readableNow = 0;
        if (got == 0) {
            return 0;
        }
        if (errno == EAGAIN) { // non-blocking input that holds nothing yet
            if (!AwaitReady(input, POLLIN, nullptr)) {
                return -1;
            }
            readableNow = readsBetweenLooks;
        } else if (errno != EINTR) {
            failure = static_cast<unsigned>(errno);
            return -1;
        }
    }
}

bool CharacterReady()
{
    constexpr timespec now{0, 0};
    return (inputWaitsFirst && readableNow > 0) || AwaitReady(input, POLLIN, &now);
}

void GiveBack(std::size_t count)
{
    if (inputRepositions && count > 0) {
        lseek(input, -static_cast<off_t>(count), SEEK_CUR);
    }
}

bool BreakCame() { return breakCame != 0; }

void TakeBreaks() { breakCame = 0; }

} // namespace console::system
