// The system under the console on POSIX systems.
//
// SIGINT stays blocked except while the program waits in ppoll for standard
// input or output to be ready. A break can only land there: it makes ppoll
// return, and the code after it looks at the flag the handler set. So no break
// is lost between a look at the flag and a wait that would block, and no read
// or write is cut short by one.
#include "system.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace console::system {
namespace {

constexpr int output = STDOUT_FILENO;
constexpr int input = STDIN_FILENO;

bool outputIsFile = false; // a regular file: a short write is a failure

volatile std::sig_atomic_t breakCame = 0;
sigset_t waitingMask; // the signal mask while waiting: lets a break in

extern "C" void OnBreak(int /*signal*/) { breakCame = 1; }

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
unsigned WriteErrorCode(ssize_t taken)
{
    if (taken >= 0 || (outputIsFile && (errno == ENOSPC || errno == EDQUOT))) {
        return fileTookLess;
    }
    return static_cast<unsigned>(errno);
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

int ReadCharacter(char& character, unsigned& failure)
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
            failure = static_cast<unsigned>(errno);
            return -1;
        }
    }
}

bool CharacterReady()
{
    constexpr timespec now{0, 0};
    return AwaitReady(input, POLLIN, &now);
}

void PutBack() { lseek(input, -1, SEEK_CUR); }

bool BreakCame() { return breakCame != 0; }

void TakeBreaks() { breakCame = 0; }

} // namespace console::system
