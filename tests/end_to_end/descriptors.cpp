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

int ProgramTest::File(const std::string& path, std::string_view text)
{
    const int file = Keep(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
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
    Succeeds(socketpair(AF_UNIX, type, 0, ends), "socketpair");
    return {Keep(ends[0]), Keep(ends[1])};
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

namespace {

// Whether side can be of kind: the kinds only one side has.
bool Fits(Kind kind, Side side)
{
    switch (kind) {
    case Kind::fullPipe:
    case Kind::devFull:
    case Kind::pipeWithoutReader:
        return side == Side::output;
    case Kind::directory:
    case Kind::devZero:
        return side == Side::input;
    default:
        return true;
    }
}

} // namespace

Channel ProgramTest::Make(Kind kind, Side side, std::string_view text, std::size_t room)
{
    if (!Fits(kind, side)) {
        throw std::invalid_argument(side == Side::input ? "Make: no such kind of input"
                                                        : "Make: no such kind of output");
    }
    const bool input = side == Side::input;
    Channel end;
    end.kind = kind;
    switch (kind) {
    case Kind::null:
        end.program = Device("/dev/null");
        end.path = "/dev/null";
        break;
    case Kind::terminal: {
        const Terminal terminal = NewTerminal();
        end.program = terminal.slave;
        end.test = terminal.master;
        end.path = ptsname(terminal.master);
        break;
    }
    case Kind::file:
        end.path = PathInFolder("file-" + std::to_string(++named_));
        end.program = File(end.path, text);
        end.test = end.program;
        break;
    case Kind::pipe:
    case Kind::nonBlockingPipe: {
        // Both ends of the FIFO are open before the run, so that neither open waits.
        end.path = PathInFolder("fifo-" + std::to_string(++named_));
        Succeeds(mkfifo(end.path.c_str(), 0600), "mkfifo " + end.path);
        const int reader = Keep(open(end.path.c_str(), O_RDONLY | O_NONBLOCK));
        const int writer = Keep(open(end.path.c_str(), O_WRONLY));
        fcntl(reader, F_SETFL, 0);
        end.program = input ? reader : writer;
        end.test = input ? writer : reader;
        if (kind == Kind::nonBlockingPipe) {
            fcntl(end.program, F_SETFL, O_NONBLOCK);
        }
        WriteAll(end.test, input ? text : std::string_view{});
        break;
    }
    case Kind::fullPipe: {
        const Pipe pipe = NewPipe();
        fcntl(pipe.writeEnd, F_SETFL, O_NONBLOCK);
        end.filler.assign(static_cast<std::size_t>(fcntl(pipe.writeEnd, F_GETPIPE_SZ)) - room, 'f');
        WriteAll(pipe.writeEnd, end.filler);
        fcntl(pipe.writeEnd, F_SETFL, 0);
        end.program = pipe.writeEnd;
        end.test = pipe.readEnd;
        break;
    }
    case Kind::streamSocket:
    case Kind::datagramSocket:
    case Kind::packetSocket: {
        const int type = kind == Kind::streamSocket     ? SOCK_STREAM
                         : kind == Kind::datagramSocket ? SOCK_DGRAM
                                                        : SOCK_SEQPACKET;
        const Pipe ends = NewSocketPair(type);
        end.program = ends.readEnd;
        end.test = ends.writeEnd;
        WriteAll(end.test, input ? text : std::string_view{});
        break;
    }
    case Kind::directory:
        end.program = Keep(open("/", O_RDONLY | O_DIRECTORY));
        end.path.assign(1, '/'); // not = "/", where GCC 12 warns falsely (-Wrestrict)
        break;
    case Kind::devFull:
        end.program = Device("/dev/full");
        break;
    case Kind::devZero:
        end.program = Device("/dev/zero");
        break;
    case Kind::closed:
        break;
    case Kind::pipeWithoutReader: {
        Pipe pipe = NewPipe();
        Close(pipe.readEnd);
        end.program = pipe.writeEnd;
        break;
    }
    case Kind::wrongEndOfPipe: {
        const Pipe pipe = NewPipe();
        end.program = input ? pipe.writeEnd : pipe.readEnd;
        end.test = input ? pipe.readEnd : pipe.writeEnd;
        break;
    }
    case Kind::localListener:
        end.program = ListeningSocket(AF_UNIX);
        break;
    case Kind::tcpListener:
        end.program = ListeningSocket(AF_INET);
        break;
    }
    return end;
}

std::string ProgramTest::Collect(Channel& output)
{
    switch (output.kind) {
    case Kind::null:
        return {};
    case Kind::file:
        return FileContent(output.test);
    case Kind::terminal:
    case Kind::pipe:
    case Kind::nonBlockingPipe:
    case Kind::fullPipe:
    case Kind::streamSocket:
        Close(output.program); // the read then ends where what came ends
        return ReadToEnd(output.test);
    default:
        throw std::invalid_argument("Collect: this kind of output cannot be read");
    }
}

Launch NoDescriptorFreeIf(bool noneFree, Launch launch)
{
    if (noneFree) {
        launch.openFileLimit = 3;
        launch.errorsClosed = true;
    }
    return launch;
}
