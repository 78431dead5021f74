// The system under the console on POSIX systems.
//
// Every read and write is made directly, and what it returns is what the
// console sees: nothing is predicted from readiness. A break (SIGINT) is never
// blocked, and its handler restarts no call, so a read or write that waits
// when a break comes returns at once. A call about to begin when the break
// comes would still wait: for that moment the handler closes the standard
// descriptor the call is about to use, so that the call fails at once and the
// break is seen after it. Copies kept from the start put standard output back
// for the stop's write-out, and give input back.
#include "system.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace console::system {
namespace {

constexpr int input = STDIN_FILENO;
constexpr int output = STDOUT_FILENO;

// Copies of standard input and output made at the start, or -1 where none
// could be made. Only a descriptor with a copy is closed by a break.
int inputCopy = -1;
int outputCopy = -1;

bool outputIsDevice = false;   // a character device: written line by line
bool outputIsFile = false;     // a regular file: a short write is a failure
bool inputRepositions = false; // lseek works on it: read in blocks, give back what is not taken
bool inputIsPackets = false;   // each read takes a whole packet, however little it asks for

// Breaks that have come, counted up to 2, and those the run has taken.
volatile std::sig_atomic_t breaksCome = 0;
std::sig_atomic_t breaksTaken = 0;
volatile std::sig_atomic_t closeOnBreak = -1; // the descriptor of the call about to begin or under way

extern "C" void OnBreak(int /*signal*/)
{
    if (breaksCome < 2) {
        breaksCome = breaksCome + 1;
    }
    if (closeOnBreak != -1) {
        const int savedErrno = errno;
        close(closeOnBreak);
        errno = savedErrno;
    }
}

// Makes call, a read, write or poll on descriptor, unless a break has come.
// From here on a break makes the call return at once, even one that comes
// before the call begins, by closing descriptor when it has a copy. Returns
// what the call returned, or -1 when a break came before it.
template <typename Call> auto BreakableCall(int descriptor, int copy, Call call) -> decltype(call())
{
    closeOnBreak = copy != -1 ? descriptor : -1;
    decltype(call()) result = -1;
    if (!BreakCame()) {
        result = call();
    }
    closeOnBreak = -1;
    return result;
}

// Waits until descriptor, opened non-blocking, is ready for events, or a
// break comes. Returns the error code of a poll that failed, or 0.
unsigned AwaitReady(int descriptor, int copy, short events)
{
    pollfd watched{descriptor, events, 0};
    const int ready = BreakableCall(descriptor, copy, [&] {
        return poll(&watched, 1, -1);
    });
    return ready < 0 && !BreakCame() && errno != EINTR ? static_cast<unsigned>(errno) : 0;
}

// A copy of a standard descriptor, above the standard three, or -1 when it
// is closed or no descriptor is free.
int CopyOf(int standard) { return fcntl(standard, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

// Whether each read of standard input takes a whole packet: a socket of any
// type but a stream. (A pipe whose writer writes packets cannot be told from
// its reading end.)
bool InputComesInPackets()
{
    int type = SOCK_STREAM;
    socklen_t length = sizeof type;
    return getsockopt(input, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type != SOCK_STREAM;
}

// The error code of a write that failed with errno set.
unsigned WriteErrorCode()
{
    if (outputIsFile && (errno == ENOSPC || errno == EDQUOT)) {
        return tookLess;
    }
    return static_cast<unsigned>(errno);
}

} // namespace

void Start()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr); // a reader gone: the write fails with EPIPE
    sigaction(SIGXFSZ, &ignore, nullptr); // past the file-size limit: it fails with EFBIG

    // A break ignored on entry, as in a shell's background job, stays
    // ignored. One blocked on entry is let in: the run stops for it.
    struct sigaction previous {};
    sigaction(SIGINT, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
        struct sigaction onBreak {};
        onBreak.sa_handler = OnBreak; // no SA_RESTART: a waiting call returns
        sigemptyset(&onBreak.sa_mask);
        sigaction(SIGINT, &onBreak, nullptr);
        sigset_t breakOnly;
        sigemptyset(&breakOnly);
        sigaddset(&breakOnly, SIGINT);
        sigprocmask(SIG_UNBLOCK, &breakOnly, nullptr);
    }

    inputCopy = CopyOf(input);
    outputCopy = CopyOf(output);

    struct stat status {};
    if (fstat(input, &status) == 0) {
        inputRepositions = (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) && lseek(input, 0, SEEK_CUR) != -1;
        inputIsPackets = S_ISSOCK(status.st_mode) && InputComesInPackets();
    }
    if (fstat(output, &status) == 0) {
        outputIsFile = S_ISREG(status.st_mode);
        outputIsDevice = S_ISCHR(status.st_mode);
    }
}

bool OutputIsDevice() { return outputIsDevice; }

unsigned WriteFrom(const char* data, std::size_t& from, std::size_t to)
{
    while (from < to) {
        const ssize_t taken = BreakableCall(output, outputCopy, [&] {
            return write(output, data + from, to - from);
        });
        if (taken > 0) {
            from += static_cast<std::size_t>(taken);
            if (outputIsFile && from < to) {
                return tookLess;
            }
            continue;
        }
        if (BreakCame()) {
            return 0;
        }
        if (taken == 0) {
            return tookLess; // a write that takes nothing would never finish
        }
        if (errno == EAGAIN) { // output opened non-blocking, and full
            const unsigned code = AwaitReady(output, outputCopy, POLLOUT);
            if (code != 0) {
                return code;
            }
        } else if (errno != EINTR) {
            return WriteErrorCode();
        }
    }
    return 0;
}

std::ptrdiff_t ReadInput(char* data, std::size_t size, unsigned& failure)
{
    const std::size_t wanted = inputRepositions || inputIsPackets ? size : 1;
    for (;;) {
        const ssize_t got = BreakableCall(input, inputCopy, [&] {
            return read(input, data, wanted);
        });
        if (got >= 0) {
            return got; // what came with a break is still the caller's to look at
        }
        if (BreakCame()) {
            return -1;
        }
        if (errno == EAGAIN) { // input opened non-blocking, and empty
            failure = AwaitReady(input, inputCopy, POLLIN);
            if (failure != 0) {
                return -1;
            }
        } else if (errno != EINTR) {
            failure = static_cast<unsigned>(errno);
            return -1;
        }
    }
}

bool CharacterWaiting(unsigned& failure)
{
    if (inputIsPackets) {
        return false;
    }
    pollfd watched{input, POLLIN, 0};
    const int ready = poll(&watched, 1, 0);
    if (ready < 0 && errno != EINTR) {
        failure = static_cast<unsigned>(errno);
    }
    return ready > 0;
}

unsigned GiveBack(std::size_t count)
{
    if (!inputRepositions || count == 0) {
        return 0;
    }
    // Through the copy where there is one, since a break may have closed
    // standard input after the read.
    if (lseek(inputCopy != -1 ? inputCopy : input, -static_cast<off_t>(count), SEEK_CUR) == -1) {
        return static_cast<unsigned>(errno);
    }
    return 0;
}

bool BreakCame() { return breaksCome != breaksTaken; }

void TakeFirstBreak()
{
    breaksTaken = 1;
    if (outputCopy != -1) {
        dup2(outputCopy, output); // the break may have closed standard output
    }
}

} // namespace console::system
