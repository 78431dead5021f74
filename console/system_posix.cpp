// The system under the console on POSIX systems.
//
// Every read and write is made directly, and what it returns is what the
// console sees: nothing is predicted from readiness. A break (SIGINT) is never
// blocked, and its handler restarts no call, so a read or write that waits
// when a break comes returns at once. A call about to begin when the break
// comes would still wait: for that moment the handler closes the standard
// descriptor the call is about to use, so that the call fails at once and the
// break is seen after it.
//
// Standard input is closed so unless what a read takes past the line must
// be given back through it: a file that can be repositioned is given back
// to through a copy of it made at the start, so even such a file, which may
// wait (on a network or FUSE file system), is closable while the copy is
// there; without one, it stays open, and a break that comes just before
// its read is seen when the read returns. Standard output is closed so when
// a copy of it, made at the start, can put it back for the stop's
// write-out; without a copy, a break that comes just before a write is seen
// when the write returns. The copies go above the standard three, or into
// standard error's slot when it is closed, since nothing is written there.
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

int outputCopy = -1; // a copy of standard output made at the start, or -1
int inputCopy = -1;  // a copy of input that can be repositioned, to give back through, or -1

bool outputIsDevice = false;      // a character device: written line by line
bool outputIsFile = false;        // a regular file: a short write is a failure
bool inputRepositions = false;    // lseek works on it: read in blocks, give back what is not taken
bool inputIsPackets = false;      // each read takes a whole packet, however little it asks for
bool inputIsStreamSocket = false; // can be looked into without taking

// Breaks that have come, counted up to 2, and those the run has taken.
volatile std::sig_atomic_t breaksCome = 0;
std::sig_atomic_t breaksTaken = 0;
volatile std::sig_atomic_t closeOnBreak = -1; // the descriptor of the call about to begin or under way
volatile std::sig_atomic_t outputClosed = 0;  // a break closed standard output

extern "C" void OnBreak(int /*signal*/)
{
    if (breaksCome < 2) {
        breaksCome = breaksCome + 1;
    }
    if (closeOnBreak != -1) {
        const int savedErrno = errno;
        close(closeOnBreak);
        errno = savedErrno;
        if (closeOnBreak == output) {
            outputClosed = 1;
        }
    }
}

// Input is closable unless it is given back to through itself; output only
// when its copy can put it back.
bool Closable(int descriptor) { return descriptor == input ? !inputRepositions || inputCopy != -1 : outputCopy != -1; }

// Makes call, a read, write or poll on descriptor, unless a break has come.
// From here on a break makes the call return at once, even one that comes
// before the call begins, by closing descriptor when closable. Returns what
// the call returned, or -1 when a break came before it.
template <typename Call> auto BreakableCall(int descriptor, Call call) -> decltype(call())
{
    closeOnBreak = Closable(descriptor) ? descriptor : -1;
    decltype(call()) result = -1;
    if (!BreakCame()) {
        result = call();
    }
    closeOnBreak = -1;
    return result;
}

// A copy of descriptor that stands in for no standard descriptor: above the
// three, or where standard error is closed, in its slot. -1 when no
// descriptor is free.
int CopyOf(int descriptor)
{
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy == -1 && fcntl(STDERR_FILENO, F_GETFD) == -1) {
        return fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO);
    }
    return copy;
}

// Waits until descriptor, opened non-blocking, is ready for events, or a
// break comes. Returns the error code of a poll that failed, or 0.
unsigned AwaitReady(int descriptor, short events)
{
    pollfd watched{descriptor, events, 0};
    const int ready = BreakableCall(descriptor, [&] {
        return poll(&watched, 1, -1);
    });
    return ready < 0 && !BreakCame() && errno != EINTR ? static_cast<unsigned>(errno) : 0;
}

// The type of the socket standard input is, or -1 when it is no socket.
int InputSocketType()
{
    int type = -1;
    socklen_t length = sizeof type;
    return getsockopt(input, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : -1;
}

// The code of a write's failure, code as the system gave it, or 0: a file
// that is full or over its quota took less than it was handed.
unsigned WriteFailure(unsigned code) { return outputIsFile && (code == ENOSPC || code == EDQUOT) ? tookLess : code; }

bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// What a read or write on descriptor that returned -1 calls for: 0 to make
// it again (a break came, which the caller sees, a signal cut it short, or
// descriptor, opened non-blocking, is ready for events now), or the error
// code of its failure.
unsigned AfterFailedCall(int descriptor, short events)
{
    if (BreakCame() || errno == EINTR) {
        return 0;
    }
    return WouldBlock(errno) ? AwaitReady(descriptor, events) : static_cast<unsigned>(errno);
}

// Puts standard output back from its copy, after a break closed it during
// an earlier call. Returns the error code of a failure, or 0.
unsigned RestoreOutput()
{
    if (outputClosed == 0) {
        return 0;
    }
    outputClosed = 0;
    return dup2(outputCopy, output) == -1 ? static_cast<unsigned>(errno) : 0;
}

// One character of standard input, taken whatever it is, when one is there:
// input that can be repositioned always has its next character or its end
// there; anything else has one when poll says so.
Moved TakeWaitingCharacter(char& character)
{
    if (!inputRepositions) {
        pollfd watched{input, POLLIN, 0};
        const int ready = poll(&watched, 1, 0);
        if (ready < 0 && errno != EINTR) {
            return {0, static_cast<unsigned>(errno)};
        }
        if (ready <= 0) {
            return {};
        }
    }
    return Read(&character, 1);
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
    // ignored. One blocked on entry is let in: the run stops for it. Where
    // the handler cannot be installed, nothing changes, and a break ends the
    // program as the system ends any program.
    struct sigaction previous {};
    sigaction(SIGINT, nullptr, &previous);
    struct sigaction onBreak {};
    onBreak.sa_handler = OnBreak; // no SA_RESTART: a waiting call returns
    sigemptyset(&onBreak.sa_mask);
    if (previous.sa_handler != SIG_IGN && sigaction(SIGINT, &onBreak, nullptr) == 0) {
        sigset_t breakOnly;
        sigemptyset(&breakOnly);
        sigaddset(&breakOnly, SIGINT);
        sigprocmask(SIG_UNBLOCK, &breakOnly, nullptr);
    }

    outputCopy = CopyOf(output);

    struct stat status {};
    if (fstat(input, &status) == 0) {
        inputRepositions = (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) && lseek(input, 0, SEEK_CUR) != -1;
        if (inputRepositions) {
            inputCopy = CopyOf(input);
        }
        if (S_ISSOCK(status.st_mode)) {
            const int type = InputSocketType();
            inputIsStreamSocket = type == SOCK_STREAM;
            inputIsPackets = type != SOCK_STREAM && type != -1;
        }
    }
    if (fstat(output, &status) == 0) {
        outputIsFile = S_ISREG(status.st_mode);
        outputIsDevice = S_ISCHR(status.st_mode);
    }
}

bool OutputIsDevice() { return outputIsDevice; }

Moved Write(const char* data, std::size_t size)
{
    Moved moved{0, RestoreOutput()};
    while (moved.count < size && moved.failure == 0 && !BreakCame()) {
        const ssize_t taken = BreakableCall(output, [&] {
            return write(output, data + moved.count, size - moved.count);
        });
        if (taken > 0) {
            moved.count += static_cast<std::size_t>(taken);
        }
        // A file that took part has failed; a write that took nothing would never finish.
        if (taken == 0 || (taken > 0 && outputIsFile && moved.count < size)) {
            moved.failure = tookLess;
        } else if (taken < 0) {
            moved.failure = WriteFailure(AfterFailedCall(output, POLLOUT));
        }
    }
    return moved;
}

Moved FinishOutput()
{
    // A copy made to be closed, so that the copy that puts output back stays
    // for a stop after it. Where no descriptor is free for one, that copy is
    // closed instead, and made again in the slot it leaves.
    int closed = CopyOf(output);
    const bool ownCopy = closed != -1;
    if (!ownCopy) {
        closed = outputCopy;
        outputCopy = -1;
    }
    if (closed == -1) {
        return {}; // no copy at all: what the file system holds back is not seen
    }
    const unsigned failure = close(closed) != 0 && errno != EINTR ? WriteFailure(static_cast<unsigned>(errno)) : 0;
    if (!ownCopy) {
        outputCopy = CopyOf(output);
    }
    return {0, failure};
}

Moved Read(char* data, std::size_t size)
{
    const std::size_t wanted = inputRepositions || inputIsPackets ? size : 1;
    Moved moved;
    ssize_t got = -1;
    while (got < 0 && moved.failure == 0 && !BreakCame()) {
        got = BreakableCall(input, [&] {
            return read(input, data, wanted);
        });
        if (got < 0) {
            moved.failure = AfterFailedCall(input, POLLIN);
        }
    }
    moved.count = got > 0 ? static_cast<std::size_t>(got) : 0; // what came with a break is still the caller's
    return moved;
}

Moved TakeIfNext(char wanted)
{
    if (inputIsPackets) {
        return {};
    }
    char next = 0;
    if (inputIsStreamSocket) { // looked at where it stays, then taken if wanted
        const ssize_t got = recv(input, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && !WouldBlock(errno) && errno != EINTR) {
            return {0, static_cast<unsigned>(errno)};
        }
        return got == 1 && next == wanted ? Read(&next, 1) : Moved{};
    }
    const Moved looked = TakeWaitingCharacter(next);
    if (looked.count == 1 && next != wanted) {
        return {0, GiveBack(1).failure};
    }
    return looked;
}

Moved GiveBack(std::size_t count)
{
    if (!inputRepositions || count == 0) {
        return {};
    }
    // The copy shares the offset, and stays open when a break closes input.
    if (lseek(inputCopy != -1 ? inputCopy : input, -static_cast<off_t>(count), SEEK_CUR) == -1) {
        return {0, static_cast<unsigned>(errno)};
    }
    return {count, 0};
}

bool BreakCame() { return breaksCome != breaksTaken; }

void TakeFirstBreak() { breaksTaken = 1; }

} // namespace console::system
