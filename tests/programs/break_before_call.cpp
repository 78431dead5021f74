// Preloaded into the program (LD_PRELOAD): raises a break's signal (SIGINT,
// or the number BREAK_SIGNAL gives) just before a read of standard input or
// a write to standard output, as BREAK_BEFORE ("read" or "write") says, or
// just after it returns, as BREAK_AFTER says: at the call of that kind
// numbered BREAK_AT (1, the first, if it says nothing), as many times as
// BREAKS says (1 if it says nothing). That is a break that
// comes between the program's last look for one and the call, or between
// the call and the program's next look, as when the program is preempted
// there.
// Where SIGACTION_FAILS is set, it makes sigaction fail (EINVAL) when
// asked to install a SIGINT handler, as where break handling cannot be set
// up. It defines read and write itself, which the C library's fortified
// inline versions of them would clash with.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

int calls = 0; // of the kind chosen, so far

int Setting(const char* name, int otherwise)
{
    const char* const value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : otherwise;
}

bool Names(const char* setting, const char* call)
{
    const char* const value = std::getenv(setting);
    return value != nullptr && std::strcmp(value, call) == 0;
}

// Whether this call of its kind is the chosen one: counted once a call.
bool Chosen(const char* call)
{
    return (Names("BREAK_BEFORE", call) || Names("BREAK_AFTER", call)) && ++calls == Setting("BREAK_AT", 1);
}

void Break()
{
    const int signal = Setting("BREAK_SIGNAL", SIGINT);
    for (int count = Setting("BREAKS", 1); count > 0; --count) {
        raise(signal);
    }
}

template <typename Call> Call Next(const char* name) { return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name)); }

// Makes call, a read or write named name, with the breaks chosen for it
// before or after it when it is on standard input (a read) or output (a
// write), as onStandard says.
template <typename Call> ssize_t WithBreaks(const char* name, bool onStandard, Call call)
{
    const bool chosen = onStandard && Chosen(name);
    if (chosen && Names("BREAK_BEFORE", name)) {
        Break();
    }
    const ssize_t result = call();
    if (chosen && Names("BREAK_AFTER", name)) {
        Break();
    }
    return result;
}

} // namespace

extern "C" ssize_t read(int descriptor, void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    return WithBreaks("read", descriptor == STDIN_FILENO, [&] {
        return next(descriptor, data, size);
    });
}

extern "C" ssize_t write(int descriptor, const void* data, size_t size)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return WithBreaks("write", descriptor == STDOUT_FILENO, [&] {
        return next(descriptor, data, size);
    });
}

extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* previous)
{
    static const auto next = Next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
    if (signal == SIGINT && action != nullptr && std::getenv("SIGACTION_FAILS") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return next(signal, action, previous);
}
