// The fixture's descriptors: files, pipes, sockets, terminals and devices
// that a test hands the program, each closed when the test ends.
#include "program_fixture.h"

#include <stdexcept>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

int ProgramTest::Keep(int descriptor)
{
    if (descriptor == closed) {
        throw std::system_error(errno, std::generic_category(), "a descriptor for the test could not be made");
    }
    descriptors_.insert(descriptor);
    return descriptor;
}

void ProgramTest::Close(int& descriptor)
{
    descriptors_.erase(descriptor);
    ::CloseDescriptor(descriptor);
}

int ProgramTest::Device(const char* path) { return Keep(open(path, O_RDWR)); }

int ProgramTest::File(std::string_view text)
{
    const int file = Keep(ScratchFile(folder_));
    WriteAll(file, text);
    lseek(file, 0, SEEK_SET);
    return file;
}

Pipe ProgramTest::NewPipe()
{
    const Pipe pipe = MakePipe();
    Keep(pipe.readEnd);
    Keep(pipe.writeEnd);
    return pipe;
}

Pipe ProgramTest::NewSocketPair(int type)
{
    int ends[2] = {closed, closed};
    if (socketpair(AF_UNIX, type, 0, ends) != 0) {
        return {closed, closed};
    }
    return {Keep(ends[0]), Keep(ends[1])};
}

ProgramTest::FullPipe ProgramTest::NewFullPipe(std::size_t room)
{
    const Pipe pipe = NewPipe();
    fcntl(pipe.writeEnd, F_SETFL, O_NONBLOCK);
    std::string filler(static_cast<std::size_t>(fcntl(pipe.writeEnd, F_GETPIPE_SZ)) - room, 'f');
    WriteAll(pipe.writeEnd, filler);
    fcntl(pipe.writeEnd, F_SETFL, 0);
    return {pipe, filler};
}

Terminal ProgramTest::NewTerminal()
{
    const int master = Keep(posix_openpt(O_RDWR | O_NOCTTY));
    grantpt(master);
    unlockpt(master);
    const int slave = Keep(open(ptsname(master), O_RDWR | O_NOCTTY));
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &settings);
    return {master, slave};
}

int ProgramTest::ListeningSocket(int family)
{
    const int listening = Keep(socket(family, SOCK_STREAM, 0));
    if (family == AF_UNIX) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // In the abstract namespace (sun_path[0] is 0), named for the test's folder.
        const std::string name = folder_ + "-" + std::to_string(listening);
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        Succeeds(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Succeeds(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
    }
    Succeeds(listen(listening, 1), "listen");
    return listening;
}

Output ProgramTest::NewOutput(Out kind)
{
    switch (kind) {
    case Out::null:
        return {kind, Device("/dev/null"), closed};
    case Out::terminal: {
        const Terminal terminal = NewTerminal();
        return {kind, terminal.slave, terminal.master};
    }
    case Out::file: {
        const int file = File();
        return {kind, file, file};
    }
    case Out::pipe: {
        const Pipe pipe = NewPipe();
        return {kind, pipe.writeEnd, pipe.readEnd};
    }
    }
    throw std::invalid_argument("NewOutput: no such kind of output");
}

std::string ProgramTest::Collect(Output& output)
{
    switch (output.kind) {
    case Out::null:
        return {};
    case Out::file:
        return FileContent(output.testEnd);
    case Out::terminal:
    case Out::pipe:
        Close(output.programEnd); // the read then ends where what came ends
        return ReadToEnd(output.testEnd);
    }
    throw std::invalid_argument("Collect: no such kind of output");
}

Launch NoneFreeIf(bool noneFree, Launch launch)
{
    if (noneFree) {
        launch.openFileLimit = 3;
        launch.errorsClosed = true;
    }
    return launch;
}
