// The system under the console on POSIX; system.h gives the break's
// contract, and this is how POSIX carries it out.
//
// A hang-up (SIGHUP) and a termination (SIGTERM) are breaks too: the same
// handler takes all three, and only the exit differs, which ends by the
// first one's signal where it was not SIGINT.
//
// Every read and write is made, and its result is what the console sees:
// nothing is predicted from poll. The three signals are never blocked
// outside their handler and it is installed without SA_RESTART, so a
// blocked read or write returns EINTR. A break that arrives after the
// console's last look for one and before the call begins would still block
// (`palsquares < fifo` at ^C): for that moment the handler closes the
// call's standard descriptor, so that the call fails with EBADF at once.
//
// A descriptor is closed so only where nothing after the break needs it:
// standard output where a copy made at start puts it back for the stop's
// write-out; standard input where it is no file to give back to, or where
// a copy of it is there to give back through (an lseek on the copy moves
// the shared offset). Without a copy (no descriptor free), such a break is
// seen when the call returns. The copies sit above descriptor 2, or in 2's
// slot when standard error is closed, since nothing is written there.
#include "system.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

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

int outputCopy = -1; // puts standard output back after a break closed it; -1 if none
int inputCopy = -1;  // a regular file's or block device's copy, for GiveBack; -1 if none

bool outputIsDevice = false;      // S_ISCHR: written line by line
bool outputIsFile = false;        // S_ISREG: a partial write is error 101
bool inputRepositions = false;    // lseek works: read in blocks, the bytes past the line given back
bool inputIsPackets = false;      // a datagram or seqpacket socket: one read takes one whole packet
bool inputIsStreamSocket = false; // recv(MSG_PEEK) looks without reading

// The signals that stop the run as a break.
constexpr std::array<int, 3> breakSignals{SIGINT, SIGHUP, SIGTERM};

// Breaks arrived, counted up to 2, and breaks the console has taken.
volatile std::sig_atomic_t breaksArrived = 0;
volatile std::sig_atomic_t firstSignal = 0; // the signal of the first break
std::sig_atomic_t breaksTaken = 0;
volatile std::sig_atomic_t closeOnBreak = -1; // the descriptor of the call under way, or -1
volatile std::sig_atomic_t outputClosed = 0;  // the handler closed standard output

extern "C" void OnBreak(int signal)
{
    if (breaksArrived == 0) {
        firstSignal = signal;
    }
    if (breaksArrived < 2) {
        breaksArrived = breaksArrived + 1;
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

// Whether the handler may close descriptor: see the top of this file.
bool Closable(int descriptor) { return descriptor == input ? !inputRepositions || inputCopy != -1 : outputCopy != -1; }

// Makes call (a read, write or poll on descriptor) unless a break has
// arrived, with descriptor marked for the handler to close. Returns what
// call returned, or -1 when a break arrived first.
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

} // namespace

bool BreakCame() { return breaksArrived != breaksTaken; }

void TakeBreak()
{
    breaksTaken = 1;
    // Nothing is marked for closing here, so a second break cannot undo this.
    if (outputClosed != 0) {
        outputClosed = 0;
        dup2(outputCopy, output); // where it fails, the write-out fails, unreported as after any break
    }
}

// The break is handled on the main thread: nothing else can be running. A
// stop for a hang-up or a termination ends by that signal, as the process
// that sent it expects (a shell sees 129 or 143).
void Exit(int status)
{
    if (breaksTaken != 0 && firstSignal != SIGINT) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(firstSignal, &fallback, nullptr);
        static_cast<void>(raise(firstSignal)); // where it could not end the program, the exit below does
    }
    std::exit(status);
}

namespace {

// A close-on-exec copy of descriptor above 2, or in 2's slot when standard
// error is closed; -1 when no descriptor is free (RLIMIT_NOFILE).
int CopyOf(int descriptor)
{
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy == -1 && fcntl(STDERR_FILENO, F_GETFD) == -1) {
        return fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO);
    }
    return copy;
}

// Blocks in poll until descriptor, which is non-blocking (O_NONBLOCK set by
// whoever opened it), is ready for events, or a break arrives. Returns
// poll's error code, or 0.
unsigned AwaitReady(int descriptor, short events)
{
    pollfd watched{descriptor, events, 0};
    const int ready = BreakableCall(descriptor, [&] {
        return poll(&watched, 1, -1);
    });
    return ready < 0 && !BreakCame() && errno != EINTR ? static_cast<unsigned>(errno) : 0;
}

// SO_TYPE of standard input, or -1 when it is no socket.
int InputSocketType()
{
    int type = -1;
    socklen_t length = sizeof type;
    return getsockopt(input, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : -1;
}

// A write's error code: ENOSPC and EDQUOT on a regular file are 101, a
// file that took less than it was handed.
unsigned WriteError(unsigned code) { return outputIsFile && (code == ENOSPC || code == EDQUOT) ? tookLess : code; }

bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// After a read or write on descriptor returned -1: 0 to make it again (a
// break arrived, which the caller's loop sees; EINTR; or EAGAIN, and poll
// says it is ready now), or its error code.
unsigned AfterFailedCall(int descriptor, short events)
{
    if (BreakCame() || errno == EINTR) {
        return 0;
    }
    return WouldBlock(errno) ? AwaitReady(descriptor, events) : static_cast<unsigned>(errno);
}

// Reads one byte of standard input, whatever it is, if one is there without
// waiting: a file always has its next byte or its end; anything else has
// one when poll says so.
IoResult TakeWaitingByte(char& byte)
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
    return Read(&byte, 1);
}

} // namespace

void Start()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr); // a reader gone: the write fails with EPIPE
    sigaction(SIGXFSZ, &ignore, nullptr); // past RLIMIT_FSIZE: it fails with EFBIG

    // A signal ignored on entry (SIGINT in `palsquares &` in a shell without
    // job control, SIGHUP under nohup) stays ignored; blocked on entry, it is
    // unblocked. Where sigaction fails, the signal keeps its default action
    // and ends the program. The handler blocks all three, so that it never
    // runs inside itself.
    struct sigaction onBreak {};
    onBreak.sa_handler = OnBreak; // no SA_RESTART: a blocked call returns EINTR
    sigemptyset(&onBreak.sa_mask);
    for (const int signal : breakSignals) {
        sigaddset(&onBreak.sa_mask, signal);
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : breakSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN && sigaction(signal, &onBreak, nullptr) == 0) {
            sigaddset(&handled, signal);
        }
    }
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);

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

IoResult Write(const char* data, std::size_t size)
{
    IoResult done;
    while (done.count < size && done.error == 0 && !BreakCame()) {
        const ssize_t taken = BreakableCall(output, [&] {
            return write(output, data + done.count, size - done.count);
        });
        if (taken > 0) {
            done.count += static_cast<std::size_t>(taken);
        }
        // A regular file that took part is full; a write that returns 0 would repeat forever.
        if (taken == 0 || (taken > 0 && outputIsFile && done.count < size)) {
            done.error = tookLess;
        } else if (taken < 0) {
            done.error = WriteError(AfterFailedCall(output, POLLOUT));
        }
    }
    return done;
}

IoResult CloseOutput()
{
    // The close is of outputCopy, or of a copy made for it where none was
    // made at start: with standard output's close at exit, a run makes two
    // closes of its output, each a round trip on NFS or FUSE. A failed
    // close is followed by the stop and its report, for which a copy is
    // made again, so that a break just before the report can close
    // standard output, and the stop's write-out put it back.
    const int closed = outputCopy != -1 ? outputCopy : CopyOf(output);
    outputCopy = -1;
    if (closed == -1) {
        return {}; // no copy at all: an error held back until close is not seen
    }
    const unsigned error = close(closed) != 0 && errno != EINTR ? WriteError(static_cast<unsigned>(errno)) : 0;
    if (error != 0) {
        outputCopy = CopyOf(output);
    }
    return {0, error};
}

IoResult Read(char* data, std::size_t size)
{
    const std::size_t wanted = inputRepositions || inputIsPackets ? size : 1;
    IoResult done;
    ssize_t got = -1;
    while (got < 0 && done.error == 0 && !BreakCame()) {
        got = BreakableCall(input, [&] {
            return read(input, data, wanted);
        });
        if (got < 0) {
            done.error = AfterFailedCall(input, POLLIN);
        }
    }
    done.count = got > 0 ? static_cast<std::size_t>(got) : 0; // bytes read as a break arrived still count
    return done;
}

Next LookAtNext()
{
    Next next;
    if (inputIsPackets) {
        return next;
    }
    if (inputIsStreamSocket) {
        const ssize_t got = recv(input, &next.byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && !WouldBlock(errno) && errno != EINTR) {
            next.result.error = static_cast<unsigned>(errno);
        }
        next.result.count = got == 1 ? 1 : 0;
        return next;
    }
    next.taken = true;
    next.result = TakeWaitingByte(next.byte);
    return next;
}

IoResult GiveBack(std::size_t count)
{
    if (!inputRepositions || count == 0) {
        return {};
    }
    // Through the copy where there is one: a break may have closed input.
    if (lseek(inputCopy != -1 ? inputCopy : input, -static_cast<off_t>(count), SEEK_CUR) == -1) {
        return {0, static_cast<unsigned>(errno)};
    }
    return {count, 0};
}

} // namespace console::system
