// The system under the console on Windows; system.h gives the break's
// contract, and this is how Windows carries it out.
//
// Ctrl-C and Ctrl-Break run the handler on a thread of its own. It counts
// the break and calls CancelSynchronousIo on the main thread's read or
// write, which then fails with ERROR_OPERATION_ABORTED; the main thread
// sees the count and stops. A cancel finds nothing until the call has
// reached the system, so the handler repeats it until the call returns.
//
// The console's close, a logoff and a shutdown are breaks too, but Windows
// ends the process once their handler returns, or a few seconds after the
// event: the handler does what it does for Ctrl-C and then waits for the
// exit, which ends the process with STATUS_CONTROL_C_EXIT, the status
// Windows gives a process such an end stops.
//
// A first break cancels only a call that may wait on another program: any
// read, and a write to anything but a console or a disk file (a pipe waits
// for its reader). A write to a console or a disk file is left to finish:
// one cancelled there may already have shown what it reports as not
// written, which the stop would write again. On a disk that waits (a
// network or FUSE one) the run goes on until that write returns. A second
// break cancels any call, since the stop writes nothing after it; a call
// that cannot be cancelled (under Wine, a disk write or a write to a Unix
// pipe: WINE.md) ends the run when it returns.
//
// Where the handler cannot be set up (OpenThread, CreateEventW or
// SetConsoleCtrlHandler fails), none is installed, and Ctrl-C ends the
// program as Windows ends any program.
#include "system.h"

#include <cstdlib>

#include <windows.h>

#include "wait_end.h"

namespace console::system {
namespace {

HANDLE output = INVALID_HANDLE_VALUE;
HANDLE input = INVALID_HANDLE_VALUE;
bool outputIsDevice = false; // a character device: written line by line
bool outputIsFile = false;   // a disk file: a partial write is error 101
bool outputWaits = false;    // a write may wait for a reader: cancel it at a break
bool inputIsPipe = false;    // only a pipe may have nothing ready after a CR
bool inputPeeks = false;     // a pipe that can be looked into (not the Unix pipes Wine wraps)
bool inputIsDisk = false;    // a file: read in blocks, give back what is not taken

// Shared with the break handler's thread, under lock.
SRWLOCK lock = SRWLOCK_INIT;
HANDLE mainThread = nullptr;   // the thread whose calls a break cancels
HANDLE breakArrived = nullptr; // set by each break
unsigned breaksArrived = 0;    // breaks arrived, counted up to 2
bool firstEnds = false;        // the first was the console's close, a logoff or a shutdown
HANDLE handlerThreads[2] = {}; // the thread handling each Ctrl-C or Ctrl-Break counted
unsigned breaksTaken = 0;      // breaks the console has taken
bool inCall = false;           // the main thread is in a read or write
bool callCancellable = false;  // a first break cancels that call
unsigned callBreaks = 0;       // breaksArrived when that call began

BOOL WINAPI OnBreak(DWORD event)
{
    const bool ends = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!ends && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // Its own handle first, so that the exit, once it has seen the break,
    // can wait for this thread to end; a thread that waits for the exit
    // is not waited for.
    HANDLE self = ends ? nullptr : OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    AcquireSRWLockExclusive(&lock);
    if (breaksArrived < 2) {
        handlerThreads[breaksArrived] = self;
        firstEnds = breaksArrived == 0 ? ends : firstEnds;
        ++breaksArrived;
        self = nullptr;
    }
    ReleaseSRWLockExclusive(&lock);
    if (self != nullptr) {
        CloseHandle(self);
    }
    SetEvent(breakArrived);
    for (;;) {
        AcquireSRWLockExclusive(&lock);
        const bool pending = inCall && callBreaks != breaksArrived && (callCancellable || breaksArrived >= 2);
        if (pending) {
            CancelSynchronousIo(mainThread);
        }
        ReleaseSRWLockExclusive(&lock);
        if (!pending) {
            break;
        }
        Sleep(1);
    }
    if (ends) {
        Sleep(INFINITE); // until the exit, or until Windows ends the process
    }
    return TRUE;
}

// Marks the start of a read or write, one that a first break cancels when
// cancellable, and a second whatever it is; false when a break has arrived
// already.
bool BeginCall(bool cancellable)
{
    AcquireSRWLockExclusive(&lock);
    const bool open = breaksArrived == breaksTaken;
    inCall = open;
    callCancellable = cancellable;
    callBreaks = breaksArrived;
    ReleaseSRWLockExclusive(&lock);
    return open;
}

void EndCall()
{
    AcquireSRWLockExclusive(&lock);
    inCall = false;
    ReleaseSRWLockExclusive(&lock);
}

} // namespace

bool BreakCame()
{
    AcquireSRWLockShared(&lock);
    const bool came = breaksArrived != breaksTaken;
    ReleaseSRWLockShared(&lock);
    return came;
}

// A break cancels calls and closes nothing: output needs no putting back.
void TakeBreak()
{
    AcquireSRWLockExclusive(&lock);
    breaksTaken = 1;
    ReleaseSRWLockExclusive(&lock);
}

// Waits for each Ctrl-C's or Ctrl-Break's handler thread to end before the
// exit ends it: under Wine, a process that ends while one of its threads is
// in a request to the Wine server may end with "wine client error" on
// standard error. The handler returns at once, as the main thread is in no
// call now.
void Exit(int status)
{
    AcquireSRWLockShared(&lock);
    const unsigned handled = breaksArrived;
    const bool ended = breaksTaken != 0 && firstEnds;
    ReleaseSRWLockShared(&lock);
    for (unsigned at = 0; at < handled; ++at) {
        if (handlerThreads[at] != nullptr) {
            WaitForSingleObject(handlerThreads[at], INFINITE);
        }
    }
    std::exit(ended ? static_cast<int>(STATUS_CONTROL_C_EXIT) : status);
}

namespace {

// How much of a pipe one read may take: what is waiting, up to size and
// through the first character that may end the line, so that nothing past
// the line is taken. One character, waited for, when nothing is waiting or
// the pipe cannot be looked into.
DWORD PipeReadSize(char* data, std::size_t size)
{
    DWORD waiting = 0;
    if (!inputPeeks || PeekNamedPipe(input, data, static_cast<DWORD>(size), &waiting, nullptr, nullptr) == FALSE ||
        waiting == 0) {
        return 1;
    }
    for (DWORD at = 0; at < waiting; ++at) {
        if (EndsWait(data[at])) {
            return at + 1;
        }
    }
    return waiting;
}

} // namespace

void Start()
{
    // The handler first: a console call below may wait for the console host
    // (Wine's starts with the program), and Ctrl-C during that wait must be
    // handled as at any other point.
    mainThread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    breakArrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (mainThread != nullptr && breakArrived != nullptr) {
        SetConsoleCtrlHandler(OnBreak, TRUE); // where it fails, a break ends the program as any
    }

    output = GetStdHandle(STD_OUTPUT_HANDLE);
    input = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD outputType = GetFileType(output);
    outputIsDevice = outputType == FILE_TYPE_CHAR;
    outputIsFile = outputType == FILE_TYPE_DISK;
    DWORD mode = 0;
    outputWaits = !outputIsFile && GetConsoleMode(output, &mode) == FALSE;
    const DWORD inputType = GetFileType(input);
    inputIsPipe = inputType == FILE_TYPE_PIPE;
    // Asked once: under Wine a look into the Unix pipes it wraps fails, and
    // costs as much as the one-character read that follows it.
    inputPeeks = inputIsPipe && PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr) != FALSE;
    inputIsDisk = inputType == FILE_TYPE_DISK;
}

bool OutputIsDevice() { return outputIsDevice; }

IoResult Write(const char* data, std::size_t size)
{
    IoResult done;
    while (done.count < size) {
        if (!BeginCall(outputWaits)) {
            return done;
        }
        DWORD taken = 0;
        const DWORD wanted = static_cast<DWORD>(size - done.count);
        const BOOL written = WriteFile(output, data + done.count, wanted, &taken, nullptr);
        const DWORD error = written != FALSE ? ERROR_SUCCESS : GetLastError();
        EndCall();
        done.count += taken;
        if (written == FALSE && error == ERROR_OPERATION_ABORTED) {
            continue; // cancelled by a break, which the next turn sees; it may have taken some
        }
        if (written == FALSE) {
            const bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
            done.error = outputIsFile && full ? tookLess : error;
            return done;
        }
        // A write that takes nothing would never finish: it has failed too.
        if (taken == 0 || (outputIsFile && taken < wanted)) {
            done.error = tookLess;
            return done;
        }
    }
    return done;
}

// A write to a Windows file reports its failure when it is made.
IoResult CloseOutput() { return {}; }

IoResult Read(char* data, std::size_t size)
{
    for (;;) {
        if (!BeginCall(true)) {
            return {};
        }
        DWORD got = 0;
        SetLastError(ERROR_SUCCESS);
        const DWORD wanted = inputIsDisk ? static_cast<DWORD>(size) : inputIsPipe ? PipeReadSize(data, size) : 1;
        const BOOL read = ReadFile(input, data, wanted, &got, nullptr);
        const DWORD error = GetLastError();
        EndCall();
        // A console read that Ctrl-C cuts short may return before the handler
        // has counted the break: give it a moment, then look again.
        if (error == ERROR_OPERATION_ABORTED && got == 0) {
            WaitForSingleObject(breakArrived, 100);
            continue;
        }
        // A message longer than the read: what came is read, the rest stays.
        if (read != FALSE || error == ERROR_MORE_DATA) {
            return {got, 0};
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return {}; // the writer has closed the pipe: the end of input
        }
        return {0, error};
    }
}

Next LookAtNext()
{
    Next next;
    // A pipe that can be looked into keeps what is looked at.
    if (inputIsPipe && inputPeeks) {
        DWORD got = 0;
        if (PeekNamedPipe(input, &next.byte, 1, &got, nullptr, nullptr) != FALSE && got == 1) {
            next.result.count = 1;
        }
        return next;
    }
    // A pipe that cannot be looked into (as under Wine) is read: the
    // character after the CR is taken when it comes. The console hands over
    // CR LF at Enter in line mode, and a lone CR in character mode; another
    // character device (NUL) has nothing waiting.
    DWORD mode = 0;
    const bool waiting =
        inputIsDisk || inputIsPipe || (GetConsoleMode(input, &mode) != FALSE && (mode & ENABLE_LINE_INPUT) != 0);
    if (waiting) {
        next.taken = true;
        next.result = Read(&next.byte, 1);
    }
    return next;
}

IoResult GiveBack(std::size_t count)
{
    if (!inputIsDisk || count == 0) {
        return {};
    }
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(count);
    if (SetFilePointerEx(input, back, nullptr, FILE_CURRENT) == FALSE) {
        return {0, GetLastError()};
    }
    return {count, 0};
}

} // namespace console::system
