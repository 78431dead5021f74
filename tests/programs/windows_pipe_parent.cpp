// A Windows parent for the tests under Wine: it runs palsquares.exe, found
// beside it, with standard input made the Windows way, and ends with the
// program's exit code. It lets a break pass to the program and outlives it.
//
// usage: windows_pipe_parent MODE [BREAKS]
//   held      standard input is a CreatePipe pipe holding what the parent
//             reads from its own standard input, its writer kept open; what
//             the program leaves in it goes to the parent's standard error
//   messages  standard input is a named pipe in message mode holding the
//             messages "abc\r\n" and "next\r\n"; what the program leaves in
//             it goes to the parent's standard error
//   character standard input is the console, without line input
//   closed    standard input is a CreatePipe pipe holding what the parent
//             reads from its own standard input, its writer closed
//   unread    standard input is NUL, and standard output a CreatePipe pipe
//             with room for the program's first 128 bytes and then for
//             nothing; the parent writes "ready" to its own standard output
//             once they have come, and after the program has ended writes
//             to its standard error all that the pipe held
//   noreader  standard input is NUL, and standard output a CreatePipe pipe
//             whose read end the parent has closed
// BREAKS, 0 if not given: the Ctrl-Cs the test types, each of which reaches
// the parent as well as the program. The parent ends only once it has
// handled that many, so that no break's thread of its own is still
// starting or ending as it exits.
#include <array>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

// The threads that handled a break, which the exit waits for: under Wine a
// process that ends while such a thread is still ending ends with status 1
// and "wine client error" on standard error.
SRWLOCK lock = SRWLOCK_INIT;
std::array<HANDLE, 4> breakThreads{};
std::size_t breaksHandled = 0;
HANDLE breakHandled = CreateEventW(nullptr, FALSE, FALSE, nullptr);

BOOL WINAPI OutliveBreak(DWORD /*event*/)
{
    HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    AcquireSRWLockExclusive(&lock);
    if (breaksHandled < breakThreads.size()) {
        breakThreads[breaksHandled++] = self;
        self = nullptr;
    }
    ReleaseSRWLockExclusive(&lock);
    if (self != nullptr) {
        CloseHandle(self);
    }
    SetEvent(breakHandled);
    return TRUE;
}

std::size_t BreaksHandled()
{
    AcquireSRWLockShared(&lock);
    const std::size_t handled = breaksHandled;
    ReleaseSRWLockShared(&lock);
    return handled;
}

// Returns code once breaks breaks have been handled and each break's thread
// has ended.
int AfterTheBreaks(DWORD code, std::size_t breaks)
{
    while (BreaksHandled() < breaks) {
        WaitForSingleObject(breakHandled, INFINITE);
    }
    const std::size_t handled = BreaksHandled();
    for (std::size_t at = 0; at < handled; ++at) {
        if (breakThreads[at] != nullptr) {
            WaitForSingleObject(breakThreads[at], INFINITE);
        }
    }
    return static_cast<int>(code);
}

void WriteAll(HANDLE handle, const std::string& text)
{
    DWORD written = 0;
    for (std::size_t from = 0; from < text.size(); from += written) {
        if (WriteFile(handle, text.data() + from, static_cast<DWORD>(text.size() - from), &written, nullptr) == FALSE) {
            return;
        }
    }
}

// Starts palsquares.exe with input and output as its standard input and
// output, and the parent's standard error, and returns its process, or
// nullptr when it cannot be started, saying why on standard error.
HANDLE StartProgram(HANDLE input, HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE))
{
    std::array<char, MAX_PATH> path{};
    GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::string program = path.data();
    program = program.substr(0, program.find_last_of('\\') + 1) + "palsquares.exe";

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::string commandLine = "palsquares.exe";
    if (CreateProcessA(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
        FALSE) {
        WriteAll(GetStdHandle(STD_ERROR_HANDLE), "CreateProcess failed: " + std::to_string(GetLastError()) + "\r\n");
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for the program to end and returns its exit code; 1000 when it was
// never started.
DWORD Finish(HANDLE process)
{
    if (process == nullptr) {
        return 1000;
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

DWORD RunProgram(HANDLE input, HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE))
{
    return Finish(StartProgram(input, output));
}

std::string ReadAll(HANDLE handle)
{
    std::string text;
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    while (ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != FALSE && got > 0) {
        text.append(chunk.data(), got);
    }
    return text;
}

// Writes to standard error what the pipe still holds, taking all of it.
void WriteRest(HANDLE pipe)
{
    std::string rest;
    std::array<char, 4096> chunk{};
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) != FALSE && waiting > 0) {
        DWORD got = 0;
        const BOOL read = ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr);
        if (read == FALSE && GetLastError() != ERROR_MORE_DATA) {
            break;
        }
        rest.append(chunk.data(), got);
    }
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), rest);
}

SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// What the held pipe is given, by a thread of its own, since the pipe may
// hold less than all of it until the program reads.
HANDLE heldWriter = nullptr;
std::string held;

DWORD WINAPI WriteHeld(void* /*unused*/)
{
    WriteAll(heldWriter, held);
    return 0;
}

DWORD Held()
{
    held = ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    HANDLE reader = nullptr;
    CreatePipe(&reader, &heldWriter, &inherited, 0);
    SetHandleInformation(heldWriter, HANDLE_FLAG_INHERIT, 0);
    HANDLE thread = CreateThread(nullptr, 0, WriteHeld, nullptr, 0, nullptr);
    const DWORD code = RunProgram(reader);
    WaitForSingleObject(thread, INFINITE);
    WriteRest(reader);
    return code;
}

DWORD Closed()
{
    const std::string content = ReadAll(GetStdHandle(STD_INPUT_HANDLE));
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    CreatePipe(&reader, &writer, &inherited, static_cast<DWORD>(content.size() + 4096));
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    WriteAll(writer, content);
    // Closed once the program runs, as the writer of a shell's pipeline
    // ends whenever it does; the program meets the end either way.
    HANDLE program = StartProgram(reader);
    CloseHandle(writer);
    return Finish(program);
}

DWORD Messages()
{
    const std::string name = "\\\\.\\pipe\\palsquares-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server =
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    HANDLE client =
        CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
    ConnectNamedPipe(server, nullptr);
    WriteAll(server, "abc\r\n");
    WriteAll(server, "next\r\n");
    const DWORD code = RunProgram(client);
    WriteRest(client);
    return code;
}

DWORD Character()
{
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    return RunProgram(console);
}

HANDLE outputReader = nullptr; // the reading end of the program's output pipe

DWORD WINAPI SayReadyAfter128(void* parameter)
{
    const DWORD filled = *static_cast<const DWORD*>(parameter);
    DWORD waiting = 0;
    while (PeekNamedPipe(outputReader, nullptr, 0, nullptr, &waiting, nullptr) != FALSE && waiting < filled + 128) {
        Sleep(1);
    }
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), "ready\r\n");
    return 0;
}

DWORD Unread()
{
    HANDLE writer = nullptr;
    CreatePipe(&outputReader, &writer, &inherited, 4096);
    SetHandleInformation(outputReader, HANDLE_FLAG_INHERIT, 0);
    // Filled without waiting, then 128 bytes taken back out.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(writer, &mode, nullptr, nullptr);
    const std::string block(512, 'f');
    DWORD filled = 0;
    DWORD written = 0;
    while (WriteFile(writer, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) != FALSE &&
           written > 0) {
        filled += written;
    }
    mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(writer, &mode, nullptr, nullptr);
    std::array<char, 128> room{};
    DWORD got = 0;
    ReadFile(outputReader, room.data(), static_cast<DWORD>(room.size()), &got, nullptr);
    filled -= got;

    HANDLE ready = CreateThread(nullptr, 0, SayReadyAfter128, &filled, 0, nullptr);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    const DWORD code = RunProgram(nul, writer);
    CloseHandle(writer);
    TerminateThread(ready, 0);
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), ReadAll(outputReader));
    return code;
}

DWORD NoReader()
{
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    CreatePipe(&reader, &writer, &inherited, 0);
    CloseHandle(reader);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    return RunProgram(nul, writer);
}

} // namespace

int main(int argc, char** argv)
{
    SetConsoleCtrlHandler(OutliveBreak, TRUE);
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto breaks = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 0);
    const struct {
        const char* name;
        DWORD (*run)();
    } modes[] = {{"held", Held},
                 {"messages", Messages},
                 {"character", Character},
                 {"closed", Closed},
                 {"unread", Unread},
                 {"noreader", NoReader}};
    for (const auto& m : modes) {
        if (mode == m.name) {
            return AfterTheBreaks(m.run(), breaks);
        }
    }
    return 2;
}
